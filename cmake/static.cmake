# Fully static build (METRICSTEST_STATIC=ON, preset armhf-static): one file
# that needs no shared library on the device. The -static link itself is in
# cmd/metricstest/CMakeLists.txt.
if(METRICSTEST_STATIC)
  # Library look-ups (pkg-config's RE2 and c-ares among them) take the
  # archives, never the shared objects.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  # Every function and datum gets its own section so the linker can drop what
  # the program never calls, which keeps the static file small.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()
