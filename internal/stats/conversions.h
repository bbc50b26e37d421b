// Text-to-number conversions for the figures read from tools and kernel
// files. Pure functions with defined results for every input, so that any
// byte string a tool prints gives a defined figure.
//
// Not part of the package's interface.
#ifndef LUMOR_INTERNAL_STATS_CONVERSIONS_H_
#define LUMOR_INTERNAL_STATS_CONVERSIONS_H_

#include <optional>
#include <string_view>

#include "pkg/base/value.h"

namespace lumor::stats {

// The whole of `s` as a signed decimal integer: an optional "+" or "-", then
// one or more ASCII digits, nothing else. Empty when `s` has another form or
// the number lies outside the range of base::Word.
std::optional<base::Word> parseWord(std::string_view s);

// Like parseWord, but a number outside the range of base::Word gives the
// nearest limit of the word (INT32_MIN/INT32_MAX on a 32-bit target) instead
// of nothing. Used where a tool's figure is stored whatever its size. A text
// that is not a decimal integer at all gives 0.
base::Word clampedWord(std::string_view s);

// The whole of `s` as a finite decimal floating-point number (optional sign,
// digits with an optional decimal point, optional exponent): "866.7", "5.",
// ".5", "80", "1e2". A number too small to represent gives 0 (or -0). Empty
// for any other form, for a number too large to represent, and for the
// texts of infinities and not-a-number ("inf", "nan"), so that no non-finite
// value ever reaches a record.
std::optional<double> parseFloat(std::string_view s);

// `v` cut toward zero to a whole number, saturated at the limits of
// base::Word; not-a-number gives 0. Converting an out-of-range double
// directly would be undefined behaviour.
base::Word truncToWord(double v);

// a - b, saturated at the limits of base::Word instead of overflowing (the
// operands may themselves be saturated figures).
base::Word saturatingSub(base::Word a, base::Word b);

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_CONVERSIONS_H_
