// The artifacts component: its queues and the artifact retention time.
//
// At start-up the component takes its logger (the default logger with
// "service" = "artifacts"), creates the artifact queue, reads the retention
// time from LUMOR_MAX_DELAY_ARTIFACTS, and creates the delay queue. Nothing
// in the self-test command sends to or receives from the queues.
#ifndef LUMOR_INTERNAL_ARTIFACTS_ARTIFACTS_H_
#define LUMOR_INTERNAL_ARTIFACTS_ARTIFACTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/utils/interfaces.h"
#include "pkg/base/env.h"
#include "pkg/base/queue.h"
#include "pkg/base/result.h"
#include "pkg/base/timestamp.h"
#include "pkg/base/value.h"
#include "pkg/slog/slog.h"

namespace lumor::artifacts {

using base::Timestamp;

// One artifact message: a set of metrics to deliver, with where and how to
// deliver it.
class artifactMsg {
 public:
  virtual ~artifactMsg() = default;
  // When the message was made.
  virtual Timestamp Created() const = 0;
  // The metrics the message carries, or the error that kept them from being
  // gathered.
  virtual base::Result<base::ArtifactMap> Metrics() = 0;
  // Hands the server's response over to the message.
  virtual void Response(const std::vector<std::uint8_t>& body) = 0;
  virtual std::string Token() const = 0;
  virtual std::string URL() const = 0;
};

// Per key, delays by sequence number.
using DelayMap =
    std::map<std::string, std::map<std::uint32_t, std::chrono::nanoseconds>>;

inline constexpr std::size_t kArtifactQueueCapacity = 10000;
inline constexpr std::size_t kArtifactDelayQueueCapacity = 10;
// The retention time when LUMOR_MAX_DELAY_ARTIFACTS is unset, empty or
// refused.
inline constexpr std::chrono::nanoseconds kDefaultMaxDelayArtifacts =
    std::chrono::hours(8);
// The longest retention time LUMOR_MAX_DELAY_ARTIFACTS may set.
inline constexpr std::chrono::nanoseconds kMaxDelayArtifactsLimit =
    std::chrono::hours(72);

// The component's state. One instance serves the process (Init); tests make
// their own with Start.
struct Component {
  explicit Component(slog::Logger logger) : logger(std::move(logger)) {}

  slog::Logger logger;
  // The artifact retention time: the longest delay allowed for an artifact.
  std::chrono::nanoseconds maxDelayArtifacts = kDefaultMaxDelayArtifacts;
  std::unique_ptr<base::BoundedQueue<std::shared_ptr<artifactMsg>>>
      artifactQueue;
  std::unique_ptr<base::BoundedQueue<DelayMap>> artifactDelayQueue;
};

// Reads LUMOR_MAX_DELAY_ARTIFACTS, a whole number of seconds (optional sign,
// then decimal digits, within the range of int). Unset or empty: no change.
// Not such a number: the Warn record "error while converting to number"
// with "error", and no change. More than 72 hours: the Warn record "maximum
// value for LUMOR_MAX_DELAY_ARTIFACTS is 72 hours", and no change.
// Otherwise the value becomes the retention time; zero and negative values
// are kept as they are.
void setArtifactsRetention(Component& c, const base::EnvLookup& env);

// The component's start-up over `logger` and `env`: the artifact queue, the
// retention time, then the delay queue.
std::unique_ptr<Component> Start(slog::Logger logger,
                                 const base::EnvLookup& env);

// The process's start-up: Start with the default logger extended with
// "service" = "artifacts" and the process environment.
void Init();

// The process's component, or nullptr before Init.
const Component* Process();

}  // namespace lumor::artifacts

#endif  // LUMOR_INTERNAL_ARTIFACTS_ARTIFACTS_H_
