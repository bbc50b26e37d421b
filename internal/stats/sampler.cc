// The agent-traffic queue and the sampler that adds each message to the
// current statistics record.
#include "internal/stats/sampler.h"

#include <mutex>
#include <utility>

#include "logging/logging.h"

namespace lumor::stats {

namespace {

std::unique_ptr<Stats> freshRecord() {
  auto s = std::make_unique<Stats>();
  s->Created = Timestamp::Now();
  return s;
}

}  // namespace

Sampler::Sampler() : currentStats(freshRecord()) {}

Sampler::~Sampler() {
  newStatsQueue.Close();
  if (thread_.joinable()) thread_.join();
}

void Sampler::start() {
  // A small stack: the sampler only waits on the queue.
  thread_ = base::Thread(base::kSmallStack, [this] {
    logging::RunTask([this] { newStatsLoop(); });
  });
}

void Sampler::Post(const NewStats& msg) {
  // Nobody receives from a closed queue any more: the message is dropped.
  (void)newStatsQueue.Send(msg);
}

void Sampler::closeNewStatsQueue() { newStatsQueue.Close(); }

void Sampler::newStatsLoop() {
  while (auto msg = newStatsQueue.Receive()) add(*msg);
}

void Sampler::addPending() {
  while (auto msg = newStatsQueue.TryReceive()) add(*msg);
}

void Sampler::add(const NewStats& msg) {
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
      return;  // unknown direction: dropped without taking the lock
  }
  // currentStats is looked up under the lock, so an addition never reaches
  // a record that a snapshot has already taken away. Unsigned additions
  // wrap modulo 2^64.
  std::unique_lock lock(statsLock);
  (*currentStats).*bytes += msg.Bytes;
  (*currentStats).*pkts += msg.Pkts;
}

std::unique_ptr<Stats> Sampler::swapCurrent() {
  // The fresh record is made before the lock: nothing else happens under it.
  auto fresh = freshRecord();
  std::unique_lock lock(statsLock);
  std::swap(fresh, currentStats);
  return fresh;
}

Stats Sampler::current() const {
  std::unique_lock lock(statsLock);
  return *currentStats;
}

}  // namespace lumor::stats
