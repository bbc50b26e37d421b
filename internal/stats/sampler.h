// The current statistics record and the sampler that adds the agent's own
// traffic to it: the record, statsLock that guards the exchange of it, the
// agent-traffic queue (newStatsQueue) and the sampler thread.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_SAMPLER_H_
#define LUMOR_INTERNAL_STATS_SAMPLER_H_

#include <cstddef>
#include <memory>
#include <shared_mutex>

#include "internal/stats/records.h"
#include "pkg/base/queue.h"
#include "pkg/base/thread.h"

namespace lumor::stats {

class Sampler {
 public:
  static constexpr std::size_t kNewStatsQueueSize = 1024;

  // Makes the first current record (Created = now). The thread is not
  // started yet.
  Sampler();
  // Closes the queue and waits for the thread, if started.
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // Starts the sampler thread (under the last-resort handler). Once only.
  void start();

  // Posts one message, waiting while kNewStatsQueueSize are pending. A
  // message posted after closeNewStatsQueue is dropped.
  void Post(const NewStats& msg);
  // Closes newStatsQueue: the sampler drains what is pending and returns;
  // later posts are dropped.
  void closeNewStatsQueue();
  // The sampler's loop: adds every message to the current record until the
  // queue is closed and drained.
  void newStatsLoop();
  // Adds the messages pending now, on the calling thread, without waiting.
  void addPending();

  // Puts a fresh record (Created = now) in place of the current one and
  // returns the one taken away; no later addition reaches it.
  std::unique_ptr<Stats> swapCurrent();
  // A copy of the current record, taken under the lock.
  Stats current() const;
  // The number of messages waiting in the queue.
  std::size_t pending() const { return newStatsQueue.size(); }

 private:
  void add(const NewStats& msg);

  mutable std::shared_mutex statsLock;  // used in exclusive mode only
  std::unique_ptr<Stats> currentStats;
  base::BoundedQueue<NewStats> newStatsQueue{kNewStatsQueueSize};
  base::Thread thread_;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_SAMPLER_H_
