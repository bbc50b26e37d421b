# Cross build for 64-bit Arm Linux (arm64) with Debian's cross compiler and
# the arm64 multiarch -dev packages. Tests run under qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_triplet aarch64-linux-gnu)
set(_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
