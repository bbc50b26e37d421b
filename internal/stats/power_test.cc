#include "internal/stats/power.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pkg/slog/recording.h"
#include "tests/support/fake_runner.h"

namespace lumor::stats {
namespace {

namespace fs = std::filesystem;
using testsupport::Fails;
using testsupport::FakeRunner;
using testsupport::Ok;

// A root directory built for one test from a table of files, removed again
// when the test ends. A content of kDir makes a directory instead of a file
// (reading it then fails, as an unreadable attribute would).
constexpr const char* kDir = "<dir>";

class TempTree {
 public:
  explicit TempTree(std::map<std::string, std::string> files) {
    // Together with the process id this gives each tree its own directory, for example
    // "power_123_0" and then "power_123_1", so neither trees in one run nor test processes running
    // side by side collide.
    static int counter = 0;
    dir_ = fs::path(::testing::TempDir()) /
           ("power_" + std::to_string(::getpid()) + "_" +
            std::to_string(counter++));
    // A run that ended without cleaning up may have left a directory under the same process id;
    // its files would otherwise mix with this test's.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [rel, content] : files) {
      fs::path p = dir_ / rel;
      // Compares the text, not the pointer, so a fixture file cannot have exactly "<dir>" as its
      // content.
      if (content == kDir) {
        fs::create_directories(p);
        continue;
      }
      // The table lists files only, so their directories are made on the way; directories that
      // already exist are no error.
      fs::create_directories(p.parent_path());
      // The temporary stream is closed at the end of this statement, so the content is written out
      // before the test reads it. Streaming a std::string writes its full length, NUL bytes
      // included.
      std::ofstream(p, std::ios::binary) << content;
    }
  }
  ~TempTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Not copyable, because the destructor deletes the directory: when one copy went away, the other
  // would be left without its files.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

using Files = std::map<std::string, std::string>;

// Ends in a slash so that a case's relative path can be appended directly.
constexpr const char* kSupply = "sys/class/power_supply/";

class PowerTest : public ::testing::Test {
 protected:
  PowerCollector MakeCollector(const fs::path& root) {
    PowerDeps o;
    o.root = base::Root(root);
    o.run = honour_context ? runner.RunnerHonouringContext() : runner.Runner();
    return PowerCollector(std::move(o));
  }

