#!/usr/bin/env bash
# Builds the static release files: for each architecture two tarballs in
# build/release/ (each with its .sha256), for devices without Debian:
# metricstest-VERSION-linux-ARCH.tar.gz, holding
#   metricstest          the stripped, fully static program (hardened as the
#                        Debian package is; static-pie where the
#                        architecture's C library can link it so)
#   SHA256SUMS           the program's SHA-256 (sha256sum -c SHA256SUMS)
#   BUILD-ID             its build ID, which names the unstripped file that
#                        turns a fatal report's offsets into function names
#   metricstest.1        the manual page
#   report.schema.json   the JSON Schema of the report
#   metricstest-prom     the Prometheus adapter (a python3 script) and its
#   systemd/             service and timer, their commands pointed at
#                        /opt/metricstest, where docs/install.md puts the
#                        folder (docs/fleet.md)
#   LICENSES/            the licence texts of everything linked in, and
#                        LICENSES/NOTICE, which names each library linked in
#                        with the Debian package and version it came from
#                        (read from the link map)
# and metricstest-VERSION-linux-ARCH-objects.tar.gz: the program's own object
# files and the archives linked with them, and link.sh, which links them
# again into the same program with the compiler and C library the NOTICE
# names (or with a modified C library: the LGPL's relinking).
# The unstripped programs stay in build/release/debug/ under their build ID,
# for symbolising a fatal report (docs/install.md).
#
# The files are the same bytes from any clone of the same commit, whatever
# its path, user, umask, time zone or locale: the build maps the source
# path out (-ffile-prefix-map), and the tarballs hold files in name order,
# owned by 0:0, with normalised modes and the time of debian/changelog's top
# entry (SOURCE_DATE_EPOCH), compressed without a name or time (gzip -n).
# scripts/check-reproducible.sh compares two such builds.
#
#   scripts/release.sh [ARCH...]   amd64 armhf armel arm64 (default: all)
# Environment: JOBS (parallel compile jobs, default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C TZ=UTC
umask 022
# shellcheck source=scripts/arch.sh
. scripts/arch.sh
jobs=${JOBS:-$(nproc)}
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=("${ARCHES[@]}")
for a in "${arches[@]}"; do arch_load "$a" >/dev/null || exit 2; done

# The version of the file names, which the programs' --version and the
# Debian packages carry too, and the time every file in the tarballs gets.
version=$(dpkg-parsechangelog -S Version)
case "$version" in
  [0-9]*) ;;
  *) echo "release: cannot read the version from debian/changelog ('$version')" >&2; exit 1 ;;
esac
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -S Timestamp)}
export SOURCE_DATE_EPOCH

build() {
  local preset=$1
  [ "$preset" != armel-static ] || ./scripts/armel-sysroot.sh
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target metricstest >/dev/null
}

# pack DIR NAME OUT: OUT, a tarball of DIR/NAME that depends on nothing but
# the files' names, contents and whether they are executable.
pack() {
  tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mode='u+rwX,go=rX' --mtime="@$SOURCE_DATE_EPOCH" -C "$1" -cf - "$2" | gzip -9n >"$3"
}

out=build/release
mkdir -p "$out/debug"

# linked_from MAP ARCH: the packages whose files the link took something
# from, by the link map: one line "PACKAGE VERSION SOURCE SOURCE-VERSION"
# each. Files of the build tree are the program's own; those of
# build/armel-sysroot are named by its .packages list; the others by dpkg.
linked_from() {
  local map=$1 arch=$2 file pkg
  # The archive members the link took ("archive(member)" lines), and the
  # objects it loaded whole (the start files).
  {
    sed -n 's|^\(/[^ (]*\.a\)(.*|\1|p' "$map"
    sed -n 's|^LOAD \(/.*\.o\)$|\1|p' "$map"
  } | sort -u | while read -r file; do
    file=$(realpath "$file")
    case "$file" in
      "$PWD"/build/armel-sysroot/*)
        pkg=$(awk -v f="${file#"$PWD"/build/armel-sysroot}" '{
          while ((getline line < ("build/armel-sysroot/" $5)) > 0) if (line == f) { print $1, $2, $3, $4; exit }
          close("build/armel-sysroot/" $5) }' build/armel-sysroot/.packages)
        ;;
      "$PWD"/*) continue ;;
      *)
        pkg=$(dpkg -S "$file" 2>/dev/null | head -n 1 | cut -d: -f1-2 | sed 's/:$//; s/: .*//')
        [ -z "$pkg" ] || pkg=$(dpkg-query -W -f='${binary:Package} ${Version} ${source:Package} ${source:Version}' "$pkg")
        ;;
    esac
    [ -n "$pkg" ] || { echo "release: no package holds $file, which the $arch link took" >&2; return 1; }
    echo "$pkg"
  done | sort -u
}

