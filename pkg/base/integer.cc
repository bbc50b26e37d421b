#include "pkg/base/integer.h"

#include <charconv>
#include <system_error>

namespace lumor::base::integer_internal {

Magnitude ParseMagnitude(std::string_view text, IntSyntax syntax) {
  Magnitude out;
  if (syntax == IntSyntax::kDecimal && !text.empty() &&
      (text.front() == '+' || text.front() == '-')) {
    out.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars into an unsigned type takes no sign and no prefix of its own,
  // so "+-1" and "0x10" stop at their second byte and fail below.
  const char* const end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out.magnitude,
                                   syntax == IntSyntax::kHex ? 16 : 10);
  if (text.empty() || ptr != end || ec == std::errc::invalid_argument) {
    // Not a number at all, or digits followed by something else: a syntax
    // error even when the digits alone would overflow.
    return {0, false, IntError::kSyntax};
  }
  if (ec == std::errc::result_out_of_range) out.error = IntError::kRange;
  return out;
}

}  // namespace lumor::base::integer_internal
