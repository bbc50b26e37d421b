// Environment variables, read with one rule for the whole program: a
// variable set to empty text counts as unset.
#ifndef LUMOR_PKG_BASE_ENV_H_
#define LUMOR_PKG_BASE_ENV_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumor::base {

// Reads an environment variable: its value, or nullopt when it is unset or
// empty. Components take one so that tests can hand them a table.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process's own environment, by the rule above.
std::optional<std::string> LookupEnv(std::string_view name);

}  // namespace lumor::base

#endif  // LUMOR_PKG_BASE_ENV_H_
