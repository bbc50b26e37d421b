// The settings component: the registry filled from the environment, platform
// detection for the tool directories, and the agent log.
#ifndef LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
#define LUMOR_INTERNAL_SETTINGS_SETTINGS_H_

#include <memory>
#include <string>

#include "pkg/slog/slog.h"

namespace lumor::settings {

// Key of the settings registry. The numbers are fixed; 0, 1, 2, 12 and 13
// are unused.
enum class SettingName : int {
  DirDist = 3,                  // LUMOR_DIR_DIST
  DirHome = 4,                  // LUMOR_HOME
  DirData = 5,                  // LUMOR_DATA: where agent.log lives
  DirSupervisorHome = 6,        // LUMOR_SUPERVISOR_HOME
  DirIperf = 7,                 // LUMOR_DIR_IPERF
  DirMtr = 8,                   // LUMOR_DIR_MTR
  Env = 9,                      // LUMOR_ENV: "DEV", "PROD" or "TEST"
  HTTPUserAgent = 10,           // LUMOR_HTTP_USER_AGENT
  AgentID = 11,                 // AGENT_ID
  Platform = 14,                // LUMOR_PLATFORM
  DownloadURL = 15,             // LUMOR_DOWNLOAD_URL
  SerialNumber = 16,            // computed
  WebTestDownloadTimeout = 17,  // LUMOR_WEBTEST_DOWNLOAD_TIMEOUT
  WebTestDownloadURL = 18,      // LUMOR_WEBTEST_DOWNLOAD_URL
  DistroFamily = 19,            // computed
  LogfilesUpload = 20,          // LUMOR_LOGFILES_UPLOAD
};

// The agent's version and build string, set by the build ("0.0.0" and "0"
// when it does not set them).
extern const char AgentVersion[];
extern const char AgentBuild[];

// Component start-up: the distribution-name sets, the platform hooks, then
// the registry loaded from the environment. Any error (an invalid LUMOR_ENV,
// an undeterminable home directory) writes the error with the start-up
// thread's stack to standard error and exits with status 2.
void Init();

// The value of a setting in the process registry; empty text for a number
// that is not loaded (and before Init). The registry is read-only after
// Init, so this is safe from any thread.
std::string Get(SettingName name);

// The process default logger; the first call builds the agent log.
std::shared_ptr<const slog::Logger> GetDefaultLogger();

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_SETTINGS_H_
