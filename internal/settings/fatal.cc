#include "internal/settings/fatal.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "pkg/base/writer.h"

namespace lumor::settings {
namespace {

// "module(mangled+0x1c) [0xaddr]" -> "demangled+0x1c (module)"; other forms
// are kept as they are.
std::string FormatFrame(std::string_view sym) {
  std::size_t open = sym.find('(');
  std::size_t plus = sym.find('+', open == std::string_view::npos ? 0 : open);
  std::size_t close = sym.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos ||
      plus == std::string_view::npos || plus > close) {
    return std::string(sym);
  }
  std::string module(sym.substr(0, open));
  std::string mangled(sym.substr(open + 1, plus - open - 1));
  std::string offset(sym.substr(plus, close - plus));
  std::string name = mangled;
  if (!mangled.empty()) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
        &std::free);
    if (status == 0 && demangled) name = demangled.get();
  } else {
    name = "??";
  }
  return name + offset + " (" + module + ")";
}

}  // namespace

std::string CurrentStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> syms(
      ::backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    out += "  #" + std::to_string(i - 1) + " ";
    out += syms ? FormatFrame(syms.get()[i]) : std::string("?");
    out += '\n';
  }
  return out;
}

void FatalStartup(std::string_view message) {
  std::string report(message);
  report += "\n\nstack of the start-up thread:\n";
  report += CurrentStack();
  (void)base::WriteAll(STDERR_FILENO, report);
  std::_Exit(2);
}

}  // namespace lumor::settings
