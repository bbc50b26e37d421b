// The calling thread's stack as text, with demangled function names.
//
// Names come from the executable's own symbol table (.symtab, read from
// /proc/self/exe), so they work in a fully static program and name functions
// with internal linkage too; frames in shared libraries show "??". A
// stripped file has no symbol table: then every frame shows "??", and its
// offset in the file together with the build ID on the last line lets
// `addr2line -f -C -e <the unstripped file> <offset>` name it.
//
// It reads the file anew on every call: it is meant for the report of a
// fatal error, where being simple and bounded matters more than speed.
#ifndef LUMOR_LOGGING_STACK_TRACE_H_
#define LUMOR_LOGGING_STACK_TRACE_H_

#include <string>

namespace lumor::logging {

// One line per frame, innermost first, then the executable's build ID, each
// line ending in a line feed (the first frame is shown here on two lines):
//   #0  0x00005581c0a1b2c3 lumor::logging::RunTask(...)+0x4c
//   (/usr/bin/x+0x1b2c2)
//   #1  0x00007f3a5c0a1b2c ?? (/lib/x86_64-linux-gnu/libc.so.6+0x271c9)
//   build ID 1f0c...
// The offset after the function's name runs from its start to the return
// address; the one after the file is the call's address as the file gives
// it. StackTrace's own frame is left out, and so are `skip` more frames.
std::string StackTrace(int skip = 0);

// The readable form of a C++ mangled name; the input itself when it is not
// one.
std::string Demangle(const char* mangled);

}  // namespace lumor::logging

#endif  // LUMOR_LOGGING_STACK_TRACE_H_
