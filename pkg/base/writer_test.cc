#include "pkg/base/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace lumor::base {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A pipe of one page whose writing end is non-blocking, as a parent can
// leave a shared pipe or terminal.
struct SmallPipe {
  int r = -1, w = -1;
  SmallPipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return;
    }
    r = p[0];
    w = p[1];
    ::fcntl(w, F_SETPIPE_SZ, 4096);
    ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK);
  }
  ~SmallPipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// SIGPIPE ignored while it lives, so a write to a pipe without a reader
// fails with EPIPE, as in the command.
struct IgnoreSigpipe {
  struct sigaction old {};
  IgnoreSigpipe() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &old, nullptr); }
};

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// A reader slower than the writer, reading for far longer in all than the
// stall limit, gets every byte: only a stretch without progress counts.
TEST(WriteAllTest, SlowReaderOfANonBlockingPipeGetsEverything) {
  SmallPipe p;
  // 256 reads 10 ms apart: 2.6 s at least, longer than the stall limit of
  // 2 s, with gaps of a few tens of milliseconds.
  const std::string data = Pattern(256 * 1024);
  std::string got;
  std::thread reader([&] {
    char buf[1024];
    for (;;) {
      ssize_t n = ::read(p.r, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  std::uint64_t written = 0;
  Status st = WriteAll(p.w, data, milliseconds(2000), &written);
  ::close(p.w);
  p.w = -1;
  reader.join();
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(got, data);
}

// A reader that takes nothing is given up on after the stall limit; what
// went in before is counted.
TEST(WriteAllTest, GivesUpOnAStreamThatTakesNothing) {
  SmallPipe p;
  const std::string data = Pattern(64 * 1024);
  std::uint64_t written = 0;
  auto start = Clock::now();
  Status st = WriteAll(p.w, data, milliseconds(200), &written);
  auto took = Clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsErrno(EAGAIN)) << st.error().message();
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(5000));
  std::string in_pipe(data.size(), '\0');
  ssize_t n = ::read(p.r, in_pipe.data(), in_pipe.size());
  ASSERT_GT(n, 0);
  EXPECT_EQ(written, static_cast<std::uint64_t>(n));
  EXPECT_EQ(in_pipe.substr(0, static_cast<std::size_t>(n)),
            data.substr(0, static_cast<std::size_t>(n)));
}

// A reader that goes away while the writer waits on the full pipe ends the
// wait at once with EPIPE, long before the stall limit.
TEST(WriteAllTest, ReaderGoneWhileWaitingIsEpipe) {
  IgnoreSigpipe ignore;
  SmallPipe p;
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    ::close(p.r);
    p.r = -1;
  });
  auto start = Clock::now();
  Status st = WriteAll(p.w, Pattern(64 * 1024), milliseconds(60000));
  auto took = Clock::now() - start;
  closer.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsErrno(EPIPE)) << st.error().message();
  EXPECT_LT(took, milliseconds(10000));
}

TEST(WriteAllTest, ClosedDescriptorFails) {
  SmallPipe p;
  int fd = p.w;
  ::close(p.w);
  p.w = -1;
  Status st = WriteAll(fd, "x");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().IsErrno(EBADF)) << st.error().message();
}

}  // namespace
}  // namespace lumor::base
