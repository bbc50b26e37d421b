/*
 * Runs ParseSysInfo over inline texts in a table, then ReadSysInfo over two fixture trees that
 * take the place of the file system root. The table fixes the parser's rules: which line counts,
 * what is trimmed and when the release is filled. The second test covers the path from files to
 * fields, with and without a result.
 */
#include "internal/settings/sysinfo.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumor::settings
