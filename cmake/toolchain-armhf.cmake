# Cross build for 32-bit Arm Linux (armhf) with Debian's cross compiler and
# the armhf multiarch -dev packages. Tests run under qemu-arm-static.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(_triplet arm-linux-gnueabihf)
set(_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
