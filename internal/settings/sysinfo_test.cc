#include "internal/settings/sysinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace lumor::settings {
namespace {

TEST(SysInfoTest, Parse) {
  struct Case {
    const char* name;
    std::string_view os_release, centos_release;
    SysInfo want;
  };
  // The "centos stream wording" row gives no release because the pattern allows only "Linux "
  // between "CentOS " and "release"; the third wanted field of a row is the release.
  const Case cases[] = {
      {"debian",
       "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n",
       "",
       {"debian", "12", ""}},
      {"last lines win",
       "ID=a\nVERSION_ID=1\nID=b\nVERSION_ID=2\n",
       "",
       {"b", "2", ""}},
      {"every quote trimmed, case kept",
       "ID=\"\"UBUNTU\"\nVERSION_ID=\"\"24.04\"\"",
       "",
       {"UBUNTU", "24.04", ""}},
      {"single quotes stay", "ID='rocky'\n", "", {"'rocky'", "", ""}},
      {"ID_LIKE and VERSION are other keys",
       "ID_LIKE=debian\nVERSION=\"11 (bullseye)\"\n",
       "",
       {"", "", ""}},
      {"indented lines do not count", " ID=debian\n", "", {"", "", ""}},
      {"carriage returns dropped",
       "ID=centos\r\nVERSION_ID=\"8\"\r\n",
       "CentOS Linux release 8.4.2105\n",
       {"centos", "8", "8.4.2105"}},
      {"centos release",
       "ID=\"centos\"\nVERSION_ID=\"7\"\n",
       "CentOS release 7.9.2009 (Core)\n",
       {"centos", "7", "7.9.2009"}},
      {"centos stream wording",
       "ID=\"centos\"\n",
       "CentOS Stream release 9\n",
       {"centos", "", ""}},
      {"centos release not at the start",
       "ID=centos\n",
       "Welcome\nCentOS Linux release 8.4\n",
       {"centos", "", ""}},
      {"release only for centos",
       "ID=rocky\n",
       "CentOS Linux release 8.4.2105\n",
       {"rocky", "", ""}},
      {"empty", "", "", {"", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysInfo got = ParseSysInfo(c.os_release, c.centos_release);
    EXPECT_EQ(got.vendor, c.want.vendor);
    EXPECT_EQ(got.version, c.want.version);
    EXPECT_EQ(got.release, c.want.release);
  }
}

TEST(SysInfoTest, ReadUnderRoot) {
  SysInfo centos = ReadSysInfo(base::Root(TESTDATA_DIR "/distro/centos-arm64"));
  EXPECT_EQ(centos.vendor, "centos");
  EXPECT_EQ(centos.version, "8");
  EXPECT_EQ(centos.release, "8.4.2105");

  // Without a vendor the reader does not open the CentOS release file, so all three fields end up
  // empty.
  SysInfo none = ReadSysInfo(base::Root(TESTDATA_DIR "/distro/missing-apt"));
  EXPECT_EQ(none.vendor, "");
  EXPECT_EQ(none.version, "");
  EXPECT_EQ(none.release, "");
}

// An os-release at the cap is read; one byte more and it is not taken in.
TEST(SysInfoTest, OsReleaseSizeCap) {
  for (std::size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    testsupport::TempDir root;
    std::filesystem::create_directories(root.path() / "etc");
    std::string text = "ID=debian\nVERSION_ID=12\n";
    text.append(kMaxOsReleaseSize - text.size() + extra, '\n');
    std::ofstream(root.path() / "etc/os-release", std::ios::binary) << text;
    SysInfo got = ReadSysInfo(base::Root(root.path()));
    EXPECT_EQ(got.vendor, extra == 0 ? "debian" : "");
  }
}

}  // namespace
}  // namespace lumor::settings
