// Semantic-version comparison for distribution version numbers.
#ifndef LUMOR_INTERNAL_SETTINGS_SEMVER_H_
#define LUMOR_INTERNAL_SETTINGS_SEMVER_H_

#include <string_view>

namespace lumor::settings {

// True when `v` is a valid semantic version: MAJOR[.MINOR[.PATCH]] with
// numbers without leading zeros, and, only in the full three-number form, an
// optional "-pre.release" and "+build" suffix. A missing minor or patch
// number counts as 0. No leading "v" is written: "40", "8.4", "1.2.3-rc.1".
bool IsSemver(std::string_view v);

// Compares two versions by major, minor and patch number, then by
// pre-release (a version with one is lower than the same version without);
// build metadata is ignored. An invalid version is lower than every valid
// one, and two invalid versions are equal. Returns -1, 0 or +1.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_SEMVER_H_