# The line of the NOTICE for the packages of one source: "Debian's
# SOURCE source package VERSION (binary packages PKG VERSION, ...)".
notice_line() {
  local source=$1 from=$2
  awk -v s="$source" '$3 == s { src = $4; bins = bins (bins ? ", " : "") $1 " " $2 }
    END { if (src == "") exit 1; printf "Debian source package %s %s (binary packages %s)\n", s, src, bins }' "$from"
}

for arch in "${arches[@]}"; do
  arch_load "$arch"
  preset=$arch-static
  build "$preset"
  tree=build/$preset
  unstripped=$tree/cmd/metricstest/metricstest
  name=metricstest-$version-linux-$arch
  stage=$(mktemp -d "$out/.stage-$arch.XXXXXX")
  dir=$stage/$name
  mkdir -p "$dir/LICENSES"
  "$ARCH_STRIP" --strip-all -o "$dir/metricstest" "$unstripped"
  build_id=$(readelf -n "$unstripped" | awk '/Build ID:/ {print $3}')
  [ -n "$build_id" ] || { echo "release: $unstripped has no build ID" >&2; exit 1; }
  echo "$build_id" >"$dir/BUILD-ID"
  cp "$unstripped" "$out/debug/metricstest-$arch-$build_id.debug"
  (cd "$dir" && sha256sum metricstest >SHA256SUMS)
  # The manual page as the build dated it (the changelog's date on its .TH line).
  gzip -dc "$tree/docs/metricstest.1.gz" >"$dir/metricstest.1"
  cp docs/report.schema.json "$dir/"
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

  # What the link took, by source package: exactly the C library, the GCC
  # run time, RE2 and c-ares; anything else has no licence note here.
  from=$stage/linked-from
  linked_from "$tree/cmd/metricstest/metricstest.map" "$arch" >"$from"
  others=$(awk '$3 != "glibc" && $3 != "re2" && $3 != "c-ares" && $3 !~ /^gcc-[0-9]+(-cross)?$/ {print $1}' "$from")
  [ -z "$others" ] || { echo "release: the $arch link took files of packages the NOTICE has no licence for:" $others >&2; exit 1; }
  libc=$(notice_line glibc "$from") re2=$(notice_line re2 "$from") cares=$(notice_line c-ares "$from") || {
    echo "release: the $arch link map names no C library, RE2 or c-ares:" >&2
    cat "$from" >&2
    exit 1
  }
  gcc=$(notice_line "$(awk '$3 ~ /^gcc-/ {print $3; exit}' "$from")" "$from") ||
    { echo "release: the $arch link map names no GCC run time" >&2; exit 1; }
  glibc_version=$(awk '$3 == "glibc" {print $4; exit}' "$from")
  objects=$name-objects

  # The objects tarball: the program's link, as the build ran it, from the
  # build tree's object files and archives (RE2's and c-ares's too), with
  # the compiler and C library left to the toolchain.
  odir=$stage/$objects
  mkdir -p "$odir"
  link=$(cd "$tree" && ninja -t commands cmd/metricstest/metricstest | tail -n 1)
  link=${link#*&& }
  link=${link%% && :*}
  words=()
  read -r -a words <<<"$link"
  args=()
  for w in "${words[@]:1}"; do
    case "$w" in
      -Wl,-Map=*) continue ;;
      -o) args+=("$w"); continue ;;
      cmd/metricstest/metricstest) args+=(metricstest); continue ;;
    esac
    if [[ "$w" == *.o || "$w" == *.a ]]; then
      src=$w
      [[ "$w" == /* ]] || src=$tree/$w
      # The libraries' archives (RE2, c-ares) go to lib/.
      rel=$w
      [[ "$w" != /* ]] || rel=lib/$(basename "$w")
      mkdir -p "$odir/$(dirname "$rel")"
      cp "$src" "$odir/$rel"
      args+=("$rel")
    else
      # A path into the build's own tree (armel's C library) is taken
      # where link.sh is run from: GCC takes a relative -B for no library
      # folder, and would link the cross toolchain's C library instead.
      args+=("${w//"$PWD"/\$here}")
    fi
  done
  {
    echo '#!/bin/sh'
    echo "# Links metricstest $version for linux/$arch (build ID $build_id) from the"
    echo "# object files and archives beside this script, with the toolchain and C"
    echo "# library its NOTICE names: on Debian 12, the packages of"
    echo "# ${ARCH_TRIPLET}-g++ and $(awk '$3 == "glibc" {printf "%s ", $1}' "$from")(or a C library of"
    echo "# your own, through -B and -L before the others)."
    echo "#   ./link.sh [EXTRA LINK OPTIONS...]"
    echo 'set -eu'
    echo 'cd "$(dirname "$0")"'
    echo 'here=$(pwd)'
    if [ "$arch" = armel ]; then
      echo "# armel: Debian's libc6-dev:armel $glibc_version, unpacked into ./build/armel-sysroot"
      echo "# (dpkg-deb -x, as metricstest's scripts/armel-sysroot.sh does)."
      echo 'crt1=build/armel-sysroot/usr/lib/arm-linux-gnueabi/crt1.o'
      echo '[ -f "$crt1" ] || { echo "link.sh: no $crt1: unpack libc6-dev:armel into build/armel-sysroot" >&2; exit 1; }'
    fi
    printf '%s' "exec \${CXX:-$ARCH_TRIPLET-g++}"
    for w in "${args[@]}"; do
      if [[ "$w" =~ ^[A-Za-z0-9_./=,+:-]+$ ]]; then
        printf ' %s' "$w"
      elif [[ "$w" =~ ^[A-Za-z0-9_./=,+:-]*\$here[A-Za-z0-9_./=,+:-]*$ ]]; then
        printf ' "%s"' "$w"
      else
        printf " '%s'" "$w"
      fi
    done
    printf ' "$@"\n'
  } >"$odir/link.sh"
  chmod 755 "$odir/link.sh"
  cat >"$dir/LICENSES/NOTICE" <<TXT
metricstest $version for linux/$arch: a fully static program

This file contains, besides metricstest's own code, code of these
libraries, as the link took it from Debian 12's packages:

  GNU C library (glibc): $libc
      LGPL-2.1-or-later                      LICENSES/GNU-C-library, LICENSES/LGPL-2.1
  GNU C++ library and GCC run-time support: $gcc
      GPL-3-or-later with the GCC Runtime Library Exception 3.1
                                             LICENSES/GCC-run-time, LICENSES/GPL-3
  RE2: $re2
      BSD-3-Clause; its files util/utf.h and util/rune.cc under the Lucent
      Technologies licence (both texts in LICENSES/RE2)
                                             LICENSES/RE2
  c-ares: $cares
      MIT                                    LICENSES/c-ares

The GNU C library is linked in statically. As its licence (LGPL-2.1,
section 6) asks, you may modify the library and link metricstest with your
version:

  - The library's complete source is Debian's source package glibc
    $glibc_version ("apt-get source glibc=$glibc_version" on Debian 12,
    or that version's source in the Debian archive).
  - The program's own object files, and the archives it is linked with,
    are released beside this file: $objects.tar.gz holds them and link.sh,
    the command that links them (build ID $build_id), which links them
    with your modified library too.

The GCC run-time libraries are linked under the GCC Runtime Library
Exception, which asks for no more than their licence text. RE2 and c-ares
ask that their copyright notices and licence texts stay with the program:
they are in this folder.
TXT
  pack "$stage" "$name" "$out/$name.tar.gz"
  pack "$stage" "$objects" "$out/$objects.tar.gz"
  rm -rf "$stage"
  for t in "$name" "$objects"; do
    (cd "$out" && sha256sum "$t.tar.gz" >"$t.tar.gz.sha256")
  done
  echo "$out/$name.tar.gz: $(stat -c %s "$out/$name.tar.gz") bytes, program build ID $build_id"
  echo "$out/$objects.tar.gz: $(stat -c %s "$out/$objects.tar.gz") bytes"
done
