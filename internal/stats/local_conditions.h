// The state the interface conditions keep between snapshots.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_LOCAL_CONDITIONS_H_
#define LUMOR_INTERNAL_STATS_LOCAL_CONDITIONS_H_

#include "internal/stats/records.h"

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

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_LOCAL_CONDITIONS_H_
