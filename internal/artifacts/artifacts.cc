#include "internal/artifacts/artifacts.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "internal/settings/agent_log.h"
#include "pkg/base/env.h"

namespace lumor::artifacts {
namespace {

constexpr char kRetentionVar[] = "LUMOR_MAX_DELAY_ARTIFACTS";

// Set once by Init on the start-up thread; never destroyed.
const Component* g_component = nullptr;

// A whole decimal number with an optional sign, nothing else, within the
// range of int.
base::Result<int> ParseInt(const std::string& s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto syntax = [&] {
    return base::Error::New(std::string(kRetentionVar) + ": parsing \"" + s +
                            "\": invalid syntax");
  };
  if (digits.empty()) return syntax();
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return syntax();
  }
  // Parse the magnitude wide, then apply the sign, so that the most
  // negative int is accepted.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr auto kMax =
      static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  const std::uint64_t limit = negative ? kMax + 1 : kMax;
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return base::Error::New(std::string(kRetentionVar) + ": parsing \"" + s +
                            "\": value out of range");
  }
  (void)ptr;  // every character is a digit, so all of them were read
  const std::int64_t v = negative ? -static_cast<std::int64_t>(magnitude)
                                  : static_cast<std::int64_t>(magnitude);
  return static_cast<int>(v);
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
