// Test helper: runs a check inside a network namespace of its own.
//
// The body runs in a forked child that has called unshare(CLONE_NEWNET), so
// it sees only a loopback interface (down) and whatever the body creates; no
// route leads out of it, and the namespace disappears when the child exits.
#ifndef LUMOR_TESTS_SUPPORT_NETNS_TESTING_H_
#define LUMOR_TESTS_SUPPORT_NETNS_TESTING_H_

#include <functional>
#include <string>
#include <vector>

namespace lumor::testsupport {

// What the body reports: an empty text when every check held, otherwise one
// line per failed check. A text starting with kSkip means the namespace
// lacks something the check needs.
inline constexpr char kSkip[] = "SKIP: ";

struct NetnsOutcome {
  bool skipped = false;
  std::string failures;  // empty when all checks held (or skipped)
};

// Forks, enters a new network namespace in the child and runs `body` there.
// Skips when the namespace cannot be made (not root, no CAP_SYS_ADMIN). The
// child is bounded to `limit_s` seconds and always reaped.
NetnsOutcome RunInNewNetns(const std::function<std::string()>& body,
                           int limit_s = 60);

// Runs `ip` with `args` (inside the child's namespace); the empty text on
// success, else the command's output and error.
std::string Ip(const std::vector<std::string>& args);

}  // namespace lumor::testsupport

// For use inside a netns body that declares `std::string f;` and returns it.
#define NETNS_CHECK(cond, what)                                          \
  do {                                                                   \
    if (!(cond))                                                         \
      f += std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " + \
           #cond + ": " + (what) + "\n";                                 \
  } while (0)

// Runs `body` in a new namespace; skips the test when that is not possible,
// else expects every check of the body to have held.
#define EXPECT_IN_NEW_NETNS(...)                                      \
  do {                                                                \
    auto outcome_ = ::lumor::testsupport::RunInNewNetns(__VA_ARGS__); \
    if (outcome_.skipped) GTEST_SKIP() << outcome_.failures;          \
    EXPECT_EQ(outcome_.failures, "");                                 \
  } while (0)

#endif  // LUMOR_TESTS_SUPPORT_NETNS_TESTING_H_
