#!/usr/bin/env bash
# Builds the Debian packages (metricstest, metricstest-dbgsym and
# metricstest-prometheus) of this tree for one architecture with
# `dpkg-buildpackage -us -uc -b` and moves them, with the .buildinfo and
# .changes, into OUTDIR.
#
# The build runs in a copy of the tree, build/deb/ARCH/metricstest (rsync:
# changed files only, so the build directory inside it, obj-<triplet>, builds
# again only what changed), never in the tree itself: dpkg-buildpackage
# writes its results into the parent directory and leaves debhelper's files
# in debian/. The copy keeps .git, as a build in a git checkout has it: the
# package must not depend on it (debian/rules gives the build string), and
# scripts/check-packages.sh compares the result with a build from the .dsc.
#
#   ARCH amd64 (this machine's): a native build, with the tests unless
#        --nocheck. armhf, arm64: a cross build, with the build profiles a
#        cross build takes in Debian (cross, nocheck): no tests.
#   --nocheck   the nocheck build option and profile (no tests built or run)
#   --previous  the package of the changelog's previous entry: the copy's
#               debian/changelog loses its top entry (the upgrade test)
#
# Usage: build-deb.sh [--nocheck] [--previous] [--jobs N] ARCH OUTDIR
set -euo pipefail

nocheck=0
previous=0
jobs=$(nproc)
while [ "$#" -gt 0 ]; do
  case $1 in
    --nocheck) nocheck=1 ;;
    --previous) previous=1 ;;
    --jobs) jobs=$2; shift ;;
    -*) echo "build-deb: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
if [ "$#" != 2 ]; then
  echo "usage: build-deb.sh [--nocheck] [--previous] [--jobs N] ARCH OUTDIR" >&2
  exit 2
fi
arch=$1
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/deb/$arch
src=$work/metricstest

mkdir -p "$src" "$out"
# The build directory obj-* is left out, so rsync keeps it; whatever the
# previous build left in debian/ goes, as it is not in the tree.
rsync -a --delete --exclude=/build/ --exclude='/obj-*/' \
  --exclude=/compile_commands.json "$root/" "$src/"
if [ "$previous" = 1 ]; then
  # Everything after the top entry's trailer line (" -- name  date") and the
  # blank line below it.
  awk 'found == 2 { print; next } found == 1 { found = 2; next } /^ -- / { found = 1 }' \
    "$root/debian/changelog" >"$src/debian/changelog"
  head -n 1 "$src/debian/changelog" | grep -q '^metricstest (' || {
    echo "build-deb: debian/changelog has no previous entry" >&2
    exit 1
  }
fi
rm -f "$work"/*.deb "$work"/*.ddeb "$work"/*.buildinfo "$work"/*.changes

options=(-us -uc -b -nc "-j$jobs")
build_options="parallel=$jobs"
profiles=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  # The architecture-dependent packages only (-B): metricstest-prometheus
  # (all) comes from the native build.
  options=("${options[@]/#-b/-B}" "-a$arch")
  profiles+=(cross nocheck)
  build_options+=" nocheck"
elif [ "$nocheck" = 1 ]; then
  profiles+=(nocheck)
  build_options+=" nocheck"
fi
[ "${#profiles[@]}" = 0 ] || options+=("-P$(IFS=,; echo "${profiles[*]}")")

log=$work/build.log
[ "$previous" = 1 ] && log=$work/build-previous.log
echo "build-deb: dpkg-buildpackage ${options[*]} in $src (log: $log)"
if ! (cd "$src" && DEB_BUILD_OPTIONS="$build_options" \
  nice -n 10 dpkg-buildpackage "${options[@]}") >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "build-deb: dpkg-buildpackage failed for $arch (whole log: $log)" >&2
  exit 1
fi
shopt -s nullglob
files=("$work"/*.deb "$work"/*.ddeb "$work"/*.buildinfo "$work"/*.changes)
mv -f "${files[@]}" "$out/"
for f in "${files[@]}"; do
  echo "build-deb: $out/$(basename "$f")"
done
