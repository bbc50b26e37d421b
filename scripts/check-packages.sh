#!/usr/bin/env bash
# The Debian packages of this tree, built and checked with Debian's tools.
#
#   check-packages.sh build [--nocheck] [--jobs N]
#       builds the packages for amd64, armhf and arm64 into build/packages
#       (scripts/build-deb.sh: amd64 natively, with its unit tests unless
#       --nocheck; armhf and arm64 cross-built), and the amd64 package of the
#       changelog's previous entry into build/packages/previous, for the
#       upgrade test
#   check-packages.sh lint
#       lintian --pedantic on each architecture's .changes (its packages and
#       .buildinfo) and on the source package (dpkg-source -b of the
#       committed tree, git archive HEAD, in build/deb/source): fails on any
#       error or warning; info and experimental tags are printed, and the
#       overrides (debian/source/lintian-overrides says why each is there)
#   check-packages.sh check [--run ARCH...]
#       lint, then scripts/check-deb.sh on each package with its -dbgsym
#       package (the installed run, as root, only for the architectures given
#       with --run; all three without it), then piuparts (root): install,
#       purge and the upgrade from the previous version
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/packages
archs=(amd64 armhf arm64)
phase=${1:-}
shift || true

version=$(cmake -P cmake/version.cmake)

case $phase in
  build)
    opts=()
    while [ "$#" -gt 0 ]; do
      case $1 in
        --nocheck) opts+=(--nocheck) ;;
        --jobs) opts+=(--jobs "$2"); shift ;;
        *) echo "check-packages: unknown option $1" >&2; exit 2 ;;
      esac
      shift
    done
    rm -rf "$out"
    for arch in "${archs[@]}"; do
      started=$SECONDS
      scripts/build-deb.sh "${opts[@]}" "$arch" "$out" >/dev/null
      echo "check-packages: $arch built in $((SECONDS - started)) s:" \
        "$(cd "$out" && ls ./*_"$arch".deb | tr '\n' ' ')"
    done
    started=$SECONDS
    # The previous version differs in its version only, so its build
    # recompiles one file: the tests are not built again.
    scripts/build-deb.sh --nocheck --previous "${opts[@]}" amd64 "$out/previous" >/dev/null
    echo "check-packages: previous version built in $((SECONDS - started)) s:" \
      "$(cd "$out/previous" && ls ./*.deb | tr '\n' ' ')"
    ;;
  lint | check)
    run_archs=("${archs[@]}")
    if [ "${1:-}" = --run ]; then
      shift
      run_archs=("$@")
    fi
    fail=0
    source=build/deb/source
    rm -rf "$source"
    mkdir -p "$source"
    if git rev-parse --git-dir >/dev/null 2>&1; then
      git archive --prefix=metricstest/ HEAD | tar -x -C "$source"
      (cd "$source" && dpkg-source -b metricstest >/dev/null)
    fi
    for what in "${archs[@]}" source; do
      if [ "$what" = source ]; then
        file=$source/metricstest_$version.dsc
        [ -f "$file" ] || { echo "lintian, source: not a git checkout, not linted"; continue; }
      else
        file=$out/metricstest_${version}_$what.changes
      fi
      # (--fail-on counts overridden tags too: the overrides are listed apart.)
      tags=$(lintian --pedantic --display-info --display-experimental \
        --fail-on error,warning "$file" 2>&1) || {
        echo "check-packages: lintian finds errors or warnings in $file:" >&2
        fail=1
      }
      if [ "$what" = source ]; then
        tags+=$'\n'$(lintian --pedantic --display-experimental --show-overrides "$file" 2>&1 | grep '^O: ' || true)
      fi
      tags=$(grep -v -e '^running with root privileges' -e '^$' <<<"$tags" || true)
      echo "lintian --pedantic, $what: ${tags:-no tags}"
    done
    [ "$phase" = lint ] && exit "$fail"
    schema_check=(python3 tests/schema/report_schema_check.py)
    for arch in "${archs[@]}"; do
      deb=$out/metricstest_${version}_$arch.deb
      dbgsym=$out/metricstest-dbgsym_${version}_$arch.deb
      run=(--no-run)
      [[ " ${run_archs[*]} " == *" $arch "* ]] && run=()
      bash scripts/check-deb.sh --dbgsym "$dbgsym" "${run[@]}" "$deb" "$arch" "${schema_check[@]}" ||
        fail=1
    done
    previous=$(ls "$out"/previous/metricstest_*_amd64.deb)
    scripts/piuparts.sh "$out/metricstest_${version}_amd64.deb" "$previous" || fail=1
    exit "$fail"
    ;;
  *)
    echo "usage: check-packages.sh build [--nocheck] [--jobs N] | lint | check [--run ARCH...]" >&2
    exit 2
    ;;
esac
