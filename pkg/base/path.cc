/*
 * Works on the text of paths alone, so a symbolic link before ".." is not taken into account.
 * PathClean splits the text into views, keeps a stack of them and builds a new string at the end;
 * PathJoin and PathDir prepare their text and leave the rest to it.
 */
#include "pkg/base/path.h"

#include <vector>

namespace lumor::base {

std::string PathClean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  // Number of leading ".." elements of a relative path; they cannot be
  // removed and must not be eaten by a later "..".
  std::size_t fixed = 0;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view elem = p.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // For "a/../.." the first ".." removes a, and the second finds nothing to remove and is
      // kept.
      if (out.size() > fixed) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
        ++fixed;
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string s = rooted ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) s += '/';
    s += out[k];
  }
  return s.empty() ? "." : s;
}

std::string PathJoin(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  // PathClean would turn empty text into ".", so that case is answered here.
  return any ? PathClean(joined) : std::string();
}

std::string PathDir(std::string_view p) {
  std::size_t slash = p.rfind('/');
  // Keeps the slash: "/x" must leave "/", as empty text would clean to ".".
  std::string_view dir = slash == std::string_view::npos
                             ? std::string_view()
                             : p.substr(0, slash + 1);
  return PathClean(dir);
}

}  // namespace lumor::base
