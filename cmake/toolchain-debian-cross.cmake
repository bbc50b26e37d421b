# Shared by the armhf and arm64 toolchain files (set CMAKE_SYSTEM_PROCESSOR,
# _triplet and _qemu first): Debian's cross compiler for the triplet, the
# triplet's multiarch -dev packages under /, and tests under the qemu user
# emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_triplet})
set(CMAKE_FIND_ROOT_PATH /usr/${_triplet} /usr/lib/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(_libc_root "")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-multiarch.cmake)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${_triplet}/pkgconfig:/usr/share/pkgconfig")
# The C library comes from the multiarch libc6:<arch> under /; mixing it
# with the cross toolchain's own loader in /usr/<triplet> crashes threaded
# programs, so the emulator uses the multiarch one.
set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/${_qemu};-L;/")
