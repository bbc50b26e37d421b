// The tool-directory defaults and the distribution-family detection.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include "internal/settings/registry.h"
#include "internal/settings/semver.h"
#include "internal/settings/sysinfo.h"
#include "pkg/base/lines.h"
#include "pkg/base/path.h"

namespace lumor::settings {
namespace {

// Distribution identifiers of the two families, matched exactly. Constant
// data, so they exist before any code runs and never change.
constexpr std::array<std::string_view, 9> kDebianFamily = {
    "debian", "ubuntu", "linuxmint", "elementary", "pop",
    "zorin",  "kali",   "raspbian",  "raspberry",
};
constexpr std::array<std::string_view, 11> kRedHatFamily = {
    "rhel",        "fedora",     "centos",     "redhat", "rocky", "almalinux",
    "oraclelinux", "scientific", "cloudlinux", "amazon", "amzn",
};

// Lines of /etc/os-release longer than this end reading as if the file
// ended there.
constexpr std::size_t kMaxLine = 65536;
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Reads `r` line by line (line feed ends a line, a carriage return before it
// is dropped) and calls `f` for each until it returns true. A read error, or
// kMaxOsReleaseSize bytes read, counts as the end of the file; an over-long
// line ends reading before it.
template <typename F>
void ScanLines(FileReader& r, F f) {
  // Over-long, or handed to `f`, which wants no more.
  auto each = [&](std::string_view line, bool cut) {
    if (cut) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return !f(line);
  };
  base::LineBuffer lines(kMaxLine);
  char buf[4096];
  for (std::size_t total = 0; total < kMaxOsReleaseSize;) {
    base::Result<std::size_t> n =
        r.Read(buf, std::min(sizeof buf, kMaxOsReleaseSize - total));
    if (!n || *n == 0) break;  // a read error ends the file where it happened
    total += *n;
    if (!lines.Feed(std::string_view(buf, *n), each)) return;
  }
  lines.Finish(each);  // a last line without a line feed
}

}  // namespace

bool InDebianFamily(std::string_view id) {
  return std::find(kDebianFamily.begin(), kDebianFamily.end(), id) !=
         kDebianFamily.end();
}

bool InRedHatFamily(std::string_view id) {
  return std::find(kRedHatFamily.begin(), kRedHatFamily.end(), id) !=
         kRedHatFamily.end();
}

std::string checkIDLike(std::string_view v) {
  if (v.empty()) return {};
  if (Contains(v, "debian") || Contains(v, "ubuntu") ||
      Contains(v, "linuxmint")) {
    return std::string(kDebianBased);
  }
  if (Contains(v, "rhel") || Contains(v, "fedora") || Contains(v, "centos") ||
      Contains(v, "redhat")) {
    return std::string(kRedHatBased);
  }
  return {};
}

std::string Settings::defaultDirDist() const {
  std::string os = options_.hooks.osNameFunc();
  std::string arch = options_.hooks.archNameFunc();
  if (os == "darwin" || os == "windows") arch = "amd64";
  return base::PathJoin({Get(SettingName::DirHome), "dist", "bin", os, arch});
}

std::string Settings::defaultDirIperf() const {
  if (options_.hooks.osNameFunc() == "linux") {
    return base::PathJoin({Get(SettingName::DirDist), "debian-12", "iperf3"});
  }
  return base::PathJoin({Get(SettingName::DirDist), "iperf3"});
}

std::string Settings::defaultWebTestDownloadURL() const {
  return Get(SettingName::DownloadURL) + "/chrome";
}

std::string Settings::defaultDirMtr() const { return dirMtr(nullptr); }

std::string Settings::dirMtr(std::optional<std::string>* found_family) const {
  std::string sub;
  if (options_.hooks.osNameFunc() == "linux") {
    const std::string arch = options_.hooks.archNameFunc();
    const SysInfo info = options_.hooks.sysInfoFunc();
    const std::string& vendor = info.vendor;
    const std::string& version = info.version;
    if (arch == "386" || arch == "arm") {
      // The 32-bit builds exist for Debian and Ubuntu; every other
      // distribution takes the oldest Debian build.
      if (vendor == "debian") {
        sub = "debian-12";
      } else if (vendor == "ubuntu") {
        sub = "ubuntu-24.04";
      } else {
        sub = "debian-10";
      }
    } else {
      std::optional<std::string> own;
      std::optional<std::string>& slot = found_family ? *found_family : own;
      if (!slot) slot = getDistroFamily();
      const std::string& family = *slot;
      const bool fedora40 =
          vendor == "fedora" && CompareSemver(version, "40") >= 0;
      if (family == kDebianBased) {
        if (vendor == "ubuntu" && version == "21.04") {
          sub = "ubuntu-21.04";
        } else if (vendor == "ubuntu") {
          sub = "ubuntu-24.04";
        } else if (vendor == "debian" && arch == "arm64" && version == "11") {
          sub = "debian-11";
        } else if (vendor == "debian" && version == "10") {
          sub = "debian-10";
        } else {
          sub = "debian-12";
        }
      } else if (family == kRedHatBased) {
        if (arch == "amd64" && vendor == "centos" && version == "7") {
          sub = "centos-7";
        } else if (arch == "amd64" && vendor == "centos" && version == "8") {
          sub = "centos-8";
        } else if (arch == "amd64" && fedora40) {
          sub = "fedora-40";
        } else if (arch == "arm64" && vendor == "centos" &&
                   info.release.starts_with("8.4")) {
          sub = "centos-8.4";
        } else if (arch == "arm64" && fedora40) {
          sub = "fedora-40";
        } else {
          sub = "redhat-9";
        }
      }
    }
  }
  return base::PathJoin({Get(SettingName::DirDist), sub, "mtr"});
}

std::string Settings::getDistroFamily() const {
  base::Result<std::unique_ptr<FileReader>> file =
      options_.hooks.openFileFunc(options_.root.Path("/etc/os-release"));
  if (!file) return std::string(kUnknownFamily);
  std::string id;
  std::string id_like;
  // Only the first ID_LIKE= or ID= line counts, whichever comes first.
  ScanLines(**file, [&](std::string_view line) {
    if (line.starts_with("ID_LIKE=")) {
      id_like = AsciiLower(TrimQuotes(line.substr(8)));
      return true;
    }
    if (line.starts_with("ID=")) {
      id = AsciiLower(TrimQuotes(line.substr(3)));
      return true;
    }
    return false;
  });
  file.value().reset();  // closes the file before the package-manager checks

  if (!id_like.empty()) {
    if (std::string family = checkIDLike(id_like); !family.empty())
      return family;
  }
  if (!id.empty()) {
    if (InDebianFamily(id)) return std::string(kDebianBased);
    if (InRedHatFamily(id)) return std::string(kRedHatBased);
  }
  return checkPackageManager();
}

bool Settings::exists(std::string_view abs) const {
  struct stat st;
  return ::stat(options_.root.Path(abs).c_str(), &st) == 0;
}

std::string Settings::checkPackageManager() const {
  if (exists("/usr/bin/apt")) return std::string(kDebianBased);
  if (exists("/usr/bin/dnf") || exists("/usr/bin/yum"))
    return std::string(kRedHatBased);
  return std::string(kUnknownFamily);
}

}  // namespace lumor::settings
