// The ping summary parser over any bytes a ping program, or something in its
// place on PATH, may print.
//
// Properties: without a "% packet loss" line the result is exactly latency
// -1 and loss 100; the loss is a finite percentage of 0 or more; the latency
// is -1 or a finite, non-negative number of milliseconds, and only a
// reply-time line gives one. A non-finite figure would make the whole JSON
// report unwritable.
#include <cmath>
#include <cstdint>

#include "fuzz/fuzz_util.h"
#include "internal/stats/lan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using lumor::fuzz::Contains;
  const std::string_view text = lumor::fuzz::AsText(data, size);
  const auto [latency, loss] = lumor::stats::parsePingOutput(text);

  if (!Contains(text, "% packet loss")) {
    FUZZ_CHECK(latency == -1 && loss == 100);
    return 0;
  }
  FUZZ_CHECK(std::isfinite(loss));
  FUZZ_CHECK(loss >= 0);
  FUZZ_CHECK(std::isfinite(latency));
  FUZZ_CHECK(latency == -1 || latency >= 0);
  if (latency != -1) FUZZ_CHECK(Contains(text, "min/avg/max"));
  return 0;
}
