// The agent-traffic queue and the sampler that adds each message to the
// current statistics record.
#include "internal/stats/package.h"

namespace lumor::stats {

void Package::Post(const NewStats& msg) {
  {
    std::unique_lock lock(queueMu);
    queueNotFull.wait(lock, [&] {
      return queueClosed || newStatsQueue.size() < kNewStatsQueueSize;
    });
    // Nobody receives from a closed queue any more: the message is dropped.
    if (queueClosed) return;
    newStatsQueue.push_back(msg);
  }
  queueNotEmpty.notify_one();
}

void Package::closeNewStatsQueue() {
  {
    std::lock_guard lock(queueMu);
    queueClosed = true;
  }
  queueNotEmpty.notify_all();
  queueNotFull.notify_all();
}

void Package::newStatsLoop() {
  for (;;) {
    NewStats msg;
    {
      std::unique_lock lock(queueMu);
      queueNotEmpty.wait(lock,
                         [&] { return queueClosed || !newStatsQueue.empty(); });
      // Closed and drained.
      if (newStatsQueue.empty()) return;
      msg = newStatsQueue.front();
      newStatsQueue.pop_front();
    }
    queueNotFull.notify_one();

    std::uint64_t Stats::*bytes;
    std::uint64_t Stats::*pkts;
    switch (msg.Type) {
      case 0:
        bytes = &Stats::AgentNetBytesRecv;
        pkts = &Stats::AgentNetPktsRecv;
        break;
      case 1:
        bytes = &Stats::AgentNetBytesSent;
        pkts = &Stats::AgentNetPktsSent;
        break;
      default:
        continue;  // unknown direction: dropped without taking the lock
    }
    // currentStats is looked up under the lock, so an addition never reaches
    // a record that a snapshot has already taken away. Unsigned additions
    // wrap modulo 2^64.
    std::unique_lock lock(statsLock);
    (*currentStats).*bytes += msg.Bytes;
    (*currentStats).*pkts += msg.Pkts;
  }
}

}  // namespace lumor::stats
