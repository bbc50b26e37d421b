#include "internal/settings/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "internal/settings/version.h"
#include "pkg/base/path.h"
#include "pkg/base/platform.h"

namespace lumor::settings {
namespace {

class FdReader : public FileReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) {
        int err = errno;
        return base::Error::FromErrno(err, "read");
      }
    }
  }

 private:
  int fd_;
};

// The accepted values of LUMOR_ENV, tested in this order.
constexpr std::string_view kEnvironments[] = {"DEV", "PROD", "TEST"};

}  // namespace

base::Result<std::unique_ptr<FileReader>> OpenFile(const std::string& path) {
  // Opened without waiting, so a FIFO cannot hold the caller up; a FIFO, a
  // device (which may never end) or a socket is refused. A directory opens
  // and fails at its first read, as it always has.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Error::FromErrno(errno, "open " + path);
  auto reader = std::make_unique<FdReader>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return base::Error::FromErrno(errno, "stat " + path);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return base::Error::New("open " + path + ": not a regular file");
  // O_NONBLOCK stays: it does nothing to the reads of a regular file.
  return std::unique_ptr<FileReader>(std::move(reader));
}

Hooks DefaultHooks(const base::Root& root) {
  Hooks h;
  h.archNameFunc = [] { return std::string(base::kArchName); };
  h.osNameFunc = [] { return std::string(base::kOSName); };
  h.openFileFunc = OpenFile;
  h.sysInfoFunc = [root] { return ReadSysInfo(root); };
  return h;
}

std::string DefaultHTTPUserAgent(std::string_view version,
                                 std::string_view build) {
  constexpr std::string_view kPrefix = "Lumor-Agent-v2/";
  std::string ua;
  ua.reserve(kPrefix.size() + version.size() + 1 + build.size());
  ua += kPrefix;
  ua += version;
  ua += '-';
  ua += build;
  return ua;
}

Settings::Settings(Options options) : options_(std::move(options)) {
  Hooks& h = options_.hooks;
  if (!h.osNameFunc || !h.archNameFunc || !h.openFileFunc || !h.sysInfoFunc) {
    Hooks defaults = DefaultHooks(options_.root);
    if (!h.osNameFunc) h.osNameFunc = std::move(defaults.osNameFunc);
    if (!h.archNameFunc) h.archNameFunc = std::move(defaults.archNameFunc);
    if (!h.openFileFunc) h.openFileFunc = std::move(defaults.openFileFunc);
    if (!h.sysInfoFunc) h.sysInfoFunc = std::move(defaults.sysInfoFunc);
  }
  if (!options_.env) {
    options_.env = [](std::string_view) {
      return std::optional<std::string>();
    };
  }
}

const std::string& Settings::Get(SettingName name) const {
  static const std::string* const kNone = new std::string();
  const int n = static_cast<int>(name);
  if (n < 0 || n >= kSlots || (loaded_ & (1u << n)) == 0) return *kNone;
  return values_[n];
}

void Settings::set(SettingName name, std::string value) {
  static_assert(static_cast<int>(SettingName::LogfilesUpload) < kSlots,
                "the highest setting number needs a slot");
  const int n = static_cast<int>(name);
  values_[n] = std::move(value);
  loaded_ |= 1u << n;
}

std::map<SettingName, std::string> Settings::registry() const {
  std::map<SettingName, std::string> out;
  for (int n = 0; n < kSlots; ++n) {
    if ((loaded_ & (1u << n)) != 0)
      out.emplace(static_cast<SettingName>(n), values_[n]);
  }
  return out;
}

std::string Settings::getEnvWithDefaultFunc(
    std::string_view name, const std::function<std::string()>& def) const {
  std::optional<std::string> v = options_.env(name);
  if (v && !v->empty()) return std::move(*v);
  return def();
}

void Settings::load(SettingName name, std::string_view var,
                    const std::function<std::string()>& def) {
  set(name, getEnvWithDefaultFunc(var, def));
}

base::Status Settings::loadOrFail(
    SettingName name, std::string_view var,
    const std::function<base::Result<std::string>()>& def) {
  std::optional<base::Error> failed;
  std::string v = getEnvWithDefaultFunc(var, [&] {
    base::Result<std::string> r = def();
    if (!r) {
      failed = r.error();
      return std::string();
    }
    return std::move(r).value();
  });
  if (failed) return *failed;
  set(name, std::move(v));
  return {};
}

