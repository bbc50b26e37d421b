#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and cross-building need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

native=(
  dpkg-dev groff-base gzip xz-utils
  build-essential cmake ninja-build pkg-config git
  libre2-dev libc-ares-dev libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev python3-jsonschema clang clang-format
  clang-16 libclang-rt-16-dev
  iproute2 iputils-ping procps util-linux mount
)
cross=(
  g++-arm-linux-gnueabihf qemu-user-static
  libre2-dev:armhf libc-ares-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
)

want_cross=1
[ "${1:-}" = "--native-only" ] && want_cross=0

missing=()
check=("${native[@]}")
[ "$want_cross" = 1 ] && check+=("${cross[@]}")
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
