// The calling thread's stack, as the C library formats it.
//
// backtrace_symbols_fd writes one line per frame, innermost first: the
// module, the function and the offset from it where the module's dynamic
// symbol table names it (else the offset in the module), and the address:
//   /usr/lib/x86_64-linux-gnu/libc.so.6(+0x271ca)[0x7f3a5c0271ca]
//   ./metricstest(+0x1b2c3)[0x5581c0a1b2c3]
// A fully static program has no dynamic symbol table and no module names, so
// its frames show only their addresses ("[0x401b2c]"). The last line is the
// executable's build ID; with it, `addr2line -f -C -e <file> <address or
// offset>` names the frames from the unstripped file or the debug package
// that has that build ID.
#ifndef LUMOR_LOGGING_STACK_TRACE_H_
#define LUMOR_LOGGING_STACK_TRACE_H_

#include <string>

namespace lumor::logging {

// Loads what WriteStackTrace needs ahead of time: the build ID from the
// loaded program's note and, in a dynamically linked program, the unwinder
// (libgcc_s), which the C library loads on the first backtrace(). Called
// once at start-up; safe to call again. After it, WriteStackTrace is
// async-signal-safe.
void PrepareStackTrace();

// Writes the frames of the caller of WriteStackTrace and of its callers to
// `fd`, leaving out `skip` more of the innermost ones, then the line
// "build ID <hex>" ("build ID unknown" when the file carries none).
void WriteStackTrace(int fd, int skip = 0);

// The readable form of a C++ mangled name; the input itself when it is not
// one.
std::string Demangle(const char* mangled);

}  // namespace lumor::logging

#endif  // LUMOR_LOGGING_STACK_TRACE_H_
