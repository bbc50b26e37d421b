#include "internal/artifacts/artifacts.h"

#include <cstdint>
#include <optional>
#include <string>

#include "internal/settings/agent_log.h"
#include "pkg/base/env.h"
#include "pkg/base/integer.h"

namespace lumor::artifacts {
namespace {

constexpr char kRetentionVar[] = "LUMOR_MAX_DELAY_ARTIFACTS";

// Set once by Init on the start-up thread; never destroyed.
const Component* g_component = nullptr;

// A whole decimal number with an optional sign, nothing else, within the
// range of int.
base::Result<int> ParseInt(const std::string& s) {
  base::ParsedInt<int> n = base::ParseInt<int>(s);
  if (n.ok()) return n.value;
  return base::Error::New(std::string(kRetentionVar) + ": parsing \"" + s +
                          (n.error == base::IntError::kRange
                               ? "\": value out of range"
                               : "\": invalid syntax"));
}

}  // namespace

void setArtifactsRetention(Component& c, const base::EnvLookup& env) {
  std::optional<std::string> text = env(kRetentionVar);
  if (!text || text->empty()) return;
  base::Result<int> n = ParseInt(*text);
  if (!n) {
    c.logger.Warn("error while converting to number", {slog::Err(n.error())});
    return;
  }
  // Seconds to nanoseconds in 64 bits: every int fits.
  const std::chrono::nanoseconds d =
      std::chrono::seconds(static_cast<std::int64_t>(*n));
  if (d > kMaxDelayArtifactsLimit) {
    c.logger.Warn("maximum value for LUMOR_MAX_DELAY_ARTIFACTS is 72 hours");
    return;
  }
  c.maxDelayArtifacts = d;
}

std::unique_ptr<Component> Start(slog::Logger logger,
                                 const base::EnvLookup& env) {
  auto c = std::make_unique<Component>(std::move(logger));
  c->artifactQueue =
      std::make_unique<base::BoundedQueue<std::shared_ptr<artifactMsg>>>(
          kArtifactQueueCapacity);
  setArtifactsRetention(*c, env);
  c->artifactDelayQueue = std::make_unique<base::BoundedQueue<DelayMap>>(
      kArtifactDelayQueueCapacity);
  return c;
}

void Init() {
  // Start takes a copy; the component logger itself stays for the whole
  // process like the other components' (and reachable, for leak checkers).
  static const slog::Logger* logger = &settings::ComponentLogger("artifacts");
  g_component = Start(*logger, base::LookupEnv).release();
}

const Component* Process() { return g_component; }

}  // namespace lumor::artifacts
