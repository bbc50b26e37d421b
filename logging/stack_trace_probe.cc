// Prints its own stack from a known chain of calls, for the stack-trace
// tests, which run it as built and stripped (logging/CMakeLists.txt).
#include <unistd.h>

#include <string>

#include "logging/stack_trace.h"
#include "pkg/base/writer.h"

namespace lumor::logging::probe {
namespace {

// Internal linkage: named from the symbol table as well.
[[gnu::noinline]] std::string Inner(int depth) {
  if (depth > 0) return Inner(depth - 1) + "";
  std::string s = StackTrace();
  return s + "";  // work after the call: no tail call hides this frame
}

}  // namespace

[[gnu::noinline]] std::string Outer(int depth) { return Inner(depth) + ""; }

}  // namespace lumor::logging::probe

int main() {
  std::string trace = lumor::logging::probe::Outer(1);
  return lumor::base::WriteAll(STDOUT_FILENO, trace) ? 0 : 1;
}
