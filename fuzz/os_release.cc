// The os-release readers over any bytes: the system-information parser, the
// distribution-family scan, the version comparison that the tool-directory
// choice makes with the version found, and that choice itself.
//
// The input is two texts split at 0x1e: /etc/os-release and
// /etc/centos-release. In the first, each of the first two 0x01 bytes
// stands for 65,000 "x", so that lines near the scan's 64 KiB line limit are
// reached.
//
// Properties: vendor and version are one line each with no quote at either
// end; a release is digits and dots, and only for CentOS; the family is one
// of the three names and does not depend on how the file arrives in reads
// (byte by byte, odd sizes, or as much as asked for); the version comparison
// is antisymmetric and gives -1, 0 or +1; the tool directory is one of the
// known ones.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/settings/registry.h"
#include "internal/settings/semver.h"
#include "internal/settings/sysinfo.h"

namespace {

using lumor::settings::FileReader;

// Serves `text` in reads of the sizes in `sizes`, in turn (0 stands for 1;
// none means as much as asked for).
class ChunkReader : public FileReader {
 public:
  ChunkReader(std::string text, std::vector<std::size_t> sizes)
      : text_(std::move(text)), sizes_(std::move(sizes)) {}
  lumor::base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t want = sizes_.empty() ? n : sizes_[turn_++ % sizes_.size()];
    want = std::min({std::max<std::size_t>(want, 1), n, text_.size() - at_});
    std::copy_n(text_.data() + at_, want, buf);
    at_ += want;
    return want;
  }

 private:
  std::string text_;
  std::vector<std::size_t> sizes_;
  std::size_t turn_ = 0;
  std::size_t at_ = 0;
};

std::string Expand(std::string_view text) {
  std::string out;
  int expanded = 0;
  for (char c : text) {
    if (c == '\x01' && expanded < 2) {
      out.append(65000, 'x');
      ++expanded;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

lumor::settings::Settings MakeSettings(const std::string& os_release,
                                       std::vector<std::size_t> sizes,
                                       const lumor::settings::SysInfo& info,
                                       std::string arch) {
  lumor::settings::Options o;
  // Nothing exists under this root: the package-manager fallback finds none.
  o.root = lumor::base::Root("/nonexistent-fuzz-root");
  o.hooks.osNameFunc = [] { return std::string("linux"); };
  o.hooks.archNameFunc = [arch] { return arch; };
  o.hooks.sysInfoFunc = [info] { return info; };
  o.hooks.openFileFunc = [os_release, sizes](const std::string&) {
    return lumor::base::Result<std::unique_ptr<FileReader>>(
        std::make_unique<ChunkReader>(os_release, sizes));
  };
  o.macAddress = [] { return lumor::base::Result<std::string>(""); };
  return lumor::settings::Settings(std::move(o));
}

void CheckField(std::string_view v) {
  FUZZ_CHECK(v.find('\n') == std::string_view::npos);
  if (!v.empty()) FUZZ_CHECK(v.front() != '"' && v.back() != '"');
}

void CheckCompare(std::string_view a, std::string_view b) {
  int ab = lumor::settings::CompareSemver(a, b);
  int ba = lumor::settings::CompareSemver(b, a);
  FUZZ_CHECK(ab >= -1 && ab <= 1);
  FUZZ_CHECK(ab == -ba);
  FUZZ_CHECK(lumor::settings::CompareSemver(a, a) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto [os_part, centos_release] =
      lumor::fuzz::SplitRecord(lumor::fuzz::AsText(data, size));
  const std::string os_release = Expand(os_part);

  const lumor::settings::SysInfo info =
      lumor::settings::ParseSysInfo(os_release, centos_release);
  CheckField(info.vendor);
  CheckField(info.version);
  if (!info.release.empty()) {
    FUZZ_CHECK(info.vendor == "centos");
    FUZZ_CHECK(info.release.find_first_not_of("0123456789.") ==
               std::string::npos);
  }

  CheckCompare(info.version, "40");
  CheckCompare(info.version, centos_release);

  // The read sizes come from the second text's bytes; for the long texts
  // they are scaled up, since the scan looks for a line feed in all it holds
  // after every read.
  const std::size_t scale = os_release.size() > 8192 ? 256 : 1;
  std::vector<std::size_t> sizes;
  for (char c : centos_release.substr(0, 16))
    sizes.push_back(static_cast<unsigned char>(c) * scale);
  const std::string whole =
      MakeSettings(os_release, {}, info, "amd64").getDistroFamily();
  static const std::set<std::string> kFamilies = {"Debian-based",
                                                  "RedHat-based", "Unknown"};
  FUZZ_CHECK(kFamilies.count(whole) == 1);
  FUZZ_CHECK(
      MakeSettings(os_release, {scale}, info, "amd64").getDistroFamily() ==
      whole);
  FUZZ_CHECK(MakeSettings(os_release, sizes, info, "amd64").getDistroFamily() ==
             whole);

  static const std::set<std::string> kMtrDirs = {
      "mtr",           "debian-10/mtr",    "debian-11/mtr",
      "debian-12/mtr", "ubuntu-21.04/mtr", "ubuntu-24.04/mtr",
      "centos-7/mtr",  "centos-8/mtr",     "centos-8.4/mtr",
      "fedora-40/mtr", "redhat-9/mtr",
  };
  for (const char* arch : {"amd64", "arm64", "arm"}) {
    std::string dir = MakeSettings(os_release, {}, info, arch).defaultDirMtr();
    FUZZ_CHECK_MSG(kMtrDirs.count(dir) == 1, dir);
  }
  return 0;
}
