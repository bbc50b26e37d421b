/*
 * Parse cuts a version text from the front, piece by piece, into views of the caller's text, and
 * rejects it if a piece is malformed or text is left over. IsSemver reports whether that worked;
 * CompareSemver parses both texts, compares the three numbers in turn and lets the pre-release
 * lists decide a tie. Numbers stay digit strings and are not converted, so their length has no
 * limit. The views are valid only while the caller's text lives, which holds because both callers
 * drop their Parsed before returning.
 */
#include "internal/settings/semver.h"

#include <optional>
#include <string>
#include <vector>

namespace lumor::settings {
namespace {

struct Parsed {
  // Decimal digit strings without leading zeros, compared by length then
  // lexically, so any size of number compares correctly.
  std::string_view major, minor = "0", patch = "0";
  // Empty means no pre-release: SplitIdents refuses an empty identifier, so "1.2.3-" is invalid
  // rather than an empty list.
  std::vector<std::string_view> prerelease;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// A number: digits, no leading zero unless it is "0".
bool IsNumber(std::string_view s) {
  return AllDigits(s) && (s.size() == 1 || s[0] != '0');
}

// A dot-separated identifier list of [0-9A-Za-z-]; numeric identifiers in a
// pre-release must not have leading zeros.
bool SplitIdents(std::string_view s, bool numeric_strict,
                 std::vector<std::string_view>* out) {
  std::size_t i = 0;
  for (;;) {
    std::size_t j = s.find('.', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view id = s.substr(i, j - i);
    if (id.empty()) return false;
    for (char c : id) {
      bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') ||
                (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_strict && AllDigits(id) && !IsNumber(id)) return false;
    if (out != nullptr) out->push_back(id);
    if (j == s.size()) return true;
    // After a trailing dot this equals s.size(), which substr accepts; the next identifier is then
    // empty, so "a." is rejected.
    i = j + 1;
  }
}

// Splits off the leading number of `s` up to the next '.', '-' or '+'.
std::string_view TakeNumber(std::string_view* s) {
  // The result is empty when no digit leads; Parse then rejects it through IsNumber, as with the
  // minor number of "40.".
  std::size_t n = 0;
  while (n < s->size() && IsDigit((*s)[n])) ++n;
  std::string_view num = s->substr(0, n);
  s->remove_prefix(n);
  return num;
}

std::optional<Parsed> Parse(std::string_view v) {
  Parsed p;
  p.major = TakeNumber(&v);
  if (!IsNumber(p.major)) return std::nullopt;
  if (v.empty()) return p;
  if (v.front() != '.') return std::nullopt;
  v.remove_prefix(1);
  p.minor = TakeNumber(&v);
  if (!IsNumber(p.minor)) return std::nullopt;
  if (v.empty()) return p;
  if (v.front() != '.') return std::nullopt;
  v.remove_prefix(1);
  p.patch = TakeNumber(&v);
  if (!IsNumber(p.patch)) return std::nullopt;
  if (!v.empty() && v.front() == '-') {
    v.remove_prefix(1);
    std::size_t plus = v.find('+');
    // Without a '+', find gives npos and substr takes all the rest; "rc.1+b" gives "rc.1" and
    // leaves "+b".
    std::string_view pre = v.substr(0, plus);
    if (!SplitIdents(pre, true, &p.prerelease)) return std::nullopt;
    v.remove_prefix(pre.size());
  }
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!SplitIdents(v, false, nullptr)) return std::nullopt;
    v = {};
  }
  if (!v.empty()) return std::nullopt;
  return p;
}

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int CompareNumbers(std::string_view a, std::string_view b) {
  // With no leading zeros the longer number is the larger, so "100" beats "40"; at equal length
  // text order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b));
}

int ComparePrerelease(const std::vector<std::string_view>& a,
                      const std::vector<std::string_view>& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = AllDigits(a[i]), bn = AllDigits(b[i]);
    int c;
    if (an && bn) {
      c = CompareNumbers(a[i], b[i]);
    } else if (an != bn) {
      c = an ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    } else {
      c = Sign(a[i].compare(b[i]));
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list is higher: "alpha" is below
  // "alpha.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool IsSemver(std::string_view v) { return Parse(v).has_value(); }

int CompareSemver(std::string_view a, std::string_view b) {
  std::optional<Parsed> pa = Parse(a), pb = Parse(b);
  if (!pa || !pb) {
    if (!pa && !pb) return 0;
    return pa ? 1 : -1;
  }
  if (int c = CompareNumbers(pa->major, pb->major); c != 0) return c;
  if (int c = CompareNumbers(pa->minor, pb->minor); c != 0) return c;
  if (int c = CompareNumbers(pa->patch, pb->patch); c != 0) return c;
  return ComparePrerelease(pa->prerelease, pb->prerelease);
}

}  // namespace lumor::settings
