// The names of the settings in the registry.
#ifndef LUMOR_INTERNAL_SETTINGS_SETTING_NAME_H_
#define LUMOR_INTERNAL_SETTINGS_SETTING_NAME_H_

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

}  // namespace lumor::settings

#endif  // LUMOR_INTERNAL_SETTINGS_SETTING_NAME_H_
