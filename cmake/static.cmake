# Fully static command (METRICSTEST_STATIC=ON: the default and armhf presets,
# which the Debian packages are built from, and armhf-static): the shipped
# program needs no shared library on the device and pays nothing at start for
# the dynamic loader (symbol relocation, one mapping and its page faults per
# library). The -static link itself is in cmd/metricstest/CMakeLists.txt; the
# name-service stand-ins it needs are added in cmake/packaging.cmake. The
# tests stay dynamically linked against the C library; the `dynamic` preset
# links the command against the shared libraries, for distributions.
if(METRICSTEST_STATIC)
  if(METRICSTEST_SANITIZE)
    message(FATAL_ERROR "METRICSTEST_STATIC and METRICSTEST_SANITIZE do not go together")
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
# between static and dynamic linking looks pkg-config's libraries up again,
# else the switch links the shared objects it found before (or the archives).
# (A tree from before this record was kept looks them up again too.)
if(NOT DEFINED CACHE{METRICSTEST_STATIC_LOOKED_UP} OR
   NOT METRICSTEST_STATIC_LOOKED_UP STREQUAL "${METRICSTEST_STATIC}")
  get_cmake_property(_cached CACHE_VARIABLES)
  foreach(_var IN LISTS _cached)
    if(_var MATCHES "^pkgcfg_lib_")
      unset(${_var} CACHE)
    endif()
  endforeach()
endif()
set(METRICSTEST_STATIC_LOOKED_UP "${METRICSTEST_STATIC}" CACHE INTERNAL
    "METRICSTEST_STATIC when the libraries were last looked up")
