#include "logging/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace lumor::logging {

std::string Demangle(const char* mangled) {
  if (mangled == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

// Not inlined, so that frame 0 is always this function.
[[gnu::noinline]] std::string StackTrace(int skip) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // Frame 0 is normally this function, but an interposed backtrace (the
  // sanitizers have one) adds frames of its own: start after the frame that
  // lies in this function when it can be found.
  int first = 1;
  for (int i = 0; i < n && i < 4; ++i) {
    Dl_info info{};
    auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
    if (::dladdr(reinterpret_cast<void*>(pc - 1), &info) != 0 &&
        info.dli_saddr == reinterpret_cast<void*>(&StackTrace)) {
      first = i + 1;
      break;
    }
  }
  std::string out;
  char line[64];
  for (int i = first + (skip > 0 ? skip : 0), shown = 0; i < n; ++i, ++shown) {
    auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
    // A return address points just past its call, possibly into the next
    // function when the call was the last instruction (a noreturn callee):
    // look the call itself up.
    std::uintptr_t at = pc - 1;
    Dl_info info{};
    bool found = ::dladdr(reinterpret_cast<void*>(at), &info) != 0;
    std::snprintf(line, sizeof line, "#%-2d 0x%0*jx ", shown,
                  static_cast<int>(2 * sizeof(void*)),
                  static_cast<std::uintmax_t>(pc));
    out.append(line);
    if (found && info.dli_sname != nullptr) {
      out.append(Demangle(info.dli_sname));
      std::snprintf(line, sizeof line, "+0x%jx",
                    static_cast<std::uintmax_t>(
                        pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
      out.append(line);
    } else {
      out.append("??");
    }
    if (found && info.dli_fname != nullptr) {
      out.append(" (").append(info.dli_fname);
      std::snprintf(line, sizeof line, "+0x%jx)",
                    static_cast<std::uintmax_t>(
                        at - reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
      out.append(line);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace lumor::logging
