# How the command is linked.
#
# METRICSTEST_STATIC_RUNTIME=ON (the default and armhf presets, which the
# Debian packages are built from): the C++ run time, RE2 and c-ares are
# linked in, so the shipped program loads only the C library and GCC's
# unwinder: fewer libraries to map and far fewer symbols to relocate at
# start, and the package depends only on libc6 and libgcc-s1. The unwinder
# stays shared because the C library loads it to unwind through its own
# frames (cmake/packaging.cmake). The C library stays shared because the
# fatal-error report names the functions of its stack from the dynamic
# symbol table (-rdynamic, dladdr), which a fully static program has not.
#
# METRICSTEST_STATIC=ON (armhf-static, bench-static): one fully static file
# that needs no shared library on the device. The -static link itself is in
# cmd/metricstest/CMakeLists.txt; the name-service stand-ins it needs are
# added in cmake/packaging.cmake.
#
# Neither (the `dynamic` preset, for distributions; the sanitizer builds):
# everything shared. The tests are linked like the program, but always
# against the shared C library.
if(METRICSTEST_STATIC OR METRICSTEST_STATIC_RUNTIME)
  if(METRICSTEST_SANITIZE)
    message(FATAL_ERROR "METRICSTEST_STATIC(_RUNTIME) and METRICSTEST_SANITIZE do not go together")
  endif()
  # Library look-ups (pkg-config's RE2 and c-ares among them) take the
  # archives, never the shared objects.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()
# Where the file's size is the goal (MinSizeRel: the static armhf file),
# every function and datum gets its own section so the linker can drop what
# the program never calls. The other builds leave it out: it would change
# every object the tests share with the program, for no gain in speed.
if(METRICSTEST_STATIC AND CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

# find_library keeps in the cache what it found: a build tree switched
# between archives and shared objects looks pkg-config's libraries up again,
# else the switch links what it found before.
# (A tree from before this record was kept looks them up again too.)
set(_archives OFF)
if(METRICSTEST_STATIC OR METRICSTEST_STATIC_RUNTIME)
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
