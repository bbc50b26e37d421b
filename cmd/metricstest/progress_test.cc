#include "cmd/metricstest/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace lumor::metricstest {
namespace {

// A pseudo-terminal in raw mode (bytes pass unchanged) with `columns`
// columns; the test reads what the line draws from the master side.
class Pty {
 public:
  explicit Pty(unsigned short columns) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    winsize ws{};
    ws.ws_col = columns;
    ws.ws_row = 24;
    ::ioctl(slave_, TIOCSWINSZ, &ws);
  }
  ~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int terminal() const { return slave_; }

  // Everything written so far (waits at most 200 ms for the first bytes).
  std::string Drain() {
    std::string out;
    for (int wait_ms = 200;; wait_ms = 20) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

const std::string kErase = "\r\x1b[K";
const std::string kEllipsis = " \xe2\x80\xa6";

TEST(ProgressLineTest, DrawnAndErasedOnATerminal) {
  Pty pty(80);
  ASSERT_TRUE(pty.ok());
  ProgressLine line(pty.terminal());
  EXPECT_TRUE(line.active());
  line.Stage("snapshot 1/2");
  line.Step("pinging gateway 10.0.0.1");
  line.Stage("snapshot 2/2");
  line.Step("running iw dev wlan0 link");
  line.Clear();
  line.Clear();  // nothing shown any more: nothing written
  EXPECT_EQ(pty.Drain(),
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
  Pty pty(24);
  ASSERT_TRUE(pty.ok());
  ProgressLine line(pty.terminal());
  line.Step("\x1b]0;x\x07\xff");
  line.Step("looking up example.com via 10.213.7.1");
  EXPECT_EQ(pty.Drain(),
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
