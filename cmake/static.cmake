# How the command is linked.
#
# METRICSTEST_STATIC=ON (the default and armhf presets, which `make run` and
# the tests use; armhf-static, the static release files, the bench presets):
# one fully static file. Nothing is loaded or relocated at start, so it
# starts with less than half the page faults and CPU time of a dynamic one,
# and it needs no library on the device. Its one unwinder is GCC's static
# one (a shared libgcc_s beside a static copy would make two, and an
# exception thrown by the wrong one aborts inside the C library's
# pthread_once). The fatal-error report names functions from the file's own
# symbol table (logging/stack_trace.h), which needs no dynamic one. The
# -static link itself is in cmd/metricstest/CMakeLists.txt; the name-service
# stand-ins it needs are added in cmake/install.cmake.
#
# OFF (the `dynamic` preset and the Debian package, debian/rules; the
# sanitizer builds, which need the shared run time): everything shared. The
# tests are always linked against the shared C library; with
# METRICSTEST_STATIC they take RE2 and c-ares from the same archives as the
# program.
if(METRICSTEST_STATIC)
  if(METRICSTEST_SANITIZE)
    message(FATAL_ERROR "METRICSTEST_STATIC and METRICSTEST_SANITIZE do not go together")
  endif()
  # Library look-ups (pkg-config's RE2 and c-ares among them) take the
  # archives, never the shared objects.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
# Every file carries its build ID: the stack of a fatal error in a stripped
# file shows offsets, which the unstripped file with the same ID names.
add_link_options(LINKER:--build-id)

# A static file carries only what the program reaches: every function and
# datum gets its own section, so the linker drops what is never called. That
# makes the file smaller and, as the loaded pages are fewer and closer
# together, the program's page faults and resident memory too (the static
# armhf file's size, and the default build's start-up).
if(METRICSTEST_STATIC)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

# find_library keeps in the cache what it found: a build tree switched
# between archives and shared objects looks pkg-config's libraries up again,
# else the switch links what it found before.
# (A tree from before this record was kept looks them up again too.)
set(_archives OFF)
if(METRICSTEST_STATIC)
  set(_archives ON)
endif()
if(NOT DEFINED CACHE{METRICSTEST_ARCHIVES_LOOKED_UP} OR
   NOT METRICSTEST_ARCHIVES_LOOKED_UP STREQUAL "${_archives}")
  get_cmake_property(_cached CACHE_VARIABLES)
  foreach(_var IN LISTS _cached)
    if(_var MATCHES "^pkgcfg_lib_")
      unset(${_var} CACHE)
    endif()
  endforeach()
endif()
set(METRICSTEST_ARCHIVES_LOOKED_UP "${_archives}" CACHE INTERNAL
    "whether the libraries were last looked up as archives")
