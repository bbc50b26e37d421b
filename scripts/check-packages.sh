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
#       lint, then scripts/check-deb.sh on each architecture's packages with
#       the -dbgsym package (the installed run, as root, under qemu, only for
#       the foreign architectures given with --run; armhf and arm64 without
#       it), then as root: the packages' own tests (debian/tests) under
#       autopkgtest on the installed amd64 packages, piuparts (install, purge
#       and the upgrade from the previous version), and the amd64 build from
#       the .dsc as a build daemon does it (scripts/buildd.sh, in the
#       background beside the rest), whose packages must be the same bytes
#       as the ones built in the checkout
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
    run_archs=(armhf arm64)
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
    buildd_pid=""
    if [ "$phase" = check ] && [ -f "$source/metricstest_$version.dsc" ]; then
      scripts/buildd.sh "$source/metricstest_$version.dsc" "$out/metricstest_${version}_amd64.deb" \
        "$out/metricstest-prometheus_${version}_all.deb" >build/deb/buildd.out 2>&1 &
      buildd_pid=$!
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
      prometheus=$out/metricstest-prometheus_${version}_all.deb
      run=(--no-run)
      [ "$arch" != amd64 ] && [[ " ${run_archs[*]} " == *" $arch "* ]] && run=()
      bash scripts/check-deb.sh --dbgsym "$dbgsym" "${run[@]}" "$deb" "$prometheus" "$arch" \
        "${schema_check[@]}" || fail=1
    done
    amd64_debs=("$out/metricstest_${version}_amd64.deb" "$out/metricstest-prometheus_${version}_all.deb")
    if [ -f "$source/metricstest_$version.dsc" ]; then
      scripts/autopkgtest.sh "$source/metricstest_$version.dsc" "${amd64_debs[@]}" || fail=1
    else
      echo "autopkgtest: not a git checkout (no .dsc), not run"
    fi
    scripts/piuparts.sh "${amd64_debs[@]}" -- "$out"/previous/metricstest_*_amd64.deb \
      "$out"/previous/metricstest-prometheus_*_all.deb || fail=1
    if [ -n "$buildd_pid" ]; then
      wait "$buildd_pid" || fail=1
      cat build/deb/buildd.out
    fi
    exit "$fail"
    ;;
  *)
    echo "usage: check-packages.sh build [--nocheck] [--jobs N] | lint | check [--run ARCH...]" >&2
    exit 2
    ;;
esac
