#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree into a throw-away
# directory with CPack and checks it with check-deb.sh.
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
shopt -s nullglob
debs=("$out"/metricstest_*_"$arch".deb)
if [ "${#debs[@]}" != 1 ]; then
  echo "test-package: want one metricstest_*_$arch.deb, got: $(ls "$out")" >&2
  exit 1
fi
bash "$here/check-deb.sh" "${debs[0]}" "$arch" "$@"
