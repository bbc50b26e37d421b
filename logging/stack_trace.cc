#include "logging/stack_trace.h"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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
// Bounds on what is read from the executable: it is this program's own file,
// but a damaged file must not make the report of an error allocate or loop
// without end.
constexpr std::size_t kMaxSections = 4096;
constexpr std::size_t kMaxSymbols = std::size_t{1} << 22;
constexpr std::size_t kMaxName = 1024;
constexpr std::size_t kSymbolsPerRead = 256;

// Where a frame lies: in a loaded object, at an offset from its load bias
// (for the executable, the address its own file gives the instruction).
struct Frame {
  std::uintptr_t pc = 0;
  const char* object = nullptr;  // null: in no object this process knows
  bool in_program = false;
  std::uintptr_t offset = 0;  // of the call (pc - 1) from the object's bias
  std::uintptr_t symbol = 0;  // start of the enclosing function, file address
  ElfW(Word) name = 0;        // its name in the string table; 0: not found
  bool named = false;
};

struct Program {
  std::string build_id;  // hex; empty when the file carries none
};

struct Search {
  Frame* frames;
  int count;
  Program* program;
  bool first = true;
};

std::string Hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[p[i] >> 4]);
    s.push_back(kDigits[p[i] & 0xf]);
  }
  return s;
}

// The GNU build ID from a loaded note segment.
std::string BuildId(const unsigned char* p, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    std::memcpy(&note, p + at, sizeof note);
    at += sizeof note;
    std::size_t name = (note.n_namesz + 3) & ~std::size_t{3};
    std::size_t desc = (note.n_descsz + 3) & ~std::size_t{3};
    if (name > size - at || desc > size - at - name) break;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
        std::memcmp(p + at, "GNU", 4) == 0 && note.n_descsz <= 64) {
      return Hex(p + at + name, note.n_descsz);
    }
    at += name + desc;
  }
  return {};
}

// The first object reported is the executable.
int LocateFrames(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  bool program = search->first;
  search->first = false;
  for (int p = 0; p < info->dlpi_phnum; ++p) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[p];
    if (program && ph.p_type == PT_NOTE && search->program->build_id.empty()) {
      search->program->build_id = BuildId(
          reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr),
          ph.p_memsz);
    }
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    for (int i = 0; i < search->count; ++i) {
      Frame& f = search->frames[i];
      std::uintptr_t at = f.pc - 1;
      if (f.object == nullptr && at >= start && at - start < ph.p_memsz) {
        f.object = program ? "" : info->dlpi_name;
        f.in_program = program;
        f.offset = at - info->dlpi_addr;
      }
    }
  }
  return 0;
}

bool ReadAt(int fd, void* buf, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Where the executable's symbol table and its names lie in the file.
struct Symbols {
  std::uint64_t offset = 0, count = 0;      // .symtab
  std::uint64_t names = 0, names_size = 0;  // its string table
};

bool FindSymbolTable(int fd, std::uint64_t file_size, Symbols& out) {
  ElfW(Ehdr) eh;
  if (!ReadAt(fd, &eh, sizeof eh, 0)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return false;
    // The running program's own file has the running program's word size.
#if __SIZEOF_POINTER__ == 8
  if (eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
#else
  if (eh.e_ident[EI_CLASS] != ELFCLASS32) return false;
#endif
  if (eh.e_shentsize != sizeof(ElfW(Shdr)) || eh.e_shnum == 0 ||
      eh.e_shnum > kMaxSections || eh.e_shoff > file_size ||
      eh.e_shnum * sizeof(ElfW(Shdr)) > file_size - eh.e_shoff) {
    return false;
  }
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    ElfW(Shdr) sh;
    if (!ReadAt(fd, &sh, sizeof sh, eh.e_shoff + i * sizeof sh)) return false;
    if (sh.sh_type != SHT_SYMTAB) continue;
    if (sh.sh_entsize != sizeof(ElfW(Sym)) || sh.sh_offset > file_size ||
        sh.sh_size > file_size - sh.sh_offset || sh.sh_link == 0 ||
        sh.sh_link >= eh.e_shnum) {
      return false;
    }
    ElfW(Shdr) str;
    if (!ReadAt(fd, &str, sizeof str,
                eh.e_shoff + std::uint64_t{sh.sh_link} * sizeof str) ||
        str.sh_type != SHT_STRTAB || str.sh_offset > file_size ||
        str.sh_size > file_size - str.sh_offset) {
      return false;
    }
    out.offset = sh.sh_offset;
    out.count = sh.sh_size / sizeof(ElfW(Sym));
    if (out.count > kMaxSymbols) out.count = kMaxSymbols;
    out.names = str.sh_offset;
    out.names_size = str.sh_size;
    return true;
  }
  return false;
}

// One pass over the symbol table: the function enclosing each of the
// program's frames.
void NameFrames(int fd, const Symbols& table, Frame* frames, int count) {
  ElfW(Sym) batch[kSymbolsPerRead];
  for (std::uint64_t first = 0; first < table.count; first += kSymbolsPerRead) {
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(kSymbolsPerRead, table.count - first));
    if (!ReadAt(fd, batch, n * sizeof(ElfW(Sym)),
                table.offset + first * sizeof(ElfW(Sym)))) {
      return;
    }
    for (std::size_t s = 0; s < n; ++s) {
      const ElfW(Sym)& sym = batch[s];
      int type = sym.st_info & 0xf;  // ELF32_ST_TYPE and ELF64_ST_TYPE alike
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_size == 0 ||
          sym.st_shndx == SHN_UNDEF || sym.st_name == 0 ||
          sym.st_name >= table.names_size) {
        continue;
      }
      std::uintptr_t start = sym.st_value;
#if defined(__arm__)
      start &= ~std::uintptr_t{1};  // the Thumb bit
#endif
      for (int i = 0; i < count; ++i) {
        Frame& f = frames[i];
        if (f.in_program && !f.named && f.offset >= start &&
            f.offset - start < sym.st_size) {
          f.named = true;
          f.symbol = start;
          f.name = sym.st_name;
        }
      }
    }
  }
}

