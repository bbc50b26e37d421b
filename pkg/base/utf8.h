// UTF-8 decoding shared by the JSON writer and the text table.
#ifndef LUMOR_PKG_BASE_UTF8_H_
#define LUMOR_PKG_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace lumor::base {

// Decodes the UTF-8 sequence that starts at s[i] (i < s.size()). Returns its
// length in bytes and stores the code point in `cp`, or returns 0 when the
// byte there does not start a valid sequence: a stray continuation byte, a
// truncated sequence, an overlong form, a surrogate or a value above
// U+10FFFF.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp);

// The number of code points in `s`; every byte that is not part of a valid
// sequence counts as one.
size_t CodePointCount(std::string_view s);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_UTF8_H_
