#include "internal/settings/sysinfo.h"

#include <re2/re2.h>

#include "pkg/base/lines.h"

namespace lumor::settings {

std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

SysInfo ParseSysInfo(std::string_view os_release,
                     std::string_view centos_release) {
  SysInfo info;
  for (std::string_view line : base::Lines(os_release)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Later lines win, as a shell sourcing the file would have it.
    if (line.starts_with("ID=")) {
      info.vendor = std::string(TrimQuotes(line.substr(3)));
    } else if (line.starts_with("VERSION_ID=")) {
      info.version = std::string(TrimQuotes(line.substr(11)));
    }
  }
  if (info.vendor == "centos") {
    static const RE2 kCentOSRelease(R"(^CentOS (?:Linux )?release ([0-9.]+))");
    std::string release;
    if (RE2::PartialMatch(centos_release, kCentOSRelease, &release))
      info.release = release;
  }
  return info;
}

SysInfo ReadSysInfo(const base::Root& root) {
  base::Result<std::string> os_release =
      base::ReadFile(root.Path("/etc/os-release"), kMaxOsReleaseSize);
  std::string os_text = os_release.value_or(std::string());
  std::string centos_text;
  // The release file is only of interest on CentOS.
  if (ParseSysInfo(os_text, {}).vendor == "centos") {
    centos_text = base::ReadFile(root.Path("/etc/centos-release"))
                      .value_or(std::string());
  }
  return ParseSysInfo(os_text, centos_text);
}

}  // namespace lumor::settings
