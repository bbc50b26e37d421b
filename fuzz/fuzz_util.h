// Helpers shared by the fuzz targets: turning the fuzzer's bytes into the
// texts a parser takes, and stopping the run when a property does not hold.
//
// libFuzzer treats an abort like any other crash: it stops, prints the stack
// and saves the input that did it, so a failed property is a finding with a
// reproducer.
#ifndef LUMOR_FUZZ_FUZZ_UTIL_H_
#define LUMOR_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace lumor::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()),
                 detail.data());
  }
  std::abort();
}

// The fuzzer's bytes as a text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Targets that take two texts get them as one input split at the first
// record separator (0x1e), a byte that none of the parsed files uses; without
// one the second text is empty. Seed files are the two texts joined by it.
inline constexpr char kRecordSeparator = '\x1e';

inline std::pair<std::string_view, std::string_view> SplitRecord(
    std::string_view text) {
  std::size_t at = text.find(kRecordSeparator);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

inline bool HasAsciiSpace(std::string_view s) {
  for (char c : s) {
    if (IsAsciiSpace(c)) return true;
  }
  return false;
}

inline bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace lumor::fuzz

// Aborts with the condition's text (and an optional detail) when it is false.
#define FUZZ_CHECK(cond)                                             \
  do {                                                               \
    if (!(cond)) ::lumor::fuzz::Fail(__FILE__, __LINE__, #cond, {}); \
  } while (0)
#define FUZZ_CHECK_MSG(cond, detail)                                     \
  do {                                                                   \
    if (!(cond)) ::lumor::fuzz::Fail(__FILE__, __LINE__, #cond, detail); \
  } while (0)

#endif  // LUMOR_FUZZ_FUZZ_UTIL_H_
