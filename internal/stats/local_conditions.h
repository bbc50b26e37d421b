// DNS and interface conditions: the first resolver of /etc/resolv.conf and
// one lookup's duration through it, the interface's administrative up state
// and how often it changed between snapshots.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_LOCAL_CONDITIONS_H_
#define LUMOR_INTERNAL_STATS_LOCAL_CONDITIONS_H_

#include <string>

#include "internal/stats/records.h"
#include "internal/stats/stats.h"

namespace lumor::stats {

// Counts the changes of the interface's up state between snapshots. Not
// locked: snapshots never overlap.
class FlapCounter {
 public:
  // Takes this snapshot's up state and returns the number of flaps so far;
  // the first observation counts nothing.
  Word observe(bool up);
  // The up state of the last observation (false before any) and the flaps
  // so far, for a snapshot whose up state could not be read.
  bool lastUp() const { return lastUpState; }
  Word count() const { return flapCount; }

 private:
  bool lastUpState = false;
  bool upStateSeen = false;
  Word flapCount = 0;
};

// What the local-conditions collector reads, asks and reports through. The
// defaults reach nothing of the machine.
struct LocalConditionsDeps {
  // Root under which /etc/resolv.conf is read.
  base::Root root{kNoRoot};
  // The interface table, for the up state.
  InterfaceLookup interface_by_name = noInterfaceByName;
  // One DNS lookup through the resolver found.
  Resolver resolve = noResolver;
  // The statistics logger.
  slog::Logger logger{slog::DiscardHandler()};
  // Told before the DNS lookup; empty: not told.
  Progress progress;
};

// The local conditions of one snapshot, with the flap count kept between
// snapshots. Not locked: snapshots never overlap.
class LocalConditionsCollector {
 public:
  explicit LocalConditionsCollector(LocalConditionsDeps deps);

  // The resolver and lookup time, the up state and the flaps so far.
  LocalConditions collectLocalConditions(const base::Context& ctx,
                                         const std::string& iface);
  // The first resolver named in /etc/resolv.conf, or empty.
  std::string getDNSResolver(const base::Context& ctx) const;
  // One lookup's duration through `resolver` in ms, or -1 (logged at Debug).
  double measureDNSResolution(const base::Context& ctx,
                              const std::string& resolver) const;

 private:
  LocalConditionsDeps deps_;
  FlapCounter flaps_;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_LOCAL_CONDITIONS_H_
