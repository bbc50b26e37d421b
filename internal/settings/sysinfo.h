// The system-information reader: the distribution's vendor, version and
// release as the tool-directory defaults use them.
#ifndef LUMOR_INTERNAL_SETTINGS_SYSINFO_H_
#define LUMOR_INTERNAL_SETTINGS_SYSINFO_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/base/fs.h"

namespace lumor::settings {

// The operating-system fields of the system-information record. A field that
// could not be read is empty.
struct SysInfo {
  // The value of the last "ID=" line of /etc/os-release, every leading and
  // trailing double quote removed, case kept ("debian", "UBUNTU").
  std::string vendor;
  // The value of the last "VERSION_ID=" line, quotes removed the same way.
  std::string version;
  // For vendor "centos" only: the digits and dots after "CentOS release " or
  // "CentOS Linux release " at the start of /etc/centos-release ("8.4.2105").
  // Empty for every other vendor.
  std::string release;
};

// The most of /etc/os-release that is taken in. The file holds a few hundred
// bytes; a larger one is not what it is read for, and reading it whole would
// cost a small device time and memory for nothing.
inline constexpr std::size_t kMaxOsReleaseSize = 1 << 20;

// The value of an /etc/os-release line with every leading and trailing
// double quote removed; single quotes stay.
std::string_view TrimQuotes(std::string_view s);

// Fills the record from the texts of /etc/os-release and
// /etc/centos-release (either may be empty).
SysInfo ParseSysInfo(std::string_view os_release,
                     std::string_view centos_release);

// Reads <root>/etc/os-release and, for CentOS, <root>/etc/centos-release.
// Files that cannot be read leave their fields empty, an os-release larger
// than kMaxOsReleaseSize too.
SysInfo ReadSysInfo(const base::Root& root);

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_SYSINFO_H_
