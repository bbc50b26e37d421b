// The distribution readers over an /etc/os-release that is broken or not a
// file at all: each gives a defined answer at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "internal/settings/registry.h"
#include "internal/settings/sysinfo.h"
#include "internal/settings/testutil.h"

namespace lumor::settings {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

enum class Kind { kEmpty, kTruncated, kGarbage, kFifo, kEndless, kDir };

struct Answer {
  std::string family;
  std::string vendor;
};

// Both readers over a root whose os-release is made by `kind`; /usr/bin/dnf
// is there, so a family that falls back on the package managers is
// RedHat-based. Bounded: should a reader block on the FIFO, a writer
// releases it and the case fails.
Answer ReadOver(Kind kind) {
  TempDir root;
  const fs::path etc = root.path() / "etc", release = etc / "os-release";
  fs::create_directories(etc);
  fs::create_directories(root.path() / "usr/bin");
  std::ofstream(root.path() / "usr/bin/dnf").put('x');
  switch (kind) {
    case Kind::kEmpty:
      std::ofstream(release).flush();
      break;
    case Kind::kTruncated:
      std::ofstream(release) << "NAME=\"Debian GNU/Linux\"\nID=debi";
      break;
    case Kind::kGarbage: {
      const char garbage[] =
          "\x7f"
          "ELF\x00\xff\xfe\n\xc3\x28ID\x00=x\r";
      std::ofstream(release, std::ios::binary)
          << std::string(garbage, sizeof garbage - 1);
      break;
    }
    case Kind::kFifo:
      ::mkfifo(release.c_str(), 0600);
      break;
    case Kind::kEndless:
      fs::create_symlink("/dev/urandom", release);
      break;
    case Kind::kDir:
      fs::create_directory(release);
      break;
  }
  Options o;
  o.root = base::Root(root.path());
  Settings s(std::move(o));
  auto run = std::async(std::launch::async, [&] {
    return Answer{s.getDistroFamily(),
                  ReadSysInfo(base::Root(root.path())).vendor};
  });
  if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "reading os-release did not finish";
    // Two writers' worth: each reader that waits on the FIFO gets its end.
    for (int i = 0; i < 2; ++i) {
      int w = ::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    run.wait();
  }
  return run.get();
}

TEST(BadOsReleaseTest, DefinedAnswers) {
  struct Case {
    const char* name;
    Kind kind;
    Answer want;
  };
  const Case cases[] = {
      // Read, but it names no family: the package managers decide.
      {"empty", Kind::kEmpty, {"RedHat-based", ""}},
      {"truncated inside the ID line",
       Kind::kTruncated,
       {"RedHat-based", "debi"}},
      {"binary garbage", Kind::kGarbage, {"RedHat-based", ""}},
      {"directory", Kind::kDir, {"RedHat-based", ""}},
      // Not opened at all, as when the file is missing.
      {"FIFO without a writer", Kind::kFifo, {"Unknown", ""}},
      {"endless device", Kind::kEndless, {"Unknown", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer got = ReadOver(c.kind);
    EXPECT_EQ(got.family, c.want.family);
    EXPECT_EQ(got.vendor, c.want.vendor);
  }
}

}  // namespace
}  // namespace lumor::settings
