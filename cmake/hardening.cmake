# Hardening, as Debian's own packages are built (dpkg-buildflags' defaults):
# the stack protector on every function with a local array or address taken,
# the C library's checked string and memory functions (_FORTIFY_SOURCE=2),
# and relocations bound at start and then made read-only (relro, now).
#
# A fully static command is linked position-independent (-static-pie), so
# that its load address is random, where the toolchain's C library provides
# the start file for it (rcrt1.o: Debian's amd64 and arm64 C libraries do,
# the 32-bit Arm ones do not); elsewhere it stays a static executable at a
# fixed address. METRICSTEST_STATIC_LINK holds the link options chosen,
# METRICSTEST_STATIC_PIE whether they link position-independent.
#
# Not under the sanitizers or the fuzz build: they bring their own checks,
# and their unoptimised code cannot take _FORTIFY_SOURCE.
option(METRICSTEST_HARDEN "Build with the stack protector, _FORTIFY_SOURCE=2, relro and now (and -static-pie where it links)" OFF)
set(METRICSTEST_STATIC_LINK -static)
set(METRICSTEST_STATIC_PIE OFF)
if(METRICSTEST_HARDEN)
  if(NOT METRICSTEST_SANITIZE STREQUAL "" OR METRICSTEST_FUZZ)
    message(FATAL_ERROR "METRICSTEST_HARDEN goes with neither METRICSTEST_SANITIZE nor METRICSTEST_FUZZ")
  endif()
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
  # The start file of a static-pie program, where the linker flags (the
  # toolchain file's -B) and the compiler find it: a full path, or the bare
  # name when there is none.
  separate_arguments(_ldflags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_ldflags} -print-file-name=rcrt1.o
    OUTPUT_VARIABLE _rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(METRICSTEST_STATIC AND IS_ABSOLUTE "${_rcrt1}")
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("int main() { return 0; }" METRICSTEST_HAVE_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    # Debian's GCC compiles position-independent code by default, and
    # Debian's archives are built so: only the link differs.
    if(METRICSTEST_HAVE_STATIC_PIE)
      set(METRICSTEST_STATIC_LINK -static-pie)
      set(METRICSTEST_STATIC_PIE ON)
      # The start code relocates the program itself, word by word: in the
      # packed form (RELR) that table is a hundredth of the size (amd64:
      # 1 KB instead of 107 KB) and takes fewer instructions to apply.
      set(CMAKE_REQUIRED_FLAGS -fPIE)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie LINKER:-z,pack-relative-relocs)
      check_cxx_source_compiles("int main() { return 0; }" METRICSTEST_HAVE_PACKED_RELOCS)
      unset(CMAKE_REQUIRED_FLAGS)
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(METRICSTEST_HAVE_PACKED_RELOCS)
        list(APPEND METRICSTEST_STATIC_LINK LINKER:-z,pack-relative-relocs)
      endif()
    endif()
  endif()
endif()
