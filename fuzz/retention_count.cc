// The LOG_RETENTION_FILE_COUNT parser over any text.
//
// Property: the result agrees with an exact reading of the text: a whole
// number within the platform's word is returned as it is; one beyond it is
// refused and gives the nearest limit; anything else is refused and gives 0.
#include <cstdint>
#include <limits>

#include "fuzz/env_int.h"
#include "fuzz/fuzz_util.h"
#include "internal/settings/agent_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using Limits = std::numeric_limits<std::intptr_t>;
  using lumor::fuzz::Int128;
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const lumor::settings::RetentionCount got =
      lumor::settings::parseRetentionFileCount(text);

  const auto want = lumor::fuzz::ReferenceInt(text);
  if (!want) {
    FUZZ_CHECK(!got.ok && got.value == 0);
  } else if (*want > Limits::max()) {
    FUZZ_CHECK(!got.ok && got.value == Limits::max());
  } else if (*want < Limits::min()) {
    FUZZ_CHECK(!got.ok && got.value == Limits::min());
  } else {
    FUZZ_CHECK(got.ok);
    FUZZ_CHECK(static_cast<Int128>(got.value) == *want);
  }
  return 0;
}
