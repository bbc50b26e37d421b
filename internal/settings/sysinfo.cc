#include "internal/settings/sysinfo.h"

#include <re2/re2.h>

#include "pkg/base/lines.h"

namespace lumor::settings {

std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

namespace {

// The vendor and version from the lines of an os-release text.
void ParseOsRelease(std::string_view os_release, SysInfo& info) {
  for (std::string_view line : base::Lines(os_release)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Later lines win, as a shell sourcing the file would have it.
    if (line.starts_with("ID=")) {
      info.vendor = std::string(TrimQuotes(line.substr(3)));
    } else if (line.starts_with("VERSION_ID=")) {
      info.version = std::string(TrimQuotes(line.substr(11)));
    }
  }
}

// The release number at the start of a centos-release text; empty when
// there is none.
std::string CentOSRelease(std::string_view centos_release) {
  static const RE2 kCentOSRelease(R"(^CentOS (?:Linux )?release ([0-9.]+))");
  std::string release;
  if (!RE2::PartialMatch(centos_release, kCentOSRelease, &release)) return {};
  return release;
}

}  // namespace

SysInfo ParseSysInfo(std::string_view os_release,
                     std::string_view centos_release) {
  SysInfo info;
  ParseOsRelease(os_release, info);
  if (info.vendor == "centos") info.release = CentOSRelease(centos_release);
  return info;
}

SysInfo ReadSysInfo(const base::Root& root) {
  SysInfo info;
  if (base::Result<std::string> os_release =
          base::ReadFile(root.Path("/etc/os-release"), kMaxOsReleaseSize)) {
    ParseOsRelease(*os_release, info);
  }
  // The release file is only of interest on CentOS.
  if (info.vendor == "centos") {
    base::Result<std::string> centos =
        base::ReadFile(root.Path("/etc/centos-release"));
    info.release = CentOSRelease(centos ? std::string_view(*centos) : "");
  }
  return info;
}

}  // namespace lumor::settings
