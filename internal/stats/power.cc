// Power source, battery level and charging state from the kernel's
// power-supply class, and the active power profile.
#include "internal/stats/power.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stats/conversions.h"

namespace lumor::stats {

namespace {

// A supply attribute read whole and trimmed; nothing when it cannot be read.
std::optional<std::string> readTrimmed(const std::string& path) {
  char scratch[256];
  auto text = base::ReadFileText(path, scratch);
  if (!text) return std::nullopt;
  return std::string(base::TrimSpace(text->view()));
}

// The names of the entries of `dir` in ascending byte order, or nothing when
// the directory cannot be listed completely. Plain opendir/readdir: the
// iterator of std::filesystem puts its own small state on the heap above the
// directory's 32 KiB buffer, and that block, freed, is kept for reuse where it
// lies, so the freed buffer stays a hole and the next large allocation (the
// resolver's channel) grows the heap past it.
std::optional<std::vector<std::string>> listSorted(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

PowerCollector::PowerCollector(PowerDeps deps) : deps_(std::move(deps)) {}

PowerInfo PowerCollector::getPowerInfo(const base::Context& ctx) const {
  PowerInfo p;  // "unknown", -1, not charging
  bool mainsOnline = false;
  bool batteryFound = false;

  const std::string dir = deps_.root.Path("/sys/class/power_supply");
  if (auto names = listSorted(dir)) {
    // One text for the paths of every supply's attributes, "<dir>/<name>/"
    // and the attribute's name, rebuilt in place: a class may hold dozens of
    // supplies, and path joins would parse each path again.
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    const std::size_t dir_size = path.size();
    std::size_t supply_size = 0;
    auto attr = [&](std::string_view attribute) {
      path.resize(supply_size);
      path += attribute;
      return readTrimmed(path);
    };
    for (const std::string& name : *names) {
      path.resize(dir_size);
      path += name;
      path += '/';
      supply_size = path.size();
      auto type = attr("type");
      if (!type) continue;
      if (*type == "Mains") {
        if (attr("online") == "1") mainsOnline = true;
      } else if (*type == "Battery") {
        // With several batteries the last one (in name order) whose files
        // read decides the level and the charging flag; any discharging
        // battery makes the source "battery".
        if (auto capacity = attr("capacity")) {
          if (auto pct = parseFloat(*capacity)) p.BatteryPct = *pct;
        }
        if (auto status = attr("status")) {
          p.IsCharging = *status == "Charging";
          if (*status == "Discharging") p.Source = "battery";
        }
        batteryFound = true;
      }
      // Any other type ("USB", "UPS", a lower-case "battery") is passed over.
    }

    if (mainsOnline && p.Source != "battery") {
      p.Source = "ac";
    } else if (!batteryFound && !mainsOnline) {
      p.Source = "ac";
      p.BatteryPct = -1;
    } else if (!mainsOnline) {
      p.Source = "battery";
    }
    // Otherwise mains is online and a battery discharges: "battery" stays.
  } else {
    // No power-supply class (a board without one): taken as mains powered.
    p.Source = "ac";
    p.BatteryPct = -1;
  }

  p.PowerProfile = getPowerProfile(ctx);
  return p;
}

std::string PowerCollector::getPowerProfile(const base::Context& ctx) const {
  // Only the output of a successful run is used.
  if (deps_.progress) deps_.progress("running powerprofilesctl get");
  utils::CmdResult ppd = deps_.run(ctx, ppdTool_, ppdArgs_, noEnv_);
  if (!ppd.error) {
    std::string_view profile = base::TrimSpace(ppd.output);
    if (!profile.empty()) return std::string(profile);
  }

  // "Current active profile: balanced": everything after the first ": ",
  // further lines included, even when that is empty.
  if (deps_.progress) deps_.progress("running tuned-adm active");
  utils::CmdResult tuned = deps_.run(ctx, tunedTool_, tunedArgs_, noEnv_);
  if (!tuned.error) {
    if (size_t at = tuned.output.find(": "); at != std::string::npos) {
      return std::string(
          base::TrimSpace(std::string_view(tuned.output).substr(at + 2)));
    }
  }

  auto governor = readTrimmed(
      deps_.root.Path("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"));
  if (!governor) return "unknown";
  return *governor;
}

}  // namespace lumor::stats
