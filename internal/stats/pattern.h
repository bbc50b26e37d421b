// A regular expression over a tool's output, compiled once and matched on
// bytes.
//
// Not part of the package's interface.
#ifndef LUMOR_INTERNAL_STATS_PATTERN_H_
#define LUMOR_INTERNAL_STATS_PATTERN_H_

#include <re2/re2.h>

#include <optional>
#include <string_view>

namespace lumor::stats {

// Compiled in Latin-1 mode so that it works on bytes: "." and "[^\"]" then
// match any byte, valid UTF-8 or not. Every pattern of the parsers is ASCII,
// so its meaning is the same as in UTF-8 mode. A compiled RE2 is safe to
// match from several threads at once.
//
// The parsers keep their patterns in function-local statics, so each group is
// compiled on the first call that needs it (thread-safe) and kept for the life
// of the process; a run that never gets such output never compiles them.
class Pattern {
 public:
  explicit Pattern(const char* pattern) : re_(pattern, LatinOptions()) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Group 1 of the leftmost match in `text`, or nothing.
  std::optional<std::string_view> FirstGroup(std::string_view text) const {
    if (!re_.ok()) return std::nullopt;
    re2::StringPiece group;
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re_,
                           &group))
      return std::nullopt;
    return std::string_view(group.data(), group.size());
  }

 private:
  static RE2::Options LatinOptions() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
  }

  RE2 re_;
};

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_PATTERN_H_
