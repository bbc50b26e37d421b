/*
 * Checks how a Settings object fills its registry from an environment table and a fixture root,
 * without reading the real environment or network interfaces. Most tests build the object through
 * Fixture::Make, call LoadSettings and compare the registry, including what is left in it after a
 * failure. Load order matters here: several defaults derive from settings stored earlier, and a
 * failed step keeps the earlier entries. The remaining tests call a single function directly, with
 * no load before it.
 */
#include "internal/settings/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "internal/settings/testutil.h"
#include "internal/settings/version.h"

namespace lumor::settings {
namespace {

using testing::EnvTable;
using testing::TempDir;
using Registry = std::map<SettingName, std::string>;

// TESTDATA_DIR has to be defined as a string literal by the build, because it is joined to the
// path by literal concatenation.
constexpr char kAgentRoot[] =
    TESTDATA_DIR "/roots/agent";  // exe in /opt/agent/bin, Debian 12
constexpr char kNoExeRoot[] = TESTDATA_DIR "/roots/noexe";  // no /proc/self/exe

// The settings of the 32-bit Arm target over `root` and `env`; the MAC
// lookup counts its calls and fails when `mac` is empty.
struct Fixture {
  // Adds up over every Settings made by this fixture, so tests that expect an exact count build a
  // new Fixture for each case.
  int mac_calls = 0;
  Settings Make(std::map<std::string, std::string> env,
                const char* root = kAgentRoot,
                std::string mac = "A1B2C3D4E5F6") {
    // The file-opening and system-information hooks are left empty, so the Settings constructor
    // fills them with the defaults. Those defaults work over `root`, which is why the distribution
    // is detected from the fixture tree.
    Options o;
    o.env = EnvTable(std::move(env));
    o.root = base::Root(root);
    // Fixed names keep the expected paths the same whatever machine the tests are built for.
    o.hooks.osNameFunc = [] { return std::string("linux"); };
    o.hooks.archNameFunc = [] { return std::string("arm"); };
    // The lambda holds a pointer to this fixture, so the fixture must outlive the returned
    // Settings and stay at the same address. `mac` is copied, since the parameter is gone once
    // Make returns.
    o.macAddress = [this, mac]() -> base::Result<std::string> {
      ++mac_calls;
      if (mac.empty()) return base::Error::New("no default interface");
      return mac;
    };
    return Settings(std::move(o));
  }
};

// Follows the build's version constants, so expectations survive a version change; the literal
// format is pinned separately by UserAgentFormat.
std::string DefaultUserAgent() {
  return DefaultHTTPUserAgent(AgentVersion, AgentBuild);
}

TEST(LoadSettingsTest, DefaultsOnTheArmTarget) {
  Fixture f;
  Settings s = f.Make({});
  ASSERT_TRUE(s.LoadSettings());
  // The directories build on each other: the link target's directory /opt/agent/bin gives DirHome,
  // adding dist/bin/linux/arm gives DirDist, and adding debian-12/iperf3 to that gives DirIperf.
  const Registry want = {
      {SettingName::DirDist, "/opt/agent/bin/dist/bin/linux/arm"},
      {SettingName::DirHome, "/opt/agent/bin"},
      {SettingName::DirData, "/opt/agent/bin"},
      {SettingName::DirSupervisorHome, "/opt/agent/bin"},
      {SettingName::DirIperf,
       "/opt/agent/bin/dist/bin/linux/arm/debian-12/iperf3"},
      {SettingName::DirMtr, "/opt/agent/bin/dist/bin/linux/arm/debian-12/mtr"},
      {SettingName::Env, "PROD"},
      {SettingName::HTTPUserAgent, DefaultUserAgent()},
      {SettingName::AgentID, ""},
      {SettingName::Platform, ""},
      {SettingName::DownloadURL, "https://downloads.lumor.example"},
      {SettingName::SerialNumber, ""},
      {SettingName::WebTestDownloadTimeout, "7200"},
      {SettingName::WebTestDownloadURL,
       "https://downloads.lumor.example/chrome"},
      {SettingName::DistroFamily, "Debian-based"},
      {SettingName::LogfilesUpload, "false"},
  };
  // Comparing whole maps also proves that AgentID, Platform and SerialNumber are present with
  // empty values, which Get cannot tell from missing entries.
  EXPECT_EQ(s.registry(), want);
  // Platform is empty, so getSerialNumber returns before it reaches the lookup.
  EXPECT_EQ(f.mac_calls, 0);
  // Numbers that are not settings read as empty text.
  for (int n : {0, 1, 2, 12, 13, 21, -1})
    EXPECT_EQ(s.Get(static_cast<SettingName>(n)), "") << n;
}

TEST(LoadSettingsTest, UserAgentFormat) {
  EXPECT_EQ(DefaultHTTPUserAgent("0.0.0", "0"), "Lumor-Agent-v2/0.0.0-0");
  EXPECT_EQ(DefaultHTTPUserAgent("2.4.1", "abc123"),
            "Lumor-Agent-v2/2.4.1-abc123");
}

TEST(LoadSettingsTest, EnvironmentCases) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    Registry want;  // a subset of the registry
  };
  // Overrides reach only the defaults derived from them. LUMOR_HOME=/srv/lumor moves DirDist and
  // DirSupervisorHome, but DirData still comes from the executable's directory. A given value is
  // stored as it stands, while a path derived from it is normalised: not//clean/../path stays so
  // in DirDist, yet DirIperf becomes not/path/debian-12/iperf3. URLs are plainly concatenated,
  // hence the double slash before chrome.
  const Case cases[] = {
      {"empty values count as unset",
       {{"LUMOR_ENV", ""},
        {"LUMOR_HOME", ""},
        {"LUMOR_DIR_MTR", ""},
        {"LUMOR_LOGFILES_UPLOAD", ""}},
       {{SettingName::Env, "PROD"},
        {SettingName::DirHome, "/opt/agent/bin"},
        {SettingName::DirMtr,
         "/opt/agent/bin/dist/bin/linux/arm/debian-12/mtr"},
        {SettingName::LogfilesUpload, "false"}}},
      {"home without data",
       {{"LUMOR_HOME", "/srv/lumor"}},
       {{SettingName::DirHome, "/srv/lumor"},
        {SettingName::DirData, "/opt/agent/bin"},
        {SettingName::DirSupervisorHome, "/srv/lumor"},
        {SettingName::DirDist, "/srv/lumor/dist/bin/linux/arm"},
        {SettingName::DirIperf,
         "/srv/lumor/dist/bin/linux/arm/debian-12/iperf3"}}},
      {"dist moves iperf and mtr",
       {{"LUMOR_DIR_DIST", "/d"}},
       {{SettingName::DirDist, "/d"},
        {SettingName::DirIperf, "/d/debian-12/iperf3"},
        {SettingName::DirMtr, "/d/debian-12/mtr"}}},
      {"download URL moves the web-test URL",
       {{"LUMOR_DOWNLOAD_URL", "https://mirror.example/agent"}},
       {{SettingName::DownloadURL, "https://mirror.example/agent"},
        {SettingName::WebTestDownloadURL,
         "https://mirror.example/agent/chrome"}}},
      {"no slash is removed from the download URL",
       {{"LUMOR_DOWNLOAD_URL", "https://mirror.example/"}},
       {{SettingName::WebTestDownloadURL, "https://mirror.example//chrome"}}},
      {"web-test URL given",
       {{"LUMOR_DOWNLOAD_URL", "https://a.example"},
        {"LUMOR_WEBTEST_DOWNLOAD_URL", "https://b.example/c"}},
       {{SettingName::WebTestDownloadURL, "https://b.example/c"}}},
      {"values stored unchanged",
       {{"LUMOR_WEBTEST_DOWNLOAD_TIMEOUT", "ten"},
        {"AGENT_ID", " id 7 "},
        {"LUMOR_HTTP_USER_AGENT", "probe/1"},
        {"LUMOR_LOGFILES_UPLOAD", "TRUE"},
        {"LUMOR_DIR_DIST", "not//clean/../path"},
        {"LUMOR_SUPERVISOR_HOME", "relative"}},
       {{SettingName::WebTestDownloadTimeout, "ten"},
        {SettingName::AgentID, " id 7 "},
        {SettingName::HTTPUserAgent, "probe/1"},
        {SettingName::LogfilesUpload, "TRUE"},
        {SettingName::DirDist, "not//clean/../path"},
        {SettingName::DirIperf, "not/path/debian-12/iperf3"},
        {SettingName::DirSupervisorHome, "relative"}}},
      {"DEV", {{"LUMOR_ENV", "DEV"}}, {{SettingName::Env, "DEV"}}},
      {"TEST", {{"LUMOR_ENV", "TEST"}}, {{SettingName::Env, "TEST"}}},
      {"PROD", {{"LUMOR_ENV", "PROD"}}, {{SettingName::Env, "PROD"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Settings s = f.Make(c.env);
    base::Status st = s.LoadSettings();
    ASSERT_TRUE(st) << st.error().message();
    for (const auto& [name, value] : c.want) {
      EXPECT_EQ(s.Get(name), value) << static_cast<int>(name);
    }
    // A successful load stores all 16 settings whether a value came from the environment or a
    // default, so an override never changes the size.
    EXPECT_EQ(s.registry().size(), 16u);
  }
}

TEST(LoadSettingsTest, InvalidEnvironmentStopsAfterSerialNumber) {
  // The match is exact: other letter case, surrounding spaces and a trailing newline are all
  // refused.
  for (std::string bad :
       {"prod", "Prod", " PROD", "PROD ", "dev", "STAGING", "PROD\n"}) {
    SCOPED_TRACE(bad);
    Fixture f;
    // The BALENA platform makes the MAC lookup run, which shows that the serial number is stored
    // before the environment is checked.
    Settings s = f.Make({{"LUMOR_ENV", bad}, {"LUMOR_PLATFORM", "BALENA"}});
    base::Status st = s.LoadSettings();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "invalid environment: " + bad);
    // Everything up to the serial number is loaded, nothing after it.
    EXPECT_EQ(s.Get(SettingName::Env), bad);
    EXPECT_EQ(s.Get(SettingName::SerialNumber), "A1B2C3D4E5F6");
    EXPECT_EQ(f.mac_calls, 1);
    EXPECT_EQ(s.Get(SettingName::DirMtr),
              "/opt/agent/bin/dist/bin/linux/arm/debian-12/mtr");
    // Uses count because Get returns empty text for a missing entry as well as for an empty one.
    EXPECT_EQ(s.registry().count(SettingName::DistroFamily), 0u);
    EXPECT_EQ(s.registry().count(SettingName::HTTPUserAgent), 0u);
    EXPECT_EQ(s.registry().count(SettingName::LogfilesUpload), 0u);
    // Of the 16 settings, the three loaded after the check are missing, which leaves 13.
    EXPECT_EQ(s.registry().size(), 13u);
  }
}

TEST(LoadSettingsTest, SerialNumber) {
  struct Case {
    const char* platform;
    std::string mac;  // empty: the lookup fails
    std::string want;
    int calls;
  };
  // The call count separates the two ways to an empty serial number: a failed lookup counts one
  // call, while a platform that is not exactly BALENA counts none.
  const Case cases[] = {
      {"BALENA", "A1B2C3D4E5F6", "A1B2C3D4E5F6", 1},
      {"BALENA", "", "",
       1},  // a failed lookup leaves it empty and loading goes on
      {"balena", "A1B2C3D4E5F6", "", 0},
      {"Balena", "A1B2C3D4E5F6", "", 0},
      {"BALENA ", "A1B2C3D4E5F6", "", 0},
      {"", "A1B2C3D4E5F6", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("platform '") + c.platform + "' mac '" + c.mac +
                 "'");
    Fixture f;
    // LUMOR_SERIAL_NUMBER is set in every case to show that no environment variable can supply the
    // serial number.
    Settings s = f.Make(
        {{"LUMOR_PLATFORM", c.platform}, {"LUMOR_SERIAL_NUMBER", "ignored"}},
        kAgentRoot, c.mac);
    ASSERT_TRUE(s.LoadSettings());
    EXPECT_EQ(s.Get(SettingName::SerialNumber), c.want);
    EXPECT_EQ(f.mac_calls, c.calls);
  }
}

TEST(LoadSettingsTest, HomeDirectoryNotFound) {
  {
    // Both directories given: the executable's path is never needed.
    Fixture f;
    Settings s =
        f.Make({{"LUMOR_HOME", "/h"}, {"LUMOR_DATA", "/data"}}, kNoExeRoot);
    ASSERT_TRUE(s.LoadSettings());
    EXPECT_EQ(s.Get(SettingName::DirData), "/data");
    EXPECT_EQ(s.Get(SettingName::DirDist), "/h/dist/bin/linux/arm");
  }
  {
    Fixture f;
    // DirHome is taken from the environment and stored first; the default for DirData then needs
    // the executable's link and fails, so DirHome is the only entry left.
    Settings s = f.Make({{"LUMOR_HOME", "/h"}}, kNoExeRoot);
    base::Status st = s.LoadSettings();
    ASSERT_FALSE(st);
    EXPECT_TRUE(
        st.error().message().starts_with("unable to find home dir: readlink "))
        << st.error().message();
    // The errno must stay reachable through the "unable to find home dir" wrapping, not only
    // appear in the message text.
    EXPECT_TRUE(st.error().IsErrno(ENOENT));
    EXPECT_EQ(s.registry(), (Registry{{SettingName::DirHome, "/h"}}));
  }
  {
    Fixture f;
    Settings s = f.Make({}, kNoExeRoot);
    ASSERT_FALSE(s.LoadSettings());
    // With LUMOR_HOME unset the very first setting fails, and loadOrFail returns the error without
    // storing an entry.
    EXPECT_TRUE(s.registry().empty());
  }
}

TEST(LoadSettingsTest, ReplacedExecutableKeepsItsDirectory) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "proc/self");
  // The link may dangle, because readlink returns its text without following it. The " (deleted)"
  // ending is cut off first, then the last path element, which leaves /usr/lib/lumor.
  std::filesystem::create_symlink("/usr/lib/lumor/metricstest (deleted)",
                                  root.path() / "proc/self/exe");
  Fixture f;
  Settings s = f.Make({}, root.path().c_str());
  base::Result<std::string> home = s.defaultDirHome();
  ASSERT_TRUE(home) << home.error().message();
  EXPECT_EQ(*home, "/usr/lib/lumor");
}

TEST(GetEnvWithDefaultFuncTest, DefaultOnlyWhenNeeded) {
  Fixture f;
  Settings s = f.Make({{"SET", "value"}, {"EMPTY", ""}});
  int calls = 0;
  auto def = [&] {
    ++calls;
    return std::string("default");
  };
  EXPECT_EQ(s.getEnvWithDefaultFunc("SET", def), "value");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(s.getEnvWithDefaultFunc("EMPTY", def), "default");
  EXPECT_EQ(s.getEnvWithDefaultFunc("UNSET", def), "default");
  // Only the EMPTY and UNSET lookups ran the default; SET returned without calling it.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace lumor::settings
