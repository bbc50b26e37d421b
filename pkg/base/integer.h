// The one integer parser: the whole of a text as a number of a given integer
// type, or a syntax or range error. Nothing before or after the digits is
// allowed (no white space, no "0x", no thousands separator), so a field that
// merely starts with a number is never taken for one.
//
//   base::ParsedInt<std::uint64_t> n =
//       base::ParseInt<std::uint64_t>(field, base::IntSyntax::kDigits);
//   if (!n.ok()) ...;  // n.error says which
//
// Saturation (a number too large for the type read as the type's nearest
// limit) is only for the callers whose rules ask for it: ParseIntSaturating.
#ifndef LUMOR_PKG_BASE_INTEGER_H_
#define LUMOR_PKG_BASE_INTEGER_H_

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace lumor::base {

// The forms a number may take.
enum class IntSyntax : std::uint8_t {
  kDecimal,  // an optional "+" or "-", then one or more decimal digits
  kDigits,   // one or more decimal digits, no sign (kernel counters)
  kHex,      // one or more hexadecimal digits of either case, no sign or "0x"
};

enum class IntError : std::uint8_t {
  kNone,
  kSyntax,  // not a number of the form asked for
  kRange,   // a well-formed number outside the range of the type
};

template <typename T>
struct ParsedInt {
  // The number when ok(); 0 on a syntax error; 0 on a range error, or the
  // nearest limit of T from ParseIntSaturating.
  T value = 0;
  IntError error = IntError::kNone;

  bool ok() const { return error == IntError::kNone; }
  std::optional<T> optional() const {
    return ok() ? std::optional<T>(value) : std::nullopt;
  }
};

namespace integer_internal {

// The sign and magnitude of `text`; kRange when the magnitude passes 2^64-1.
struct Magnitude {
  std::uint64_t magnitude = 0;
  bool negative = false;
  IntError error = IntError::kNone;
};
Magnitude ParseMagnitude(std::string_view text, IntSyntax syntax);

template <typename T>
ParsedInt<T> Narrow(const Magnitude& m, bool saturate) {
  using Limits = std::numeric_limits<T>;
  ParsedInt<T> out;
  if (m.error == IntError::kSyntax) {
    out.error = IntError::kSyntax;
    return out;
  }
  // The largest magnitude of each sign that T holds: for a signed T the
  // negative side holds one more than the positive.
  const std::uint64_t limit =
      !m.negative           ? static_cast<std::uint64_t>(Limits::max())
      : std::is_signed_v<T> ? static_cast<std::uint64_t>(Limits::max()) + 1
                            : 0;
  if (m.error == IntError::kRange || m.magnitude > limit) {
    out.error = IntError::kRange;
    if (saturate) out.value = m.negative ? Limits::min() : Limits::max();
    return out;
  }
  if (!m.negative) {
    out.value = static_cast<T>(m.magnitude);
  } else if (m.magnitude == limit) {
    out.value = Limits::min();  // its magnitude is not a positive T
  } else {
    out.value = static_cast<T>(-static_cast<std::int64_t>(m.magnitude));
  }
  return out;
}

}  // namespace integer_internal

template <typename T>
concept ParsableInt =
    std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= 8;

// The whole of `text` as a T in the form `syntax`. A negative number for an
// unsigned T is a range error ("-0" is 0).
template <ParsableInt T>
ParsedInt<T> ParseInt(std::string_view text,
                      IntSyntax syntax = IntSyntax::kDecimal) {
  return integer_internal::Narrow<T>(
      integer_internal::ParseMagnitude(text, syntax), false);
}

// Like ParseInt, but a well-formed number outside the range of T gives T's
// nearest limit as its value (the error still says kRange).
template <ParsableInt T>
ParsedInt<T> ParseIntSaturating(std::string_view text,
                                IntSyntax syntax = IntSyntax::kDecimal) {
  return integer_internal::Narrow<T>(
      integer_internal::ParseMagnitude(text, syntax), true);
}

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_INTEGER_H_
