// Small helpers shared by the kernel-table and configuration-file parsers:
// white-space fields and runs of plain counters.
#ifndef LUMOR_INTERNAL_STATS_PROC_FIELDS_H_
#define LUMOR_INTERNAL_STATS_PROC_FIELDS_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "pkg/base/fs.h"

namespace lumor::stats {

// Splits `line` at runs of ASCII white space (space, \t, \n, \v, \f, \r);
// no empty fields. The one field splitter of the kernel-table and
// configuration-file parsers.
inline std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> out;
  // Enough for a line of /proc/diskstats (20 fields) in one allocation.
  out.reserve(24);
  const char* p = line.data();
  const char* const end = p + line.size();
  for (;;) {
    while (p != end && base::IsAsciiSpace(*p)) ++p;
    if (p == end) break;
    const char* start = p;
    while (p != end && !base::IsAsciiSpace(*p)) ++p;
    out.emplace_back(start, static_cast<size_t>(p - start));
  }
  return out;
}

// The number of fields of `s` when it is nothing but decimal numbers between
// spaces, as the kernel prints its counter tables, and no eight digits fill
// one of the eight-byte words it is read in (so that no number is longer than
// 14 digits: each is a valid unsigned 64-bit counter); -1 otherwise (a tab, a
// sign, a letter, a long number), and the caller then splits and parses the
// fields one by one. Looks at eight bytes at a time: a table of 10,000 lines
// is checked in well under a millisecond.
inline int CountPlainCounters(std::string_view s) {
  if constexpr (std::endian::native != std::endian::little) return -1;
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kDigitBit = kOnes * 0x10;
  // Per byte, bit 4 of each field start, summed over at most kBlock words
  // (at most 15 * 0x10 a byte: no carry out of it) and then counted.
  constexpr std::size_t kBlock = 15;
  std::uint64_t starts_sum = 0;
  std::uint64_t carry = 0;  // the previous byte's digit bit, in byte 0
  // Whether the eight bytes of `w` are digits or spaces and not all digits,
  // adding the fields that start in them to starts_sum. A space is 0x20 and
  // the digits 0x30 to 0x39: the top three bits are 001, bit 4 tells a
  // digit, and the low four bits are 0 for a space and at most 9 for a
  // digit. No sum below carries out of its byte.
  auto word = [&](std::uint64_t w) {
    const std::uint64_t digit = w & kDigitBit;
    // The low four bits plus 15 for a space, plus 6 for a digit: bit 4 of
    // the sum is set when they are not 0, or past 9.
    const std::uint64_t sum =
        (w & (kOnes * 0x0f)) + kOnes * 0x0f - (digit >> 4) * 9;
    const std::uint64_t bad =
        ((w & (kOnes * 0xe0)) | (sum & kDigitBit)) ^ (kOnes * 0x20);
    // A field starts at a digit that follows no digit.
    starts_sum += digit & ~((digit << 8) | carry);
    carry = digit >> 56;
    return bad == 0 && digit != kDigitBit;
  };
  auto count = [&] {
    const std::uint64_t n = ((starts_sum >> 4) * kOnes) >> 56;
    starts_sum = 0;
    return n;
  };
  std::uint64_t fields = 0;
  const char* p = s.data();
  const char* const end = p + s.size();
  while (end - p >= 8) {
    const std::size_t words =
        std::min(static_cast<std::size_t>(end - p) / 8, kBlock);
    for (const char* stop = p + 8 * words; p != stop; p += 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (!word(w)) return -1;
    }
    fields += count();
  }
  if (const std::size_t left = static_cast<std::size_t>(end - p); left > 0) {
    // The short last word padded with spaces: the last eight bytes of a long
    // enough text shifted down, those already looked at replaced.
    std::uint64_t w = kOnes * ' ';
    if (s.size() >= 8) {
      std::memcpy(&w, p + left - 8, 8);
      w = (w >> (8 * (8 - left))) | (kOnes * ' ' << (8 * left));
    } else {
      std::memcpy(&w, p, left);
    }
    if (!word(w)) return -1;
    fields += count();
  }
  return static_cast<int>(fields);
}

// The next field of a run of plain counters (see CountPlainCounters) taken
// off the front of `s`, as a number.
inline std::uint64_t NextPlainCounter(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::uint64_t v = 0;
  for (; i < s.size() && s[i] != ' '; ++i)
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
  s.remove_prefix(i);
  return v;
}

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PROC_FIELDS_H_
