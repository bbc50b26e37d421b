// The shortest decimal digits that read back as a given double.
//
// The report and the logs print doubles in their shortest round-trip form.
// The digits come from the C library's printf, read back by its strtod (the
// standard library's from_chars for doubles would add some 20 KB of tables
// and code to the static file); the standard library's to_chars would give the
// same digits but brings along the tables of its fixed-precision conversion,
// for which the static armhf file's size budget has no room.
#ifndef LUMOR_PKG_BASE_SHORTEST_H_
#define LUMOR_PKG_BASE_SHORTEST_H_

#include <string>

namespace lumor::base {

// A decimal number d.ddd × 10^exponent.
struct ShortestDecimal {
  char digits[17];  // ASCII digits; the first is not '0' and the last is
                    // only '0' for the one-digit zero
  int count;        // how many of digits are used, 1..17
  int exponent;     // decimal exponent of the first digit
};

// The fewest significant digits that convert back to |v| under
// round-to-nearest-even; among several such, the one closest to |v|. The
// sign of `v` is ignored, zero gives "0" with exponent 0. `v` must be
// finite. Uses the "C" locale's number texts (the program never sets
// another).
ShortestDecimal Shortest(double v);

// Appends d without an exponent: 1234.5, 0.00012, 1500000.
void AppendPlain(std::string& out, const ShortestDecimal& d);

// Appends d as d.ddd, "e", the exponent's sign and at least
// `min_exponent_digits` exponent digits: (1.5e-7, 1) -> "1.5e-7",
// (1e6, 2) -> "1e+06".
void AppendExponentForm(std::string& out, const ShortestDecimal& d,
                        int min_exponent_digits);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_SHORTEST_H_
