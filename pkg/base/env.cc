#include "pkg/base/env.h"

#include <unistd.h>

namespace lumor::base {

std::optional<std::string> LookupEnv(std::string_view name) {
  // A name with a NUL in it names nothing, nor does an empty one. The
  // entries are read as getenv reads them, the first "name=" wins, without
  // making a terminated copy of the name.
  if (name.empty() || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* entry = *e;
    if (entry[0] != name[0]) continue;
    std::string_view rest(entry);
    if (rest.size() <= name.size() || rest[name.size()] != '=' ||
        !rest.starts_with(name)) {
      continue;
    }
    rest.remove_prefix(name.size() + 1);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

}  // namespace lumor::base
