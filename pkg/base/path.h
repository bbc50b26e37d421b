// Lexical slash-separated paths: joining and cleaning without touching the
// file system.
#ifndef LUMOR_PKG_BASE_PATH_H_
#define LUMOR_PKG_BASE_PATH_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace lumor::base {

// The shortest path equivalent to `p` by purely lexical processing: repeated
// slashes collapse, "." elements go, ".." removes the element before it (and
// is dropped right after the root), a trailing slash goes. The empty path
// cleans to ".".
std::string PathClean(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result. All elements
// empty gives the empty text.
std::string PathJoin(std::initializer_list<std::string_view> elems);

// Everything but the last element of `p`, cleaned: "/opt/agent/bin/x" gives
// "/opt/agent/bin", "x" gives ".", "/x" gives "/".
std::string PathDir(std::string_view p);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_PATH_H_
