// The calling thread's stack as text, with demangled function names.
//
// Names come from the dynamic symbol table (dladdr), so executables are
// linked with -rdynamic (the logging library asks for it). Functions with
// internal linkage (static, anonymous namespace) and fully static builds
// show "??"; every frame also carries its module and the offset in it, which
// `addr2line -f -C -e <module> <offset>` turns into a name and a line.
#ifndef LUMOR_LOGGING_STACK_TRACE_H_
#define LUMOR_LOGGING_STACK_TRACE_H_

#include <string>

namespace lumor::logging {

// One line per frame, innermost first, each ending in a line feed:
//   #1  0x00005581c0a1b2c3 lumor::logging::RunTask(...)+0x4c
//   (/usr/bin/x+0x1b2c3)
// StackTrace's own frame is left out, and so are `skip` more frames.
std::string StackTrace(int skip = 0);

// The readable form of a C++ mangled name; the input itself when it is not
// one.
std::string Demangle(const char* mangled);

}  // namespace lumor::logging

#endif  // LUMOR_LOGGING_STACK_TRACE_H_
