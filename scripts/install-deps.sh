#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and cross-building need.
# Safe to run again: apt-get skips what is already there.
#   --native-only  leave out the armhf cross-building group
#   --with-vm      also the group that `make e2e-vm` needs (the Arm system
#                  emulator, mmdebstrap, kmod for depmod, and the image tools);
#                  not installed by default
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

native=(
  dpkg-dev groff-base gzip xz-utils
  build-essential cmake ninja-build pkg-config git
  libre2-dev libc-ares-dev libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev python3-jsonschema clang clang-format-14
  clang-16 libclang-rt-16-dev
  iproute2 iputils-ping procps util-linux mount
)
cross=(
  g++-arm-linux-gnueabihf qemu-user-static
  libre2-dev:armhf libc-ares-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
)

vm=(
  qemu-system-arm mmdebstrap kmod e2fsprogs cpio gzip python3 coreutils
)

want_cross=1
want_vm=0
for arg in "$@"; do
  case "$arg" in
    --native-only) want_cross=0 ;;
    --with-vm) want_vm=1 ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
check=("${native[@]}")
[ "$want_cross" = 1 ] && check+=("${cross[@]}")
[ "$want_vm" = 1 ] && check+=("${vm[@]}")
for p in "${check[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Root (through sudo) only when there is something to install, so that a
# user whose machine has everything builds and runs without it.
if [ "${#missing[@]}" -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

if [ "$want_cross" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
fi

if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
