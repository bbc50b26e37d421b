// The LUMOR_MAX_DELAY_ARTIFACTS reading over any text.
//
// Property: the retention time agrees with an exact reading of the text: a
// whole number of seconds within int and at most 72 hours becomes the
// retention time (zero and negative ones too); anything else, and an empty
// text, leaves the default of 8 hours.
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/env_int.h"
#include "fuzz/fuzz_util.h"
#include "internal/artifacts/artifacts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using lumor::fuzz::Int128;
  const std::string text(lumor::fuzz::AsText(data, size));
  lumor::artifacts::Component c{
      lumor::slog::Logger(lumor::slog::DiscardHandler())};
  lumor::artifacts::setArtifactsRetention(
      c, [&text](std::string_view name) -> std::optional<std::string> {
        if (name != "LUMOR_MAX_DELAY_ARTIFACTS") return std::nullopt;
        return text;
      });

  const auto want = lumor::fuzz::ReferenceInt(text);
  const Int128 kLimit = 72 * 3600;
  if (want && *want >= INT_MIN && *want <= INT_MAX && *want <= kLimit) {
    FUZZ_CHECK(c.maxDelayArtifacts ==
               std::chrono::seconds(static_cast<std::int64_t>(*want)));
  } else {
    FUZZ_CHECK(c.maxDelayArtifacts ==
               lumor::artifacts::kDefaultMaxDelayArtifacts);
  }
  return 0;
}
