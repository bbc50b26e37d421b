#include "pkg/base/env.h"

#include <cstdlib>

namespace lumor::base {

std::optional<std::string> LookupEnv(std::string_view name) {
  // getenv needs a terminated name; a name with a NUL in it names nothing.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace lumor::base
