#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree into a throw-away
# directory with CPack and checks it with check-deb.sh (a static program also
# for the name-service switch).
# Usage: test-package.sh BUILD_DIR ARCH REPORT_SCHEMA_CHECK...
set -euo pipefail
build=$1
arch=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/metricstest-cpack-$$.XXXXXX")
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
# A fully static program must not carry the C library's name-service switch,
# which would load the device's libnss_* modules at run time (see
# static/no_nss.cc); the unstripped link output shows it.
program=$build/cmd/metricstest/metricstest
if [ -f "$program" ] && ! readelf -l "$program" | grep -q INTERP; then
  nm=nm
  [ "$arch" = armhf ] && nm=arm-linux-gnueabihf-nm
  nss=$("$nm" "$program" | grep -E ' _?_nss_' || true)
  if [ -n "$nss" ]; then
    echo "test-package: the static program links the name-service switch, $(wc -l <<<"$nss") symbols, such as:" >&2
    head -5 <<<"$nss" >&2
    exit 1
  fi
fi
# Linked fully statically, the program needs no shared library at all.
if grep -qx 'METRICSTEST_STATIC:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if [ -n "$needed" ] || readelf -l "$program" | grep -q INTERP; then
    echo "test-package: the static program needs shared libraries: $needed" >&2
    exit 1
  fi
fi
shopt -s nullglob
debs=("$out"/metricstest_*_"$arch".deb)
if [ "${#debs[@]}" != 1 ]; then
  echo "test-package: want one metricstest_*_$arch.deb, got: $(ls "$out")" >&2
  exit 1
fi
bash "$here/check-deb.sh" "${debs[0]}" "$arch" "$@"
