// The data directory until the settings registry provides it: LUMOR_DATA
// when set, else the directory that holds the executable.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "internal/settings/agent_log.h"

namespace lumor::settings {

std::string DataDir() {
  if (const char* v = std::getenv("LUMOR_DATA"); v != nullptr && *v != '\0')
    return v;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

}  // namespace lumor::settings
