# Fully static build (METRICSTEST_STATIC=ON, preset armhf-static): one file
# that needs no shared library on the device. Every function and datum gets
# its own section so the linker can drop what the program never calls, which
# keeps the static file small. The -static link itself is in
# cmd/metricstest/CMakeLists.txt.
if(METRICSTEST_STATIC)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()
