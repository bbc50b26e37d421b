#include "pkg/base/path.h"

#include <cstring>

namespace lumor::base {

namespace {

// Cleans the path held in `s` in place, in one pass: each element is written
// back at or before where it was read, since nothing written is longer than
// what it stands for ("/x" for "/x", "/.." for "/.."), so the reading never
// meets what was written.
void CleanInPlace(std::string& s) {
  if (s.empty()) {
    s = ".";
    return;
  }
  char* const p = s.data();
  const std::size_t n = s.size();
  const bool rooted = p[0] == '/';
  std::size_t r = 0;               // reads from here
  std::size_t w = rooted ? 1 : 0;  // writes from here
  // The start of what a ".." may remove: past the root and past the
  // leading ".." elements of a relative path, which cannot be removed and
  // must not be eaten by a later "..".
  std::size_t fixed = w;
  while (r < n) {
    if (p[r] == '/') {
      ++r;
      continue;
    }
    const auto* slash =
        static_cast<const char*>(std::memchr(p + r, '/', n - r));
    const std::size_t end =
        slash != nullptr ? static_cast<size_t>(slash - p) : n;
    const std::size_t len = end - r;
    if (len == 1 && p[r] == '.') {
      r = end;
      continue;
    }
    if (len == 2 && p[r] == '.' && p[r + 1] == '.') {
      r = end;
      if (w > fixed) {
        // Back to the slash before the last element (or to `fixed`).
        --w;
        while (w > fixed && p[w] != '/') --w;
      } else if (!rooted) {
        if (w > 0) p[w++] = '/';
        p[w++] = '.';
        p[w++] = '.';
        fixed = w;
      }
      continue;
    }
    if (w > (rooted ? 1 : 0)) p[w++] = '/';
    // Most paths are clean already: an element that is where it was read
    // stays there.
    if (w != r) std::memmove(p + w, p + r, len);
    w += len;
    r = end;
  }
  if (w == 0) {
    s = ".";
    return;
  }
  s.resize(w);
}

}  // namespace

std::string PathClean(std::string_view p) {
  std::string s(p);
  CleanInPlace(s);
  return s;
}

std::string PathJoin(std::initializer_list<std::string_view> elems) {
  std::size_t size = 0;
  for (std::string_view e : elems) size += e.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  if (joined.empty()) return joined;
  CleanInPlace(joined);
  return joined;
}

std::string PathDir(std::string_view p) {
  std::size_t slash = p.rfind('/');
  return PathClean(slash == std::string_view::npos ? std::string_view()
                                                   : p.substr(0, slash + 1));
}

}  // namespace lumor::base
