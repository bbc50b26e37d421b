# Cross build for 32-bit Arm Linux without a floating-point unit (Debian's
# armel: ARMv5TE, soft float), which also runs on ARMv6 and later boards.
# The C++ run time is the cross toolchain's own (g++-arm-linux-gnueabi);
# the C library and RE2 are Debian's armel -dev packages and c-ares is built
# from Debian's patched source, all in build/armel-sysroot
# (scripts/armel-sysroot.sh: they cannot be installed beside the machine's
# own packages). Only the static file is built: nothing shared from the
# device is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
get_filename_component(_armel_sysroot "${CMAKE_CURRENT_LIST_DIR}/../build/armel-sysroot" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH "${_armel_sysroot}" /usr/arm-linux-gnueabi)
set(_libc_root "${_armel_sysroot}")
set(_triplet arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-multiarch.cmake)
# Everything is linked statically (the unpacked C library's libc.so names
# files under /, where no armel C library is installed): the configure
# checks too.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -static")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${_armel_sysroot}/usr/lib/arm-linux-gnueabi/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_armel_sysroot}")
# The oldest core the armel file claims: the ARM926EJ-S of ARMv5TE boards.
set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/qemu-arm-static;-cpu;arm926;-L;${_armel_sysroot}")
# ARMv5 has no 64-bit atomic instructions: those operations (the heap object
# count) are libatomic's functions.
set(CMAKE_CXX_STANDARD_LIBRARIES "-latomic" CACHE STRING "Libraries every C++ link takes")
