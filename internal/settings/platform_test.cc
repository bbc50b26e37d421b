/*
 * Checks the platform detection in layers: the family read from os-release, the package managers
 * it falls back on, and the tool directories chosen from both. The family tests call
 * getDistroFamily and checkPackageManager straight on a Settings that was never loaded, since
 * these use its options alone. The directory tests replace the hooks to pose as another platform,
 * run LoadSettings and then read the results through Get. Files come from a fixture directory, a
 * temporary root or text served by the openFileFunc hook, so the distribution of the machine
 * running the tests does not decide the answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/settings/registry.h"
#include "internal/settings/sysinfo.h"
#include "internal/settings/testutil.h"

namespace lumor::settings {
namespace {

using testing::EnvTable;
using testing::OpenText;
using testing::TempDir;

// Sets the root and leaves the hooks as Options has them. The root covers both the os-release that
// is opened and the package-manager paths that are checked, so one directory describes a whole
// system.
Settings OverRoot(const std::filesystem::path& root) {
  Options o;
  o.root = base::Root(root);
  return Settings(std::move(o));
}

TEST(GetDistroFamilyTest, OsReleaseFixtures) {
  struct Case {
    const char* dir;  // under testdata/distro
    std::string_view want;
  };
  const Case cases[] = {
      {"ubuntu-id-first", "Debian-based"},
      {"ubuntu-id-like-first", "Debian-based"},
      // Only the first ID_LIKE= or ID= line counts.
      {"id-like-decides", "RedHat-based"},
      {"id-decides", "Debian-based"},
      {"rocky-quoted", "RedHat-based"},
      {"single-quoted", "Unknown"},  // 'rocky' is in no set; no package manager
      {"upper-case", "Debian-based"},
      {"crlf", "Debian-based"},
      // ID_LIKE=suse comes first: the ID="fedora" after it is never read,
      // and /usr/bin/apt decides.
      {"suse-like-apt", "Debian-based"},
      {"opensuse", "Unknown"},
      // No os-release: Unknown at once, /usr/bin/apt is not looked at.
      {"missing-apt", "Unknown"},
      {"no-id-yum", "RedHat-based"},
      {"centos-arm64", "RedHat-based"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // TESTDATA_DIR is joined to "/distro/" by the compiler, so the build has to define it as a
    // string literal.
    EXPECT_EQ(OverRoot(std::string(TESTDATA_DIR "/distro/") + c.dir)
                  .getDistroFamily(),
              c.want);
  }
}

// The check is a plain stat, which looks at no file type and follows links. A directory named apt
// therefore counts as much as a file, while a link counts only if its target exists.
TEST(CheckPackageManagerTest, KindsOfFiles) {
  enum Kind { kFile, kDir, kDanglingLink, kLinkToFile };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Kind>> entries;  // under usr/bin
    std::string_view want;
  };
  const Case cases[] = {
      {"none", {}, "Unknown"},
      {"apt", {{"apt", kFile}}, "Debian-based"},
      {"apt is a directory", {{"apt", kDir}}, "Debian-based"},
      {"apt link to a file", {{"apt", kLinkToFile}}, "Debian-based"},
      {"dangling apt link", {{"apt", kDanglingLink}}, "Unknown"},
      {"dangling apt link, dnf",
       {{"apt", kDanglingLink}, {"dnf", kFile}},
       "RedHat-based"},
      {"dnf", {{"dnf", kFile}}, "RedHat-based"},
      {"yum", {{"yum", kFile}}, "RedHat-based"},
      {"apt before dnf", {{"dnf", kFile}, {"apt", kFile}}, "Debian-based"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    std::filesystem::path bin = root.path() / "usr/bin";
    std::filesystem::create_directories(bin);
    // Target of the kLinkToFile entries. It is there in every case, including "none", and changes
    // no answer because its name is not one that checkPackageManager looks for.
    std::ofstream(bin / "real").put('x');
    // Entries are made in the order listed. "apt before dnf" lists dnf first, so its Debian-based
    // answer comes from the order of the checks and not from the order of creation.
    for (const auto& [name, kind] : c.entries) {
      switch (kind) {
        case kFile:
          std::ofstream(bin / name).put('x');
          break;
        case kDir:
          std::filesystem::create_directory(bin / name);
          break;
        case kDanglingLink:
          // A relative target is resolved from the directory that holds the link: "missing-target"
          // names nothing in usr/bin, so stat fails, while "real" below finds the file made above.
          std::filesystem::create_symlink("missing-target", bin / name);
          break;
        case kLinkToFile:
          std::filesystem::create_symlink("real", bin / name);
          break;
      }
    }
    EXPECT_EQ(OverRoot(root.path()).checkPackageManager(), c.want);
  }
}

// An empty result means that no family was recognised, and getDistroFamily then goes on to its
// later checks. It is not the same as "Unknown", which is a final answer.
TEST(CheckIDLikeTest, Table) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"debian", "Debian-based"},
      {"ubuntu debian", "Debian-based"},
      {"xlinuxmintx", "Debian-based"},  // substrings count
      {"rhel centos fedora", "RedHat-based"},
      {"redhat", "RedHat-based"},
      {"rhel ubuntu", "Debian-based"},  // the Debian test comes first
      {"suse opensuse", ""},
      {"arch", ""},
      {"DEBIAN", ""},  // callers pass lower case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkIDLike(c.in), c.want) << c.in;
  }
}

// getDistroFamily over an os-release text served by openFileFunc, on a root
// where `apt` says whether /usr/bin/apt exists.
std::string FamilyOf(std::optional<std::string> text, bool fail_at_end,
                     bool apt, int* open) {
  TempDir root;
  // Without `apt` not even usr/bin is made, so the checks for apt, dnf and yum all fail and a text
  // that names no family ends as Unknown.
  if (apt) {
    std::filesystem::create_directories(root.path() / "usr/bin");
    std::ofstream(root.path() / "usr/bin/apt").put('x');
  }
  Options o;
  o.root = base::Root(root.path());
  o.hooks.openFileFunc = OpenText(std::move(text), fail_at_end, open);
  return Settings(std::move(o)).getDistroFamily();
}

TEST(GetDistroFamilyTest, Reading) {
  // With "NAME=" in front this makes a line of 70005 bytes, over the limit of 65536. Reading stops
  // there, the ID=fedora after it is not seen, and with no package manager the answer is Unknown.
  const std::string long_line(70000, 'x');
  // Exactly the limit, so the line is still accepted and the ID line after it is reached.
  // ScanLines reads at most 4096 bytes at a time, so this line is also put together from at least
  // 16 reads.
  const std::string longest_line(65536, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool fail_at_end;
    bool apt;
    std::string_view want;
  };
  // The apt flag is chosen so that a lost ID line shows. In "last line without line feed" apt is
  // present, so missing ID=fedora would give Debian-based instead of RedHat-based. In "an empty
  // ID" the first ID= line ends the scan although its value is empty, so the ID=debian below it
  // has no effect.
  const Case cases[] = {
      {"open fails, apt present", std::nullopt, false, true, "Unknown"},
      {"no ID lines", "NAME=x\n", false, true, "Debian-based"},
      {"last line without line feed", "NAME=x\nID=fedora", false, true,
       "RedHat-based"},
      {"read error after the ID line", "ID=fedora\n", true, true,
       "RedHat-based"},
      {"read error ends the file there", "NAME=x\nID=fedora", true, false,
       "RedHat-based"},
      {"a line too long ends reading", "NAME=" + long_line + "\nID=fedora\n",
       false, false, "Unknown"},
      {"a line of 65536 bytes is read", longest_line + "\nID=fedora\n", false,
       false, "RedHat-based"},
      {"quotes trimmed, lower-cased", "ID=\"\"AlmaLinux\"\n", false, false,
       "RedHat-based"},
      {"ID_LIKE with no known family falls through",
       "ID_LIKE=arch\nID=debian\n", false, false, "Unknown"},
      {"ID not in a set falls through to apt", "ID=gentoo\n", false, true,
       "Debian-based"},
      {"an empty ID", "ID=\"\"\nID=debian\n", false, false, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int open = 0;
    EXPECT_EQ(FamilyOf(c.text, c.fail_at_end, c.apt, &open), c.want);
    EXPECT_EQ(open, 0) << "the file is closed on every way out";
  }
}

// `size` bytes of blank lines, counting what was read of them.
class BlankLines : public FileReader {
 public:
  BlankLines(std::size_t size, std::size_t* served)
      : left_(size), served_(served) {}
  // Once left_ is down to 0 this returns 0, which ScanLines takes as the end of the file. A reader
  // without the cap would thus still finish, but with the full size counted in *served_.
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::size_t k = std::min(n, left_);
    std::memset(buf, '\n', k);
    left_ -= k;
    *served_ += k;
    return k;
  }

 private:
  std::size_t left_;
  // Borrowed from the test. The count has to outlive the reader, because it is looked at after
  // getDistroFamily has destroyed the reader.
  std::size_t* served_;
};

// An os-release of 64 MiB of blank lines (no ID line) is read no further than
// kMaxOsReleaseSize, as if it ended there.
TEST(GetDistroFamilyTest, AHugeFileIsReadUpToTheCap) {
  std::size_t served = 0;
  Options o;
  o.hooks.openFileFunc =
      [&](const std::string&) -> base::Result<std::unique_ptr<FileReader>> {
    return std::unique_ptr<FileReader>(
        std::make_unique<BlankLines>(std::size_t{64} << 20, &served));
  };
  TempDir root;  // no package manager either
  o.root = base::Root(root.path());
  EXPECT_EQ(Settings(std::move(o)).getDistroFamily(), "Unknown");
  // Unknown is also the answer when the file cannot be opened, so this shows that the hook's
  // reader was really used.
  EXPECT_GT(served, 0u);
  // Each read asks for no more than what is left of the cap, so even the last one cannot go past
  // it.
  EXPECT_LE(served, kMaxOsReleaseSize);
}

// The directory defaults on a given platform, DirHome = /h.
struct Platform {
  Platform(std::string os, std::string arch,
           std::optional<std::string> os_release,
           std::string centos_release = "")
      : os(std::move(os)),
        arch(std::move(arch)),
        os_release(std::move(os_release)),
        centos_release(std::move(centos_release)) {}
  std::string os, arch;
  std::optional<std::string> os_release;  // absent: the file cannot be opened
  std::string centos_release;
};

// emplace keeps a key that is already there, so a caller's own LUMOR_HOME or LUMOR_DATA wins over
// these defaults.
Settings OnPlatform(const Platform& p, const std::filesystem::path& root,
                    std::map<std::string, std::string> env) {
  Options o;
  env.emplace("LUMOR_HOME", "/h");
  env.emplace("LUMOR_DATA", "/data");
  o.env = EnvTable(std::move(env));
  o.root = base::Root(root);
  o.hooks.osNameFunc = [os = p.os] { return os; };
  o.hooks.archNameFunc = [arch = p.arch] { return arch; };
  // The family and the vendor come from the same text through two hooks. When it is absent, the
  // open fails and the family is Unknown, while ParseSysInfo gets an empty text.
  o.hooks.openFileFunc = OpenText(p.os_release);
  o.hooks.sysInfoFunc = [p] {
    return ParseSysInfo(p.os_release.value_or(""), p.centos_release);
  };
  return Settings(std::move(o));
}

// ID is written before ID_LIKE, and getDistroFamily stops at the first of the two. The ID alone
// therefore decides the family here: linuxmint is found in the Debian set, whereas opensuse-leap
// is in neither set and its ID_LIKE is not consulted.
std::string OsRelease(std::string_view id, std::string_view version,
                      std::string_view id_like = "") {
  std::string s = "NAME=\"Some Linux\"\nID=" + std::string(id) + "\n";
  if (!id_like.empty()) s += "ID_LIKE=\"" + std::string(id_like) + "\"\n";
  s += "VERSION_ID=\"" + std::string(version) + "\"\n";
  return s;
}

TEST(DefaultDirMtrTest, Table) {
  struct Case {
    Platform platform;
    std::string_view want;  // the subdirectory of DirDist before "mtr"
  };
  // Versions of Fedora are compared as numbers: 100 is above 40 and takes fedora-40, although as
  // text "100" sorts before "40". "rawhide" ranks below 40 and gets redhat-9. On ppc64le even
  // Fedora 40 gets redhat-9, because the fedora-40 build is chosen for amd64 and arm64 alone.
  const Case cases[] = {
      // 32-bit: the vendor alone decides.
      {{"linux", "arm", OsRelease("debian", "12")}, "debian-12"},
      {{"linux", "arm", OsRelease("debian", "10")}, "debian-12"},
      {{"linux", "arm", OsRelease("ubuntu", "22.04", "debian")},
       "ubuntu-24.04"},
      {{"linux", "arm", OsRelease("raspbian", "11", "debian")}, "debian-10"},
      {{"linux", "arm", OsRelease("fedora", "40")}, "debian-10"},
      {{"linux", "arm", OsRelease("UBUNTU", "22.04")}, "debian-10"},
      {{"linux", "arm", std::nullopt}, "debian-10"},
      {{"linux", "386", OsRelease("ubuntu", "21.04")}, "ubuntu-24.04"},
      // Debian family.
      {{"linux", "amd64", OsRelease("ubuntu", "21.04", "debian")},
       "ubuntu-21.04"},
      {{"linux", "amd64", OsRelease("ubuntu", "22.04", "debian")},
       "ubuntu-24.04"},
      {{"linux", "arm64", OsRelease("ubuntu", "21.04")}, "ubuntu-21.04"},
      {{"linux", "amd64", OsRelease("debian", "11")}, "debian-12"},
      {{"linux", "arm64", OsRelease("debian", "11")}, "debian-11"},
      {{"linux", "amd64", OsRelease("debian", "10")}, "debian-10"},
      {{"linux", "arm64", OsRelease("debian", "10")}, "debian-10"},
      {{"linux", "arm64", OsRelease("debian", "11.0")}, "debian-12"},
      {{"linux", "amd64", OsRelease("linuxmint", "21.3", "ubuntu debian")},
       "debian-12"},
      {{"linux", "amd64", OsRelease("UBUNTU", "21.04")},
       "debian-12"},  // found lower-cased, vendor kept
      // Red Hat family.
      {{"linux", "amd64", OsRelease("centos", "7", "rhel fedora")}, "centos-7"},
      {{"linux", "amd64", OsRelease("centos", "8", "rhel fedora")}, "centos-8"},
      {{"linux", "arm64", OsRelease("centos", "7", "rhel fedora")}, "redhat-9"},
      {{"linux", "amd64", OsRelease("fedora", "39")}, "redhat-9"},
      {{"linux", "amd64", OsRelease("fedora", "40")}, "fedora-40"},
      {{"linux", "amd64", OsRelease("fedora", "41")}, "fedora-40"},
      {{"linux", "amd64", OsRelease("fedora", "100")}, "fedora-40"},
      {{"linux", "amd64", OsRelease("fedora", "rawhide")}, "redhat-9"},
      {{"linux", "arm64", OsRelease("fedora", "39")}, "redhat-9"},
      {{"linux", "arm64", OsRelease("fedora", "41")}, "fedora-40"},
      {{"linux", "arm64", OsRelease("centos", "8", "rhel fedora"),
        "CentOS Linux release 8.4.2105\n"},
       "centos-8.4"},
      {{"linux", "arm64", OsRelease("centos", "8", "rhel fedora"),
        "CentOS Linux release 8.5.2111\n"},
       "redhat-9"},
      {{"linux", "amd64", OsRelease("centos", "8", "rhel fedora"),
        "CentOS Linux release 8.4.2105\n"},
       "centos-8"},
      {{"linux", "arm64", OsRelease("rocky", "9.3", "rhel centos fedora")},
       "redhat-9"},
      {{"linux", "ppc64le", OsRelease("fedora", "40")}, "redhat-9"},
      // Unknown family: no subdirectory.
      {{"linux", "amd64", OsRelease("opensuse-leap", "15.5", "suse opensuse")},
       ""},
      {{"linux", "arm64", std::nullopt}, ""},
  };
  TempDir root;  // no package managers
  for (const Case& c : cases) {
    const Platform& p = c.platform;
    SCOPED_TRACE(p.os + "/" + p.arch + " " +
                 p.os_release.value_or("(no os-release)") + p.centos_release);
    // Setting LUMOR_DIR_DIST replaces the default that contains the system and architecture names,
    // so the expected paths differ only in the subdirectory.
    Settings s = OnPlatform(p, root.path(), {{"LUMOR_DIR_DIST", "/d"}});
    ASSERT_TRUE(s.LoadSettings());
    // An unknown family leaves the subdirectory empty, and joining "/d", "" and "mtr" must give
    // "/d/mtr" without a doubled slash.
    std::string want =
        c.want.empty() ? "/d/mtr" : "/d/" + std::string(c.want) + "/mtr";
    EXPECT_EQ(s.Get(SettingName::DirMtr), want);
    // On Linux the iperf3 directory is fixed, whatever the vendor, version or family.
    EXPECT_EQ(s.Get(SettingName::DirIperf), "/d/debian-12/iperf3");
  }
}

// LUMOR_DIR_DIST is not set here, so the defaults build on each other: DirHome gives DirDist,
// which gives the other two. Windows and Darwin on arm64 use the amd64 directory, but FreeBSD
// keeps arm64. Outside Linux no distribution subdirectory is added, even where the os-release text
// says Debian.
TEST(DefaultDirMtrTest, OtherOperatingSystems) {
  struct Case {
    Platform platform;
    std::string_view dist, iperf, mtr;
  };
  const Case cases[] = {
      {{"linux", "arm", OsRelease("debian", "12")},
       "/h/dist/bin/linux/arm",
       "/h/dist/bin/linux/arm/debian-12/iperf3",
       "/h/dist/bin/linux/arm/debian-12/mtr"},
      {{"linux", "arm64", OsRelease("debian", "11")},
       "/h/dist/bin/linux/arm64",
       "/h/dist/bin/linux/arm64/debian-12/iperf3",
       "/h/dist/bin/linux/arm64/debian-11/mtr"},
      {{"windows", "arm64", OsRelease("debian", "12")},
       "/h/dist/bin/windows/amd64",
       "/h/dist/bin/windows/amd64/iperf3",
       "/h/dist/bin/windows/amd64/mtr"},
      {{"darwin", "arm64", std::nullopt},
       "/h/dist/bin/darwin/amd64",
       "/h/dist/bin/darwin/amd64/iperf3",
       "/h/dist/bin/darwin/amd64/mtr"},
      {{"freebsd", "arm64", OsRelease("debian", "12")},
       "/h/dist/bin/freebsd/arm64",
       "/h/dist/bin/freebsd/arm64/iperf3",
       "/h/dist/bin/freebsd/arm64/mtr"},
  };
  TempDir root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform.os + "/" + c.platform.arch);
    Settings s = OnPlatform(c.platform, root.path(), {});
    ASSERT_TRUE(s.LoadSettings());
    EXPECT_EQ(s.Get(SettingName::DirDist), c.dist);
    EXPECT_EQ(s.Get(SettingName::DirIperf), c.iperf);
    EXPECT_EQ(s.Get(SettingName::DirMtr), c.mtr);
  }
}

TEST(DefaultDirMtrTest, CentOSOnArm64FromFixtureRoot) {
  // The build's own hooks over a fixture root: the reader finds the release
  // in /etc/centos-release.
  Options o;
  o.env = EnvTable({{"LUMOR_HOME", "/h"},
                    {"LUMOR_DATA", "/data"},
                    {"LUMOR_DIR_DIST", "/d"}});
  o.root = base::Root(TESTDATA_DIR "/distro/centos-arm64");
  // The centos-8.4 branch is taken only for arm64, so the architecture is set by hand and the test
  // gives the same result on an amd64 build.
  o.hooks.archNameFunc = [] { return std::string("arm64"); };
  Settings s(std::move(o));
  ASSERT_TRUE(s.LoadSettings());
  // This needs three facts to agree: the RedHat-based family, the vendor centos and a release
  // starting with "8.4". If the release were not found, the result would be redhat-9.
  EXPECT_EQ(s.Get(SettingName::DirMtr), "/d/centos-8.4/mtr");
  EXPECT_EQ(s.Get(SettingName::DistroFamily), "RedHat-based");
}

// The operating system is checked on every build, the architecture just on 32-bit ARM and x86-64.
// dirMtr compares these exact spellings, so another name for the same architecture would select a
// different directory.
TEST(BuildHooksTest, NamesOfThisBuild) {
  Hooks h = DefaultHooks(base::Root("/"));
  EXPECT_EQ(h.osNameFunc(), "linux");
#if defined(__arm__) && !defined(__aarch64__)
  EXPECT_EQ(h.archNameFunc(), "arm");
#elif defined(__x86_64__)
  EXPECT_EQ(h.archNameFunc(), "amd64");
#endif
}

}  // namespace
}  // namespace lumor::settings
