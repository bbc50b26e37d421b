# Shared by the Arm toolchain files (set _triplet first, and _libc_root to
# the folder the C library is unpacked in, empty for /): the C library is
# Debian's libc6-dev:<arch>, which follows bookworm's updates as
# libc6:<arch> does (multiarch for armhf and arm64; unpacked into
# build/armel-sysroot for armel, scripts/armel-sysroot.sh), not the cross
# toolchain's own copy under /usr/<triplet>, which stays at the toolchain's
# release.
#
# The cross compiler searches its own C headers and libraries before the
# multiarch ones. So the header search is spelled out (-nostdinc, then the
# C++ library's headers, GCC's own, and the multiarch C library's, in the
# compiler's order, so that #include_next chains stay intact), and the
# linker takes the start files and libraries from /usr/lib/<triplet> first
# (-B). The C++ run time stays the cross compiler's.
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpversion
  OUTPUT_VARIABLE _gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE _gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS ${_libc_root}/usr/lib/${_triplet}/libc.a OR NOT EXISTS ${_libc_root}/usr/include/${_triplet}/bits/libc-header-start.h)
  message(FATAL_ERROR "no C library for ${_triplet} under ${_libc_root}/usr: scripts/install-deps.sh installs it (armel: scripts/armel-sysroot.sh unpacks it)")
endif()
set(_cxx_include /usr/${_triplet}/include/c++/${_gcc_version})
set(_c_search "-isystem ${_gcc_include} -isystem ${_libc_root}/usr/include/${_triplet} -isystem ${_libc_root}/usr/include")
set(CMAKE_C_FLAGS_INIT "-nostdinc ${_c_search}")
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc -isystem ${_cxx_include} -isystem ${_cxx_include}/${_triplet} -isystem ${_cxx_include}/backward ${_c_search}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${_libc_root}/usr/lib/${_triplet}/")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-B${_libc_root}/usr/lib/${_triplet}/")
