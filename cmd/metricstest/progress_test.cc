#include "cmd/metricstest/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "tests/support/run_binary.h"

namespace lumor::metricstest {
namespace {

// Everything written to the terminal of `pty` so far (waits at most 200 ms
// for the first bytes).
std::string Drain(const testsupport::Pty& pty) {
  std::string out;
  for (int wait_ms = 200;; wait_ms = 20) {
    pollfd p{pty.master.get(), POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(pty.master.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

const std::string kErase = "\r\x1b[K";
const std::string kEllipsis = " \xe2\x80\xa6";

TEST(ProgressLineTest, DrawnAndErasedOnATerminal) {
  auto pty = testsupport::OpenPty(80);
  if (!pty) {
    GTEST_SKIP() << "no terminal can be opened here: " << pty.error().message();
  }
  ProgressLine line(pty->terminal.get());
  EXPECT_TRUE(line.active());
  line.Stage("snapshot 1/2");
  line.Step("pinging gateway 10.0.0.1");
  line.Stage("snapshot 2/2");
  line.Step("running iw dev wlan0 link");
  line.Clear();
  line.Clear();  // nothing shown any more: nothing written
  EXPECT_EQ(Drain(*pty),
            kErase + "snapshot 1/2" + kEllipsis + "\r" +  //
                kErase + "snapshot 1/2: pinging gateway 10.0.0.1" + kEllipsis +
                "\r" +                                        //
                kErase + "snapshot 2/2" + kEllipsis + "\r" +  //
                kErase + "snapshot 2/2: running iw dev wlan0 link" + kEllipsis +
                "\r" +  //
                kErase);
}

// A step names an interface or a resolver from the machine: it is shown as
// the table shows texts, and cut to the terminal's width less one column so
// that it never wraps onto a line the erase would not reach.
TEST(ProgressLineTest, HostileAndLongStepsStayOnOneVisibleLine) {
  auto pty = testsupport::OpenPty(24);
  if (!pty) {
    GTEST_SKIP() << "no terminal can be opened here: " << pty.error().message();
  }
  ProgressLine line(pty->terminal.get());
  line.Step("\x1b]0;x\x07\xff");
  line.Step("looking up example.com via 10.213.7.1");
  EXPECT_EQ(Drain(*pty),
            kErase + "\\x1b]0;x\\x07\xef\xbf\xbd" + kEllipsis + "\r" +  //
                kErase + "looking up example.co" + kEllipsis + "\r");
}

TEST(ProgressLineTest, NothingOnAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  {
    ProgressLine line(fds[1]);
    EXPECT_FALSE(line.active());
    line.Stage("snapshot 1/2");
    line.Step("pinging gateway 10.0.0.1");
    line.Clear();
  }
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), -1);  // empty: EAGAIN
  EXPECT_EQ(errno, EAGAIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace lumor::metricstest
