#!/usr/bin/env bash
# The packages' own tests (debian/tests, DEP-8) run by autopkgtest on the
# installed packages, in a fresh Debian 12 (bookworm) chroot: the minbase
# tarball that scripts/piuparts.sh makes once (build/piuparts), unpacked
# anew for every run under build/autopkgtest and removed afterwards. The
# tests' dependencies come from the tarball's Debian mirror.
#
# The chroot lives in a mount namespace of this script's own, with /proc,
# /sys and /dev mounted in it, so nothing stays mounted when the run ends or
# is killed. The tests run every self-test in a network namespace with only
# a loopback interface.
#
#   autopkgtest.sh DSC DEB...
#
# Needs root (chroot, mounts); without it, says so and exits 0 with
# "[  SKIPPED ]". Every step is bounded by a timeout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/autopkgtest
. "$root/scripts/chroot.sh"

if [ "${1:-}" = __in-namespace ]; then
  chroot_dir=$2
  shift 2
  chroot_mount "$chroot_dir"
  exec autopkgtest "$@" -- chroot "$chroot_dir"
fi

chroot_need_root "autopkgtest"
if [ "$#" -lt 2 ]; then
  echo "usage: autopkgtest.sh DSC DEB..." >&2
  exit 2
fi
dsc=$(realpath "$1")
shift
debs=()
for deb in "$@"; do
  debs+=("$(realpath "$deb")")
done

chroot_fresh "$dir/chroot"
rm -rf "$dir/out"
log=$dir/autopkgtest.log
started=$SECONDS
status=0
timeout -k 10 900 unshare -m --propagation private \
  bash "${BASH_SOURCE[0]}" __in-namespace "$dir/chroot" \
  -U --no-built-binaries --output-dir="$dir/out" "${debs[@]}" "$dsc" >"$log" 2>&1 || status=$?
rm -rf --one-file-system "$dir/chroot"
# 0: all passed; 2: some test skipped, none failed; 8: no test ran.
if [ "$status" != 0 ] && [ "$status" != 2 ]; then
  tail -n 80 "$log" >&2
  echo "autopkgtest: FAILED with status $status (whole log: $log)" >&2
  exit 1
fi
summary=$(cat "$dir/out/summary")
echo "autopkgtest ok ($((SECONDS - started)) s):" $summary
