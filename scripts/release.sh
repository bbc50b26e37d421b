#!/usr/bin/env bash
# Builds the static release files: for each architecture one tarball
# build/release/metricstest-VERSION-linux-ARCH.tar.gz (and its .sha256) for
# devices without Debian, holding
#   metricstest          the stripped, fully static program
#   SHA256SUMS           the program's SHA-256 (sha256sum -c SHA256SUMS)
#   BUILD-ID             its build ID, which names the unstripped file that
#                        turns a fatal report's offsets into function names
#   metricstest.1        the manual page
#   report.schema.json   the JSON Schema of the report
#   metricstest-prom     the Prometheus adapter (a python3 script) and its
#   systemd/             service and timer, their commands pointed at
#                        /opt/metricstest, where docs/install.md puts the
#                        folder (docs/fleet.md)
#   LICENSES/            the licence texts of everything linked in, and the
#                        note on the C library's licence (LICENSES/NOTICE)
# The unstripped programs stay in build/release/debug/ under their build ID,
# for symbolising a fatal report (docs/install.md).
#
#   scripts/release.sh [ARCH...]   amd64 armhf armel arm64 (default: all)
# Environment: JOBS (parallel compile jobs, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(amd64 armhf armel arm64)

preset_of() { echo "$1-static"; }
strip_of() {
  case "$1" in
    amd64) echo strip ;;
    armhf) echo arm-linux-gnueabihf-strip ;;
    armel) echo arm-linux-gnueabi-strip ;;
    arm64) echo aarch64-linux-gnu-strip ;;
    *) echo "release: unknown architecture $1 (amd64, armhf, armel, arm64)" >&2; exit 2 ;;
  esac
}
for a in "${arches[@]}"; do strip_of "$a" >/dev/null; done

build() {
  local preset=$1
  [ "$preset" != armel-static ] || ./scripts/armel-sysroot.sh
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target metricstest >/dev/null
}

# The version of the file names: debian/changelog's top entry, which the
# programs' --version and the Debian packages carry too (cmake/version.cmake).
version=$(cmake -P cmake/version.cmake)
case "$version" in
  [0-9]*) ;;
  *) echo "release: cannot read the version from debian/changelog ('$version')" >&2; exit 1 ;;
esac

out=build/release
mkdir -p "$out/debug"
# The C library, the GCC run time, RE2 and c-ares as linked in: the source
# packages and versions the licence note names.
pkg_version() { dpkg-query -W -f='${binary:Package} ${Version}' "$1" 2>/dev/null || echo "$1 (unknown version)"; }

for arch in "${arches[@]}"; do
  preset=$(preset_of "$arch")
  build "$preset"
  unstripped=build/$preset/cmd/metricstest/metricstest
  name=metricstest-$version-linux-$arch
  stage=$(mktemp -d "$out/.stage-$arch.XXXXXX")
  dir=$stage/$name
  mkdir -p "$dir/LICENSES"
  "$(strip_of "$arch")" --strip-all -o "$dir/metricstest" "$unstripped"
  build_id=$(readelf -n "$unstripped" | awk '/Build ID:/ {print $3}')
  [ -n "$build_id" ] || { echo "release: $unstripped has no build ID" >&2; exit 1; }
  echo "$build_id" >"$dir/BUILD-ID"
  cp "$unstripped" "$out/debug/metricstest-$arch-$build_id.debug"
  (cd "$dir" && sha256sum metricstest >SHA256SUMS)
  cp docs/metricstest.1 docs/report.schema.json "$dir/"
  install -m 755 tools/prometheus/metricstest-prom "$dir/"
  mkdir "$dir/systemd"
  sed -e 's|/usr/bin/metricstest|/opt/metricstest/metricstest|' \
    -e 's|/usr/libexec/metricstest/|/opt/metricstest/|' \
    tools/prometheus/prometheus-node-exporter-metricstest.service \
    >"$dir/systemd/prometheus-node-exporter-metricstest.service"
  cp tools/prometheus/prometheus-node-exporter-metricstest.timer "$dir/systemd/"

  cp docs/copyright "$dir/LICENSES/metricstest"
  cp LICENSE "$dir/LICENSES/Apache-2.0"
  cp /usr/share/doc/libre2-dev/copyright "$dir/LICENSES/RE2"
  cp /usr/share/doc/libc-ares-dev/copyright "$dir/LICENSES/c-ares"
  cp /usr/share/doc/gcc-12-base/copyright "$dir/LICENSES/GCC-run-time"
  cp /usr/share/doc/libc6/copyright "$dir/LICENSES/GNU-C-library"
  cp /usr/share/common-licenses/LGPL-2.1 /usr/share/common-licenses/GPL-3 "$dir/LICENSES/"
  # Where each part came from: the cross toolchain's own C and C++ libraries
  # for armel, the multiarch -dev packages for the others.
  case "$arch" in
    amd64) libc=$(pkg_version libc6) gcc=$(pkg_version libstdc++-12-dev)
      re2=$(pkg_version libre2-dev) cares=$(pkg_version libc-ares-dev) ;;
    armel) libc=$(pkg_version libc6-dev-armel-cross) gcc=$(pkg_version libstdc++-12-dev-armel-cross)
      re2="libre2-dev:armel $(awk '{print $1}' build/armel-sysroot/.unpacked)"
      cares="libc-ares-dev:armel $(awk '{print $2}' build/armel-sysroot/.unpacked)" ;;
    *) libc=$(pkg_version "libc6:$arch") gcc=$(pkg_version "libstdc++-12-dev-$arch-cross")
      re2=$(pkg_version "libre2-dev:$arch") cares=$(pkg_version "libc-ares-dev:$arch") ;;
  esac
  cat >"$dir/LICENSES/NOTICE" <<TXT
metricstest $version for linux/$arch: a fully static program

This file contains, besides metricstest's own code, code of:

  GNU C library (glibc), from Debian's $libc
      LGPL-2.1-or-later                      LICENSES/GNU-C-library, LICENSES/LGPL-2.1
  GNU C++ library and GCC run-time support, from Debian's $gcc
      GPL-3-or-later with the GCC Runtime Library Exception 3.1
                                             LICENSES/GCC-run-time, LICENSES/GPL-3
  RE2, from Debian's $re2
      BSD-3-Clause                           LICENSES/RE2
  c-ares, from Debian's $cares
      MIT                                    LICENSES/c-ares

The GNU C library is linked in statically. As its licence (LGPL-2.1,
section 6) asks, you may modify the library and link metricstest with your
version:

  - The library's complete source is Debian's source package named above
    ("apt-get source glibc=<version>" on Debian, or the Debian archive's
    source for that version).
  - For three years from the date of this release, the makers of
    metricstest supply on request, for no more than the cost of making and
    sending the copy, the object files of metricstest $version for
    linux/$arch (build ID $build_id) and the command that links them, so
    that you can relink the program with a modified C library. Ask at the
    contact address in LICENSES/metricstest.

The GCC run-time libraries are linked under the GCC Runtime Library
Exception, which asks for no more than their licence text. RE2 and c-ares
ask that their copyright notices and licence texts stay with the program:
they are in this folder.
TXT
  rm -f "$out/$name.tar.gz"
  tar --owner=0 --group=0 --numeric-owner --sort=name -C "$stage" -czf "$out/$name.tar.gz" "$name"
  rm -rf "$stage"
  (cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
  echo "$out/$name.tar.gz: $(stat -c %s "$out/$name.tar.gz") bytes, program build ID $build_id"
done
