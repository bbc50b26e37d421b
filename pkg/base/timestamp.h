// Timestamp: a wall-clock time together with a monotonic reading.
#ifndef PKG_BASE_TIMESTAMP_H_
#define PKG_BASE_TIMESTAMP_H_

#include <chrono>

namespace lumor::base {

// Wall-clock time together with a monotonic reading; durations are measured
// on the monotonic one, so a clock step between two readings changes no
// duration.
struct Timestamp {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point mono;
  static Timestamp Now() {
    return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  }
};

}  // namespace lumor::base

#endif  // PKG_BASE_TIMESTAMP_H_
