#include "logging/stack_trace.h"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace lumor::logging {

std::string Demangle(const char* mangled) {
  if (mangled == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

namespace {

constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxBuildIdBytes = 64;

// "build ID " and the hex digits of the note (or "unknown"), for a static
// position-independent program " at 0x" and its load address, and a line
// feed; made once by PrepareStackTrace.
char g_build_id_line[sizeof "build ID  at 0x\n" + 2 * kMaxBuildIdBytes +
                     2 * sizeof(std::uintptr_t)];
std::atomic<bool> g_prepared{false};

// Finds the GNU build ID note among the executable's loaded segments (the
// first object dl_iterate_phdr reports) and writes its line; sets *dynamic
// when the executable has a program interpreter (is dynamically linked).
// A static program linked position-independent (-static-pie) is loaded at a
// random address and its frames carry no module offset: the line gives the
// load address, which subtracted from a frame's address gives the address
// in the file.
int ReadBuildId(dl_phdr_info* info, std::size_t, void* dynamic) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char* out = g_build_id_line;
  std::memcpy(out, "build ID ", 9);
  out += 9;
  for (int p = 0; p < info->dlpi_phnum; ++p) {
    if (info->dlpi_phdr[p].p_type == PT_INTERP)
      *static_cast<bool*>(dynamic) = true;
  }
  for (int p = 0; p < info->dlpi_phnum; ++p) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[p];
    if (ph.p_type != PT_NOTE) continue;
    const auto* note =
        reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    std::size_t at = 0;
    while (ph.p_memsz - at >= sizeof(ElfW(Nhdr))) {
      ElfW(Nhdr) h;
      std::memcpy(&h, note + at, sizeof h);
      at += sizeof h;
      const std::size_t name = (h.n_namesz + 3) & ~std::size_t{3};
      const std::size_t desc = (h.n_descsz + 3) & ~std::size_t{3};
      if (name > ph.p_memsz - at || desc > ph.p_memsz - at - name) break;
      if (h.n_type == NT_GNU_BUILD_ID && h.n_namesz == 4 &&
          std::memcmp(note + at, "GNU", 4) == 0 && h.n_descsz > 0 &&
          h.n_descsz <= kMaxBuildIdBytes) {
        for (std::size_t i = 0; i < h.n_descsz; ++i) {
          const unsigned char b = note[at + name + i];
          *out++ = kDigits[b >> 4];
          *out++ = kDigits[b & 0xf];
        }
        if (!*static_cast<bool*>(dynamic) && info->dlpi_addr != 0) {
          std::memcpy(out, " at 0x", 6);
          out += 6;
          const auto base = static_cast<std::uintptr_t>(info->dlpi_addr);
          int shift = static_cast<int>(sizeof base * 8) - 4;
          while (shift > 0 && ((base >> shift) & 0xf) == 0) shift -= 4;
          for (; shift >= 0; shift -= 4)
            *out++ = kDigits[(base >> shift) & 0xf];
        }
        *out = '\n';
        return 1;
      }
      at += name + desc;
    }
  }
  std::memcpy(out, "unknown\n", 8);
  return 1;  // only the executable
}

void WriteText(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, text, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    n -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void PrepareStackTrace() {
  static std::once_flag once;
  std::call_once(once, [] {
    bool dynamic = false;
    ::dl_iterate_phdr(ReadBuildId, &dynamic);
    // A dynamically linked program loads the unwinder (libgcc_s) on its
    // first backtrace: done here, not when the report is due. A static one
    // has it linked in; its first backtrace sorts the unwind tables of the
    // whole file, which a run that ends well should not pay for.
    if (dynamic) {
      void* pc;
      (void)::backtrace(&pc, 1);
    }
    g_prepared.store(true, std::memory_order_release);
  });
}

// Not inlined, so that its return address is its caller's frame.
[[gnu::noinline]] void WriteStackTrace(int fd, int skip) {
  if (!g_prepared.load(std::memory_order_acquire)) PrepareStackTrace();
  void* pcs[kMaxFrames];
  int n = ::backtrace(pcs, kMaxFrames);
  // Frame 0 is normally this function, but an interposed backtrace (the
  // sanitizers have one) adds frames of its own: start at the frame of the
  // caller, the one whose address is this call's return address.
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
#if defined(__arm__)
  caller &= ~std::uintptr_t{1};  // the Thumb bit, which the unwinder drops
#endif
  int first = 1;
  for (int i = 0; i < n && i < 5; ++i) {
    auto pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
#if defined(__arm__)
    pc &= ~std::uintptr_t{1};
#endif
    if (pc == caller) {
      first = i;
      break;
    }
  }
  first += skip > 0 ? skip : 0;
  if (first < n) ::backtrace_symbols_fd(pcs + first, n - first, fd);
  WriteText(fd, g_build_id_line, std::strlen(g_build_id_line));
}

}  // namespace lumor::logging
