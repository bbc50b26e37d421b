# Cross build for 32-bit Arm Linux (armhf) with Debian's cross compiler and
# the armhf multiarch -dev packages. Tests run under qemu-arm-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
# No -L prefix: with /usr/arm-linux-gnueabihf as prefix, qemu loads the
# cross package's ld.so and libc but the multiarch libraries (libc6:armhf,
# libre2, libgtest) from /usr/lib/arm-linux-gnueabihf; the two glibc builds
# differ and threaded programs crash at start. The multiarch loader
# /lib/ld-linux-armhf.so.3 serves every armhf binary consistently.
set(CMAKE_CROSSCOMPILING_EMULATOR "/usr/bin/qemu-arm-static")
