#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and cross-building need.
# Safe to run again: apt-get skips what is already there.
#   (no option)    the run, test and Arm cross-building groups
#   --run-only     only what `make run` needs: the compiler, CMake, the
#                  libraries, and the tools of the simulated-device lab (no
#                  cross compilers, no clang, no test tools)
#   --native-only  leave out the Arm cross-building group
#   --with-vm      also the group that `make e2e-vm` needs (the Arm system
#                  emulator, mmdebstrap, kmod for depmod, and the image tools);
#                  not installed by default
#   --with-package also the group that building and checking the Debian
#                  packages needs (make package, make check): debhelper,
#                  dpkg-dev, lintian, piuparts and autopkgtest with
#                  mmdebstrap for their chroots, and the armhf and arm64
#                  cross-build essentials (with the test and cross groups,
#                  whatever else is given); not installed by default
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

# Building the command and the lab's gateway helper with the default preset,
# and running them in the lab. Configuring the preset needs the GoogleTest
# and JSON headers even when only the command is built.
run=(
  build-essential cmake ninja-build pkg-config git gzip
  libre2-dev libc-ares-dev libgtest-dev libgmock-dev nlohmann-json3-dev
  iproute2 iputils-ping procps util-linux mount
  valgrind
)
# The tests, the benchmarks, the fuzz build and the formatter. (promtool,
# the Prometheus server and node exporter, which the Prometheus adapter's
# tests and a benchmark run, are unpacked from Debian's packages by
# scripts/prometheus-tools.sh, a ctest fixture, not installed. jq runs the
# summaries of docs/fleet.md in their test.)
test=(
  dpkg-dev groff-base xz-utils
  libbenchmark-dev python3 python3-jsonschema jq
  clang clang-format-14 clang-16 libclang-rt-16-dev
)
# The Arm builds: armhf and arm64 with their tests (multiarch -dev packages,
# the C library's among them: cmake/toolchain-multiarch.cmake), armel only
# as a static file (the C library and RE2 unpacked from Debian's armel
# packages and c-ares built from Debian's source by scripts/armel-sysroot.sh:
# Debian 12's armel C library cannot be installed beside the machine's own).
# The release files' checks: hardening-check (devscripts).
cross=(
  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-arm-linux-gnueabi qemu-user-static
  libc6-dev:armhf libre2-dev:armhf libc-ares-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
  libc6-dev:arm64 libre2-dev:arm64 libc-ares-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  devscripts
)

vm=(
  qemu-system-arm mmdebstrap kmod e2fsprogs cpio gzip python3 coreutils
)

# The packages' cross builds take the cross group's -dev packages, and the
# host architecture's pkg-config (<triplet>-pkg-config).
package=(
  debhelper dpkg-dev lintian piuparts autopkgtest mmdebstrap rsync
  crossbuild-essential-armhf crossbuild-essential-arm64
  pkgconf:armhf pkgconf:arm64
)

want_cross=1
want_test=1
want_vm=0
want_package=0
for arg in "$@"; do
  case "$arg" in
    --run-only) want_cross=0; want_test=0 ;;
    --native-only) want_cross=0 ;;
    --with-vm) want_vm=1 ;;
    --with-package) want_package=1 ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# The amd64 package's build runs the tests; the others are cross builds.
[ "$want_package" = 1 ] && want_test=1 && want_cross=1
missing=()
check=("${run[@]}")
[ "$want_test" = 1 ] && check+=("${test[@]}")
[ "$want_cross" = 1 ] && check+=("${cross[@]}")
[ "$want_vm" = 1 ] && check+=("${vm[@]}")
[ "$want_package" = 1 ] && check+=("${package[@]}")
for p in "${check[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Root (through sudo) only when there is something to install, so that a
# user whose machine has everything builds and runs without it.
if [ "${#missing[@]}" -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

# A new architecture needs its package lists: armel's too, whose packages
# are only downloaded.
added_arch=0
if [ "$want_cross" = 1 ]; then
  for arch in armhf arm64 armel; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      [ "$(id -u)" -eq 0 ] || exec sudo -E "$0" "$@"
      dpkg --add-architecture "$arch"
      added_arch=1
    fi
  done
fi

# Another apt or dpkg run (a second build tree, unattended upgrades) holds
# the package lock for a while: wait for it rather than fail.
apt_wait=(-o DPkg::Lock::Timeout=600)
if [ "${#missing[@]}" -gt 0 ] || [ "$added_arch" = 1 ]; then
  apt-get "${apt_wait[@]}" update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