base::Status Settings::LoadSettings() {
  // Looked up once: both directories below may default to it.
  std::optional<base::Result<std::string>> home_dir;
  auto home = [&]() -> base::Result<std::string> {
    if (!home_dir) home_dir = defaultDirHome();
    return *home_dir;
  };
  if (base::Status s = loadOrFail(SettingName::DirHome, "LUMOR_HOME", home); !s)
    return s;
  // The data directory defaults to the executable's directory too, not to
  // the value just loaded for DirHome.
  if (base::Status s = loadOrFail(SettingName::DirData, "LUMOR_DATA", home); !s)
    return s;
  load(SettingName::DirDist, "LUMOR_DIR_DIST",
       [this] { return defaultDirDist(); });
  load(SettingName::DirSupervisorHome, "LUMOR_SUPERVISOR_HOME",
       [this] { return Get(SettingName::DirHome); });
  load(SettingName::DirIperf, "LUMOR_DIR_IPERF",
       [this] { return defaultDirIperf(); });
  // The distribution family, when the default of DirMtr needs it, is the
  // one stored below too: the files it comes from are read once.
  std::optional<std::string> family;
  load(SettingName::DirMtr, "LUMOR_DIR_MTR",
       [this, &family] { return dirMtr(&family); });
  load(SettingName::DownloadURL, "LUMOR_DOWNLOAD_URL",
       [] { return std::string(kDefaultDownloadURL); });
  load(SettingName::WebTestDownloadTimeout, "LUMOR_WEBTEST_DOWNLOAD_TIMEOUT",
       [] { return std::string("7200"); });
  load(SettingName::WebTestDownloadURL, "LUMOR_WEBTEST_DOWNLOAD_URL",
       [this] { return defaultWebTestDownloadURL(); });
  load(SettingName::AgentID, "AGENT_ID", [] { return std::string(); });
  load(SettingName::Platform, "LUMOR_PLATFORM", [] { return std::string(); });
  load(SettingName::Env, "LUMOR_ENV", [] { return std::string("PROD"); });
  // The serial number comes before the environment check: on a BALENA
  // platform the MAC lookup runs even when the check then fails.
  set(SettingName::SerialNumber, getSerialNumber());

  const std::string& env = Get(SettingName::Env);
  bool valid = false;
  for (std::string_view e : kEnvironments) {
    if (env == e) {
      valid = true;
      break;
    }
  }
  if (!valid) return base::Error::New("invalid environment: " + env);

  set(SettingName::DistroFamily,
      family ? std::move(*family) : getDistroFamily());
  load(SettingName::HTTPUserAgent, "LUMOR_HTTP_USER_AGENT",
       [] { return DefaultHTTPUserAgent(AgentVersion, AgentBuild); });
  load(SettingName::LogfilesUpload, "LUMOR_LOGFILES_UPLOAD",
       [] { return std::string("false"); });
  return {};
}

std::string Settings::getSerialNumber() const {
  if (Get(SettingName::Platform) != "BALENA") return {};
  base::Result<std::string> mac = options_.macAddress
                                      ? options_.macAddress()
                                      : utils::GetMacAddress(options_.env);
  // A failed lookup leaves the serial number empty; loading goes on.
  return mac ? mac.value() : std::string();
}

base::Result<std::string> Settings::defaultDirHome() const {
  const std::string link = options_.root.Path("/proc/self/exe");
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) {
    int err = errno;
    return base::Error::Wrap("unable to find home dir",
                             base::Error::FromErrno(err, "readlink " + link));
  }
  if (static_cast<std::size_t>(n) == sizeof buf) {
    return base::Error::Wrap(
        "unable to find home dir",
        base::Error::New("readlink " + link + ": path too long"));
  }
  std::string target(buf, static_cast<std::size_t>(n));
  // The kernel marks an executable that was replaced or removed since it
  // started; its directory is still the one it was started from.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted))
    target.resize(target.size() - kDeleted.size());
  return base::PathDir(target);
}

}  // namespace lumor::settings
