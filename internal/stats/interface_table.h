// One interface looked up by name in a listing of the system's interface
// table.
//
// Not part of the package's interface: include stats.h instead.
#ifndef LUMOR_INTERNAL_STATS_INTERFACE_TABLE_H_
#define LUMOR_INTERNAL_STATS_INTERFACE_TABLE_H_

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/stats/stats.h"
#include "internal/utils/interfaces.h"
#include "pkg/base/result.h"

namespace lumor::stats {

// The interface named `name` in one listing: nullopt when the listing worked
// and holds no interface of that name, the listing's error when it failed.
// The two differ for the caller: a missing interface is a finding, a failed
// listing is no measurement at all.
inline base::Result<std::optional<utils::Interface>> findInterface(
    const InterfaceLister& list, std::string_view name) {
  auto all = list();
  if (!all) return all.error();
  for (auto& i : *all) {
    if (i.name == name) return std::optional<utils::Interface>(std::move(i));
  }
  return std::optional<utils::Interface>();
}

}  // namespace lumor::stats

#endif  // LUMOR_INTERNAL_STATS_INTERFACE_TABLE_H_
