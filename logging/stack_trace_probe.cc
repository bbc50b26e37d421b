// Prints its own stack from a known chain of calls to standard output, for
// the stack-trace tests, which run it as built and stripped and name the
// frames with addr2line from the unstripped file (logging/CMakeLists.txt). It
// is linked as the command is (fully static in the default build), so with
// `unwind` it checks the unwinder of such a program instead: an exception
// thrown in a thread and caught there, one carried to the main thread and
// rethrown, and one thrown out of std::call_once (which runs under the C
// library's pthread_once), then the call made again. It prints "unwound"
// when every one arrived where it should.
#include <unistd.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "logging/stack_trace.h"
#include "pkg/base/writer.h"

namespace lumor::logging::probe {
namespace {

// Internal linkage: named by addr2line as well.
[[gnu::noinline]] std::string Inner(int depth) {
  if (depth > 0) return Inner(depth - 1) + "";
  WriteStackTrace(STDOUT_FILENO);
  return std::string(1, 'x');  // work after the call: no tail call hides it
}

[[gnu::noinline]] void Throw(const char* what) {
  throw std::runtime_error(what);
}

bool Unwind() {
  bool caught_in_thread = false;
  std::exception_ptr carried;
  std::thread t([&] {
    try {
      Throw("in the thread");
    } catch (const std::runtime_error& e) {
      caught_in_thread = std::string_view(e.what()) == "in the thread";
    }
    try {
      Throw("carried");
    } catch (...) {
      carried = std::current_exception();
    }
  });
  t.join();
  bool rethrown = false;
  try {
    if (carried) std::rethrow_exception(carried);
  } catch (const std::runtime_error& e) {
    rethrown = std::string_view(e.what()) == "carried";
  }
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's own pthread_once never runs a call again after one
  // that threw (the second waits for ever), so there is nothing to check in
  // that build (never a shipped one).
  bool out_of_once = true;
  int calls = 1;
#else
  std::once_flag once;
  bool out_of_once = false;
  try {
    std::call_once(once, [] { Throw("out of call_once"); });
  } catch (const std::runtime_error& e) {
    out_of_once = std::string_view(e.what()) == "out of call_once";
  }
  int calls = 0;
  std::call_once(once, [&] { ++calls; });  // an exceptional call runs again
#endif
  return caught_in_thread && rethrown && out_of_once && calls == 1;
}

}  // namespace

[[gnu::noinline]] std::string Outer(int depth) { return Inner(depth) + ""; }

}  // namespace lumor::logging::probe

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "unwind") {
    const std::string out =
        lumor::logging::probe::Unwind() ? "unwound\n" : "lost\n";
    return lumor::base::WriteAll(STDOUT_FILENO, out) ? 0 : 1;
  }
  return lumor::logging::probe::Outer(1) == "x" ? 0 : 1;
}
