// The settings registry and the defaults it is filled with.
//
// A Settings object holds one registry together with everything it reads the
// machine through: the environment lookup, the root directory of the file
// system, the platform hooks and the MAC-address lookup. The process-wide
// registry (settings::Get) is one instance built by settings::Init; tests
// build their own over environment tables and fixture roots.
//
//   Settings s({.env = table, .root = base::Root(fixture)});
//   base::Status st = s.LoadSettings();
//   s.Get(SettingName::DirMtr);
#ifndef LUMOR_INTERNAL_SETTINGS_REGISTRY_H_
#define LUMOR_INTERNAL_SETTINGS_REGISTRY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/settings/setting_name.h"
#include "internal/settings/sysinfo.h"
#include "internal/utils/interfaces.h"
#include "pkg/base/env.h"
#include "pkg/base/fs.h"
#include "pkg/base/result.h"

namespace lumor::settings {

// The default of LUMOR_DOWNLOAD_URL: the base URL of the agent's download
// server, without a trailing slash since paths are appended to it.
inline constexpr std::string_view kDefaultDownloadURL =
    "https://downloads.lumor.example";

// The three distribution families getDistroFamily tells apart.
inline constexpr std::string_view kDebianBased = "Debian-based";
inline constexpr std::string_view kRedHatBased = "RedHat-based";
inline constexpr std::string_view kUnknownFamily = "Unknown";

// A file open for reading; closes itself when destroyed.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to `n` bytes into `buf`: the count read, 0 at end of file.
  virtual base::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

// Opens `path` for reading with the system's plain open. Only regular files
// and directories are opened (a directory's first read fails); a FIFO, a
// device or a socket is refused at once rather than waited on or read
// without end.
base::Result<std::unique_ptr<FileReader>> OpenFile(const std::string& path);

// The replaceable platform hooks the directory defaults read the machine
// through.
struct Hooks {
  // Operating-system name: "linux".
  std::function<std::string()> osNameFunc;
  // Processor architecture: "arm", "arm64", "amd64" or "386".
  std::function<std::string()> archNameFunc;
  // Opens a file for reading.
  std::function<base::Result<std::unique_ptr<FileReader>>(const std::string&)>
      openFileFunc;
  // A fresh system-information record filled by the reader.
  std::function<SysInfo()> sysInfoFunc;
};

// The hooks of this build: the operating-system and architecture names of
// the build's target (pkg/base/platform.h), OpenFile, and ReadSysInfo over
// `root`.
Hooks DefaultHooks(const base::Root& root);

// What a Settings object reads the machine through.
struct Options {
  // The environment; an empty value counts as unset.
  base::EnvLookup env;
  // The root under which /etc/os-release, /etc/centos-release,
  // /usr/bin/{apt,dnf,yum} and /proc/self/exe are found.
  base::Root root{"/"};
  // Empty members take DefaultHooks(root).
  Hooks hooks;
  // The default interface's MAC address; empty takes utils::GetMacAddress
  // with `env`.
  std::function<base::Result<std::string>()> macAddress;
};

// "Lumor-Agent-v2/<version>-<build>".
std::string DefaultHTTPUserAgent(std::string_view version,
                                 std::string_view build);

// The family of a lower-case ID_LIKE value: kDebianBased when it names
// debian, ubuntu or linuxmint anywhere, else kRedHatBased when it names rhel,
// fedora, centos or redhat anywhere, else empty text.
std::string checkIDLike(std::string_view v);

// True when `id` is one of the Debian (Red Hat) family's distribution
// identifiers, matched exactly.
bool InDebianFamily(std::string_view id);
bool InRedHatFamily(std::string_view id);

class Settings {
 public:
  explicit Settings(Options options);

  // Fills the registry from the environment in its fixed order; each
  // default may read settings loaded before it. Fails with "invalid
  // environment: <value>" when LUMOR_ENV (default "PROD") is not exactly
  // DEV, PROD or TEST, and with "unable to find home dir: <error>" when a
  // default needs the executable's directory and it cannot be found. On
  // failure the settings loaded before it stay.
  base::Status LoadSettings();

  // The value of `name`; empty text when it is not loaded. The reference
  // stays valid as long as the object; loading the setting again changes
  // what it reads.
  const std::string& Get(SettingName name) const;
  // The settings loaded, by name.
  std::map<SettingName, std::string> registry() const;

  // The environment variable `name` when it is non-empty, else `def()`;
  // `def` is only called when needed.
  std::string getEnvWithDefaultFunc(
      std::string_view name, const std::function<std::string()>& def) const;

  // The default interface's MAC address when Platform is exactly "BALENA"
  // and the lookup succeeds; empty text otherwise.
  std::string getSerialNumber() const;

  // The directory of the executable file (the target of /proc/self/exe), or
  // the error "unable to find home dir: <cause>".
  base::Result<std::string> defaultDirHome() const;

  // DirHome/dist/bin/<os>/<arch>; darwin and windows always use amd64.
  std::string defaultDirDist() const;
  // DirDist/debian-12/iperf3 on Linux, DirDist/iperf3 elsewhere.
  std::string defaultDirIperf() const;
  // DirDist/<subdirectory>/mtr, the subdirectory chosen from the
  // architecture, the distribution family, vendor, version and release.
  std::string defaultDirMtr() const;
  // DownloadURL + "/chrome".
  std::string defaultWebTestDownloadURL() const;

  // "Debian-based", "RedHat-based" or "Unknown", from the first ID_LIKE= or
  // ID= line of /etc/os-release, else from the installed package manager.
  // A missing /etc/os-release gives "Unknown" without looking further.
  std::string getDistroFamily() const;
  // "Debian-based" when /usr/bin/apt exists, "RedHat-based" when
  // /usr/bin/dnf or /usr/bin/yum does, else "Unknown".
  std::string checkPackageManager() const;

 private:
  // Stores the environment value of `var`, or the result of `def`.
  void load(SettingName name, std::string_view var,
            const std::function<std::string()>& def);
  // The same with a default that can fail; the error is returned.
  base::Status loadOrFail(
      SettingName name, std::string_view var,
      const std::function<base::Result<std::string>()>& def);
  // True when the file system object at `abs` (under the root) exists,
  // following symbolic links.
  bool exists(std::string_view abs) const;

  // defaultDirMtr. When `family` is given and the distribution family is
  // needed, it is taken from there if found before, else found and left
  // there.
  std::string dirMtr(std::optional<std::string>* family) const;
  // Stores `value` as the setting `name`.
  void set(SettingName name, std::string value);

  // One past the highest setting number.
  static constexpr int kSlots = 21;

  Options options_;
  // The values by setting number; bit n of loaded_ says whether setting n is
  // loaded.
  std::array<std::string, kSlots> values_;
  std::uint32_t loaded_ = 0;
};

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_REGISTRY_H_
