// A reference reading of the environment's whole numbers for the fuzz
// targets: an optional sign, then decimal digits and nothing else, with the
// exact value kept in 128 bits (saturated far beyond any 64-bit word) so
// that range checks can be made against it.
#ifndef LUMOR_FUZZ_ENV_INT_H_
#define LUMOR_FUZZ_ENV_INT_H_

#include <optional>
#include <string_view>

namespace lumor::fuzz {

using Int128 = __int128;

inline std::optional<Int128> ReferenceInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  constexpr Int128 kCap = static_cast<Int128>(1) << 100;
  Int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v < kCap) v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

}  // namespace lumor::fuzz

#endif  // LUMOR_FUZZ_ENV_INT_H_
