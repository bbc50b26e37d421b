#!/usr/bin/env bash
# piuparts on the metricstest packages (the program's and
# metricstest-prometheus, installed together), in a Debian 12 (bookworm)
# chroot: the install and purge test (nothing left behind, no file of another
# package touched), and the upgrade test from the previous version, which apt
# installs from a local repository before dpkg upgrades it to the packages
# under test and purges them.
#
# The chroot's base is a minbase tarball made once with mmdebstrap from this
# machine's Debian mirror (its apt sources) and kept in
# build/piuparts/bookworm-base.tar.gz: later runs only unpack it. The
# mirror is taken from the apt sources (MIRROR overrides it); piuparts's
# chroot installs the packages' dependencies from it.
#
#   piuparts.sh --base       make the base tarball if it is not there
#   piuparts.sh NEW_DEB... -- PREVIOUS_DEB...
#
# Needs root (chroots and mounts); without it, says so and exits 0 with
# "[  SKIPPED ]". Every step is bounded by a timeout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/piuparts
base=$dir/bookworm-base.tar.gz

. "$root/scripts/chroot.sh"
chroot_need_root "piuparts"

make_base() {
  [ -s "$base" ] && return 0
  mkdir -p "$dir"
  # One maker at a time (autopkgtest.sh and buildd.sh may ask at once); the
  # others wait for its tarball.
  exec 9>"$dir/base.lock"
  flock -w 900 9
  [ -s "$base" ] && return 0
  local started=$SECONDS
  echo "piuparts: making the bookworm base tarball from $(debian_mirror) (once; kept in $base)"
  # 10 minutes at most: a mirror that stalls must not hold make check.
  if ! timeout -k 10 600 unshare -m --propagation private mmdebstrap --quiet --variant=minbase --mode=root bookworm \
    "$dir/bookworm-base.new.tar.gz" "deb $(debian_mirror) bookworm main" >"$dir/base.log" 2>&1; then
    cat "$dir/base.log" >&2
    rm -f "$dir/bookworm-base.new.tar.gz"
    echo "piuparts: the base tarball could not be made" >&2
    return 1
  fi
  mv "$dir/bookworm-base.new.tar.gz" "$base"
  echo "piuparts: base tarball made in $((SECONDS - started)) s"
}

if [ "${1:-}" = --base ]; then
  make_base
  exit
fi
new=()
previous=()
while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
  new+=("$(realpath "$1")")
  shift
done
[ "${1:-}" = -- ] && shift
for deb in "$@"; do
  previous+=("$(realpath "$deb")")
done
if [ "${#new[@]}" = 0 ] || [ "${#previous[@]}" = 0 ]; then
  echo "usage: piuparts.sh --base | NEW_DEB... -- PREVIOUS_DEB..." >&2
  exit 2
fi
make_base

# The previous version as apt sees it: a trusted local repository, bound into
# the chroot at the same path.
repo=$dir/repo
rm -rf "$repo"
mkdir -p "$repo"
cp "${previous[@]}" "$repo/"
(cd "$repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)

log=$dir/piuparts.log
rm -f "$log"
# What a run that was killed left (its chroot); never across a mount.
rm -rf --one-file-system "$dir"/tmp*
started=$SECONDS
status=0
# In a mount namespace of its own, so that the chroot's mounts (/proc, the
# repository) go with the run even when the time limit kills it.
timeout -k 10 900 unshare -m --propagation private piuparts --basetgz="$base" --distribution=bookworm --mirror="$(debian_mirror) main" \
  --bindmount="$repo" --extra-repo="deb [trusted=yes] file://$repo ./" \
  --tmpdir="$dir" --log-file="$log" --no-eatmydata "${new[@]}" >"$dir/piuparts.out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  tail -n 80 "$log" >&2
  echo "piuparts: FAILED with status $status (whole log: $log)" >&2
  exit 1
fi
# The run must have done both tests: install and purge, and the upgrade.
for want in 'Installation of .* ok|Install.*purge.* ok|PASS: Installation and purging test' \
  'PASS: Installation, upgrade and purging tests'; do
  grep -qE "$want" "$log" || {
    tail -n 40 "$log" >&2
    echo "piuparts: the log lacks '$want' (whole log: $log)" >&2
    exit 1
  }
done
echo "piuparts ok ($((SECONDS - started)) s): $(cd "$(dirname "${new[0]}")" && basename -a "${new[@]}" | tr '\n' ' ')install and purge cleanly, and upgrade from $(basename -a "${previous[@]}" | tr '\n' ' ')"