std::string NameAt(int fd, const Symbols& table, ElfW(Word) at) {
  char buf[kMaxName + 1];
  std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(kMaxName, table.names_size - at));
  if (!ReadAt(fd, buf, n, table.names + at)) return {};
  buf[n] = '\0';  // a name longer than the cap is cut
  return Demangle(buf);
}

}  // namespace

// Not inlined, so that frame 0 is always this function.
[[gnu::noinline]] std::string StackTrace(int skip) {
  void* pcs[kMaxFrames];
  int n = ::backtrace(pcs, kMaxFrames);
  if (n < 0) n = 0;
  Frame frames[kMaxFrames];
  for (int i = 0; i < n; ++i) {
    frames[i].pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
  }
  Program program;
  Search search{frames, n, &program};
  ::dl_iterate_phdr(LocateFrames, &search);

  // Names come from the executable's own symbol table (.symtab), which a
  // stripped file has not; then every frame still shows its offset in the
  // file, and the build ID tells which unstripped file maps them.
  Symbols table;
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      FindSymbolTable(fd, static_cast<std::uint64_t>(st.st_size), table)) {
    NameFrames(fd, table, frames, n);
  }
  char exe[4096];
  ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[len > 0 ? len : 0] = '\0';

  // Frame 0 is normally this function, but an interposed backtrace (the
  // sanitizers have one) adds frames of its own: start at the frame of the
  // caller, the one whose address is this call's return address (found
  // without names, so in a stripped file too).
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
#if defined(__arm__)
  caller &= ~std::uintptr_t{1};  // the Thumb bit, which the unwinder drops
#endif
  int first = 1;
  for (int i = 0; i < n && i < 5; ++i) {
    std::uintptr_t pc = frames[i].pc;
#if defined(__arm__)
    pc &= ~std::uintptr_t{1};
#endif
    if (pc == caller) {
      first = i;
      break;
    }
  }

  std::string out;
  char line[64];
  for (int i = first + (skip > 0 ? skip : 0), shown = 0; i < n; ++i, ++shown) {
    const Frame& f = frames[i];
    std::snprintf(line, sizeof line, "#%-2d 0x%0*jx ", shown,
                  static_cast<int>(2 * sizeof(void*)),
                  static_cast<std::uintmax_t>(f.pc));
    out.append(line);
    std::string name = f.named ? NameAt(fd, table, f.name) : std::string();
    if (!name.empty()) {
      out.append(name);
      // From the function's start to the return address.
      std::snprintf(line, sizeof line, "+0x%jx",
                    static_cast<std::uintmax_t>(f.offset + 1 - f.symbol));
      out.append(line);
    } else {
      out.append("??");
    }
    if (f.object != nullptr) {
      out.append(" (").append(f.in_program ? exe : f.object);
      std::snprintf(line, sizeof line, "+0x%jx)",
                    static_cast<std::uintmax_t>(f.offset));
      out.append(line);
    }
    out.push_back('\n');
  }
  if (fd >= 0) ::close(fd);
  out.append("build ID ")
      .append(program.build_id.empty() ? "unknown" : program.build_id)
      .push_back('\n');
  return out;
}

}  // namespace lumor::logging
