#!/usr/bin/env bash
# Unpacks a metricstest Debian package into DIR (emptied first) with dpkg -x,
# as installing it would lay it out under /, and prints the absolute path of
# the unpacked program (usr/libexec/metricstest/metricstest; the wrapper
# usr/bin/metricstest runs /usr/libexec/metricstest/metricstest, which is not
# there), for running the installed program in the lab, which sets
# LUMOR_DATA itself (the program takes its shared libraries from this
# machine):
#   METRICSTEST_E2E_COMMAND=$(scripts/deb-root.sh build/packages/metricstest_1.0.0_amd64.deb build/deb-root/amd64) \
#     ctest --preset default -L e2e
# Usage: deb-root.sh DEB DIR
set -euo pipefail
if [ "$#" != 2 ]; then
  echo "usage: deb-root.sh DEB DIR" >&2
  exit 2
fi
deb=$1
dir=$2
rm -rf "$dir"
mkdir -p "$dir"
dpkg -x "$deb" "$dir"
bin=$(cd "$dir" && pwd)/usr/libexec/metricstest/metricstest
[ -x "$bin" ] || { echo "deb-root: $deb holds no usr/libexec/metricstest/metricstest" >&2; exit 1; }
echo "$bin"