  FakeRunner runner;  // every profile tool fails unless a test says otherwise
  // Whether the runner fails at once on an ended context, as the real one.
  bool honour_context = false;
  // Shared with the logger given to the Package, so the test can still read the records after the
  // call.
  std::shared_ptr<slog::RecordingHandler> recorder =
      std::make_shared<slog::RecordingHandler>();
};

TEST_F(PowerTest, SourceBatteryAndChargingDecisions) {
  struct Case {
    std::string name;
    std::map<std::string, std::string>
        files;              // relative to the power-supply class
    bool no_class = false;  // the class directory does not exist
    std::string source;
    double pct;
    bool charging;
  };
  const Case cases[] = {
      {"empty class directory", {{"", kDir}}, false, "ac", -1, false},
      {"no class directory", {}, true, "ac", -1, false},
      {"mains online, no battery",
       {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}},
       false,
       "ac",
       -1,
       false},
      {"mains offline, no battery",
       {{"AC/type", "Mains\n"}, {"AC/online", "0\n"}},
       false,
       "ac",
       -1,
       false},
      {"mains online, battery charging",
       {{"AC/type", "Mains\n"},
        {"AC/online", "1\n"},
        {"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "80\n"},
        {"BAT0/status", "Charging\n"}},
       false,
       "ac",
       80,
       true},
      {"mains online, battery discharging",
       {{"AC/type", "Mains\n"},
        {"AC/online", "1\n"},
        {"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "97\n"},
        {"BAT0/status", "Discharging\n"}},
       false,
       "battery",
       97,
       false},
      {"mains offline, battery discharging",
       {{"AC/type", "Mains\n"},
        {"AC/online", "0\n"},
        {"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "55\n"},
        {"BAT0/status", "Discharging\n"}},
       false,
       "battery",
       55,
       false},
      {"no mains, battery full",
       {{"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "100\n"},
        {"BAT0/status", "Full\n"}},
       false,
       "battery",
       100,
       false},
      {"no mains, battery not charging",
       {{"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "60\n"},
        {"BAT0/status", "Not charging\n"}},
       false,
       "battery",
       60,
       false},
      {"no mains, battery charging (no mains supply listed)",
       {{"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "20\n"},
        {"BAT0/status", "Charging\n"}},
       false,
       "battery",
       20,
       true},
      {"capacity missing",
       {{"BAT0/type", "Battery\n"}, {"BAT0/status", "Discharging\n"}},
       false,
       "battery",
       -1,
       false},
      {"capacity unreadable, status unreadable",
       {{"BAT0/type", "Battery\n"},
        {"BAT0/capacity", kDir},
        {"BAT0/status", kDir}},
       false,
       "battery",
       -1,
       false},
      {"capacity 0",
       {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "0\n"}},
       false,
       "battery",
       0,
       false},
      {"capacity with a fraction",
       {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "80.5\n"}},
       false,
       "battery",
       80.5,
       false},
      {"capacity not a number",
       {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "80%\n"}},
       false,
       "battery",
       -1,
       false},
      {"capacity nan",
       {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "nan\n"}},
       false,
       "battery",
       -1,
       false},
      {"capacity inf",
       {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "inf\n"}},
       false,
       "battery",
       -1,
       false},
      {"capacity binary",
       {{"BAT0/type", "Battery\n"},
        {"BAT0/capacity", std::string("\xff\xfe\x00\x01", 4)}},
       false,
       "battery",
       -1,
       false},
      {"mains online 2 is not online, no battery",
       {{"AC/type", "Mains\n"}, {"AC/online", "2\n"}},
       false,
       "ac",
       -1,
       false},
      {"mains online 2 with a charging battery",
       {{"AC/type", "Mains\n"},
        {"AC/online", "2\n"},
        {"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "40\n"},
        {"BAT0/status", "Charging\n"}},
       false,
       "battery",
       40,
       true},
      {"mains online padded with white space",
       {{"AC/type", " Mains \n"},
        {"AC/online", "\t1 \n"},
        {"BAT0/type", "Battery"},
        {"BAT0/status", "Charging"}},
       false,
       "ac",
       -1,
       true},
      {"mains online file unreadable",
       {{"AC/type", "Mains\n"},
        {"AC/online", kDir},
        {"BAT0/type", "Battery\n"}},
       false,
       "battery",
       -1,
       false},
      {"lower-case battery and USB are passed over",
       {{"hidpp_battery_0/type", "battery\n"},
        {"hidpp_battery_0/capacity", "30\n"},
        {"hidpp_battery_0/status", "Discharging\n"},
        {"ucsi-source-psy-USBC000:001/type", "USB\n"},
        {"ucsi-source-psy-USBC000:001/online", "1\n"}},
       false,
       "ac",
       -1,
       false},
      {"lower-case status is not Charging",
       {{"AC/type", "Mains\n"},
        {"AC/online", "1\n"},
        {"BAT0/type", "Battery\n"},
        {"BAT0/status", "charging\n"}},
       false,
       "ac",
       -1,
       false},
      {"unreadable type and a plain file entry are passed over",
       {{"AC/type", kDir}, {"AC/online", "1\n"}, {"stray", "Mains\n"}},
       false,
       "ac",
       -1,
       false},
      {"two batteries: the last in name order decides level and charging",
       {{"AC/type", "Mains\n"},
        {"AC/online", "1\n"},
        {"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "40\n"},
        {"BAT0/status", "Discharging\n"},
        {"BAT1/type", "Battery\n"},
        {"BAT1/capacity", "90\n"},
        {"BAT1/status", "Charging\n"}},
       false,
       "battery",
       90,
       true},
      {"byte order of names: BAT2 comes after BAT10",
       {{"BAT2/type", "Battery\n"},
        {"BAT2/capacity", "22\n"},
        {"BAT2/status", "Full\n"},
        {"BAT10/type", "Battery\n"},
        {"BAT10/capacity", "10\n"},
        {"BAT10/status", "Charging\n"}},
       false,
       "battery",
       22,
       false},
      {"a later battery without readable files changes nothing",
       {{"BAT0/type", "Battery\n"},
        {"BAT0/capacity", "70\n"},
        {"BAT0/status", "Charging\n"},
        {"BAT1/type", "Battery\n"}},
       false,
       "battery",
       70,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files;
    if (!c.no_class) {
      files["sys/class"] = kDir;
      for (const auto& [rel, content] : c.files) files[kSupply + rel] = content;
    }
    TempTree tree(files);
    PowerCollector p = MakeCollector(tree.dir());

    PowerInfo info = p.getPowerInfo(base::Context::Background());

    EXPECT_EQ(info.Source, c.source);
    EXPECT_EQ(info.BatteryPct, c.pct);
    EXPECT_EQ(info.IsCharging, c.charging);
    EXPECT_EQ(info.PowerProfile, "unknown");
  }
  EXPECT_TRUE(recorder->records().empty());
}

// The class path exists but is not a directory: the listing fails.
TEST_F(PowerTest, ClassPathIsAFile) {
  TempTree tree(Files{{"sys/class/power_supply", "Mains\n"}});
  PowerCollector p = MakeCollector(tree.dir());
  PowerInfo info = p.getPowerInfo(base::Context::Background());
  EXPECT_EQ(info.Source, "ac");
  EXPECT_EQ(info.BatteryPct, -1);
  EXPECT_FALSE(info.IsCharging);
}

// A laptop's tree as the kernel shows it, governor included.
TEST_F(PowerTest, LaptopFixture) {
  PowerCollector p = MakeCollector(fs::path(TESTDATA_DIR) / "power/laptop");
  PowerInfo info = p.getPowerInfo(base::Context::Background());
  EXPECT_EQ(info.Source, "ac");
  EXPECT_EQ(info.BatteryPct, 80);
  EXPECT_TRUE(info.IsCharging);
  EXPECT_EQ(info.PowerProfile, "powersave");
  EXPECT_EQ(runner.commands(), (std::vector<std::string>{"powerprofilesctl get",
                                                         "tuned-adm active"}));
}

TEST_F(PowerTest, ProfileChain) {
  const std::string kGovernor =
      "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
  const std::vector<std::string> kBoth = {"powerprofilesctl get",
                                          "tuned-adm active"};
  struct Case {
    std::string name;
    std::optional<utils::CmdResult> ppd, tuned;
    std::optional<std::string> governor;
    std::string want;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"powerprofilesctl answers",
       Ok("balanced\n"),
       Ok("Current active profile: x\n"),
       "schedutil\n",
       "balanced",
       {"powerprofilesctl get"}},
      {"powerprofilesctl prints only white space", Ok(" \n\t\n"),
       Ok("Current active profile: balanced\n"), "schedutil\n", "balanced",
       kBoth},
      {"tuned-adm: text after the first \": \", further lines included",
       Fails(),
       Ok("Current active profile: virtual-guest\nService tuned: running\n"),
       std::nullopt, "virtual-guest\nService tuned: running", kBoth},
      {"tuned-adm: \": \" at the very end gives the empty text", Fails(),
       Ok("Current active profile: "), "schedutil\n", "", kBoth},
      {"tuned-adm without \": \" falls through", Fails(),
       Ok("No current active profile.\n"), "ondemand\n", "ondemand", kBoth},
      {"both tools missing, governor", std::nullopt, std::nullopt,
       "schedutil\n", "schedutil", kBoth},
      {"a failed run's output is ignored", Fails("performance\n"),
       Fails("Current active profile: powersave\n"), "schedutil\n", "schedutil",
       kBoth},
      {"governor file empty", std::nullopt, std::nullopt, "\n", "", kBoth},
      {"no tool, no governor", std::nullopt, std::nullopt, std::nullopt,
       "unknown", kBoth},
      {"binary output is passed on as it is",
       Ok(std::string("\x01\xff\xfe"
                      "bal\x00"
                      "anced\n",
                      13)),
       std::nullopt,
       std::nullopt,
       std::string("\x01\xff\xfe"
                   "bal\x00"
                   "anced",
                   12),
       {"powerprofilesctl get"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner = FakeRunner();
    if (c.ppd) runner.Set("powerprofilesctl get", *c.ppd);
    if (c.tuned) runner.Set("tuned-adm active", *c.tuned);
    std::map<std::string, std::string> files = {{"sys", kDir}};
    if (c.governor) files[kGovernor] = *c.governor;
    TempTree tree(files);
    PowerCollector p = MakeCollector(tree.dir());

    EXPECT_EQ(p.getPowerProfile(base::Context::Background()), c.want);
    EXPECT_EQ(runner.commands(), c.commands);
    for (const auto& call : runner.calls())
      EXPECT_TRUE(call.env.empty()) << call.command;
  }
  EXPECT_TRUE(recorder->records().empty());
}

// A huge tool output gives a defined result: all of it, trimmed.
TEST_F(PowerTest, HugeProfileOutput) {
  std::string big(2 * 1024 * 1024, 'p');
  runner.Set("powerprofilesctl get", Ok("\n" + big + "\n"));
  TempTree tree(Files{{"sys", kDir}});
  PowerCollector p = MakeCollector(tree.dir());
  EXPECT_EQ(p.getPowerProfile(base::Context::Background()), big);
}

// The caller's context reaches the tools; once it has ended the governor
// decides.
TEST_F(PowerTest, ProfileUsesTheCallersContext) {
  TempTree tree(Files{{"sys/devices/system/cpu/cpu0/cpufreq/scaling_governor",
                       "performance\n"}});
  honour_context = true;
  PowerCollector p = MakeCollector(tree.dir());
  runner.Set("powerprofilesctl get", Ok("balanced\n"));
  base::ScopedContext ctx(base::Context::Background());
  ctx.Cancel();

  EXPECT_EQ(p.getPowerProfile(ctx), "performance");
  ASSERT_EQ(runner.calls().size(), 2u);
  for (const auto& call : runner.calls())
    EXPECT_TRUE(call.ctx_done) << call.command;
}

}  // namespace
}  // namespace lumor::stats
