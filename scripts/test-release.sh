#!/usr/bin/env bash
# Checks the release tarballs that scripts/release.sh wrote: each unpacks to
# one folder with the program, its checksum (which must match), its build ID
# (which must be the program's), the manual page, the schema, the licence
# texts and the Prometheus adapter with its units (the service's command
# naming the folder's program and adapter in /opt/metricstest). Then:
#   - the NOTICE names one version of each library linked in, and each is
#     the newest apt knows for the architecture (bookworm's security
#     updates: libc6-dev, libre2-dev and libc-ares-dev of that
#     architecture; for armel, which the security archive does not carry,
#     c-ares is the machine's own source version, built for it);
#   - hardening-check: the program is position-independent where the
#     architecture can link it so, with read-only relocations bound at
#     start; the program's own code (from the objects tarball) has the
#     stack protector and checked C library calls (hardening-check finds
#     those by a file's calls into the C library, which a static program
#     has inside it);
#   - the objects tarball links again, with its link.sh, into the very
#     program of the release (byte for byte the unstripped file);
#   - scripts/check-static.sh checks the program and runs it on the oldest
#     processor its architecture claims.
#
#   scripts/test-release.sh [ARCH...]   (default: amd64 armhf armel arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
# shellcheck source=scripts/arch.sh
. scripts/arch.sh
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=("${ARCHES[@]}")

candidate() { apt-cache policy "$1" | awk '/Candidate:/ {print $2}'; }

# check_notice ARCH NOTICE: each library's line names the newest version.
check_notice() {
  local arch=$1 notice=$2 bad=0 line want got lib pkg
  for lib in glibc re2 c-ares; do
    line=$(grep -c "Debian source package $lib " "$notice" || true)
    [ "$line" = 1 ] || { echo "test-release: $arch's NOTICE names $lib $line times" >&2; bad=1; continue; }
    case "$lib" in
      glibc) pkg=libc6-dev:$arch ;;
      re2) pkg=libre2-dev:$arch ;;
      c-ares) pkg=libc-ares-dev:$arch ;;
    esac
    if [ "$lib" = c-ares ] && [ "$ARCH_SECURITY" = no ]; then
      # Built from the source of the machine's own c-ares.
      want="source package c-ares $(dpkg-query -W -f='${source:Version}' "libc-ares-dev:$(dpkg --print-architecture)")"
    else
      want="$pkg $(candidate "$pkg")"
    fi
    got=$(grep "Debian source package $lib " "$notice")
    case "$got" in
      *"$want"[,\)\ ]*) ;;
      *) echo "test-release: $arch links $lib as '$got', not the newest ($want)" >&2; bad=1 ;;
    esac
  done
  return "$bad"
}
schema_check=tests/schema/report_schema_check.py

work=$(mktemp -d "${TMPDIR:-/tmp}/metricstest-release-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
for arch in "${arches[@]}"; do
  arch_load "$arch"
  tarball=$(ls build/release/metricstest-*-linux-"$arch".tar.gz 2>/dev/null | head -n 1)
  if [ -z "$tarball" ]; then
    echo "test-release: no tarball for $arch in build/release (make release)" >&2
    fail=1
    continue
  fi
  name=$(basename "$tarball" .tar.gz)
  (cd build/release && sha256sum --quiet -c "$name.tar.gz.sha256") ||
    { echo "test-release: $tarball does not match its .sha256" >&2; fail=1; continue; }
  tar -xzf "$tarball" -C "$work"
  dir=$work/$name
  objects=build/release/$name-objects.tar.gz
  [ -f "$objects" ] && (cd build/release && sha256sum --quiet -c "$name-objects.tar.gz.sha256") ||
    { echo "test-release: no $objects or it does not match its .sha256" >&2; fail=1; continue; }
  tar -xzf "$objects" -C "$work"
  odir=$work/$name-objects
  want="BUILD-ID LICENSES LICENSES/Apache-2.0 LICENSES/GCC-run-time LICENSES/GNU-C-library LICENSES/GPL-3 LICENSES/LGPL-2.1 LICENSES/NOTICE LICENSES/RE2 LICENSES/c-ares LICENSES/metricstest SHA256SUMS metricstest metricstest-prom metricstest.1 report.schema.json systemd systemd/prometheus-node-exporter-metricstest.service systemd/prometheus-node-exporter-metricstest.timer"
  have=$(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$have" != "$want" ]; then
    echo "test-release: $name holds: $have" >&2
    echo "test-release: expected:      $want" >&2
    fail=1
    continue
  fi
  (cd "$dir" && sha256sum --quiet -c SHA256SUMS) ||
    { echo "test-release: $name/metricstest does not match SHA256SUMS" >&2; fail=1; continue; }
  exec_start=$(sed -n 's/^ExecStart=//p' "$dir/systemd/prometheus-node-exporter-metricstest.service")
  [ "$exec_start" = "/opt/metricstest/metricstest-prom --output /var/lib/prometheus/node-exporter/metricstest.prom --run /opt/metricstest/metricstest" ] ||
    { echo "test-release: $name's service runs: $exec_start" >&2; fail=1; continue; }
  metrics=$("$dir/metricstest-prom" tests/schema/testdata/report_no_network.json 2>&1) || true
  if [ ! -x "$dir/metricstest-prom" ] || ! grep -qx 'metricstest_last_run_success 1' <<<"$metrics"; then
    echo "test-release: $name/metricstest-prom does not turn a report into metrics" >&2
    fail=1
    continue
  fi
  id=$(cat "$dir/BUILD-ID")
  readelf -n "$dir/metricstest" | grep -q "Build ID: $id\$" ||
    { echo "test-release: $name/BUILD-ID is not the program's build ID" >&2; fail=1; continue; }
  unstripped=build/release/debug/metricstest-$arch-$id.debug
  [ -f "$unstripped" ] ||
    { echo "test-release: no unstripped file $unstripped" >&2; fail=1; continue; }
  check_notice "$arch" "$dir/LICENSES/NOTICE" || fail=1
  grep -q "$name-objects.tar.gz" "$dir/LICENSES/NOTICE" ||
    { echo "test-release: $name's NOTICE does not point to its objects tarball" >&2; fail=1; }
  ! grep -qiE 'on request|\.invalid' "$dir/LICENSES/NOTICE" ||
    { echo "test-release: $name's NOTICE makes an offer" >&2; fail=1; }
  ! grep 'GNU C library' "$dir/LICENSES/NOTICE" | grep -q cross ||
    { echo "test-release: $name links the cross toolchain's C library" >&2; fail=1; }

  # The objects link again into the same program.
  [ "$arch" != armel ] || { mkdir -p "$odir/build" && ln -s "$PWD/build/armel-sysroot" "$odir/build/armel-sysroot"; }
  if ! (cd "$odir" && ./link.sh >"$work/link.log" 2>&1) || ! cmp -s "$odir/metricstest" "$unstripped"; then
    echo "test-release: $name-objects does not link into the release's program:" >&2
    cat "$work/link.log" >&2
    fail=1
  fi

  # Hardening: hardening-check on the program for what a static file shows
  # (position independence, relro, now), and on the program's own code
  # gathered into one archive for the stack protector and checked calls.
  # A static executable at a fixed address (no static-pie for the 32-bit
  # Arm C libraries) has no dynamic section, so no BIND_NOW flag to show:
  # nothing in it binds lazily (its few IRELATIVE relocations are applied
  # at start).
  pie=()
  [ "$ARCH_STATIC_PIE" = yes ] || pie=(--nopie --nobindnow)
  own=$work/$arch-own
  mkdir -p "$own"
  (cd "$odir" && find . -name '*.o' -o -name '*.a' | grep -v '^\./lib/' | grep -v '^\./build/' | sort) >"$own/list"
  (cd "$odir" && "$ARCH_TRIPLET-ld" -r -o "$own/own.o" $(grep '\.o$' "$own/list") --whole-archive $(grep '\.a$' "$own/list"))
  rm -f "$own/own.a"
  ar rcs "$own/own.a" "$own/own.o"
  echo "hardening-check ($arch):"
  # (hardening-check disassembles with the machine's objdump, which knows
  # no Arm code: only its checks of instructions need that, which are not
  # asked for here.)
  hardened=1
  hardening-check "${pie[@]}" --nocfprotection --nostackprotector --nofortify "$dir/metricstest" \
    2> >(grep -v "can't disassemble" >&2) || hardened=0
  hardening-check --nopie --norelro --nobindnow --nocfprotection "$own/own.a" \
    2> >(grep -v "can't disassemble" >&2) || hardened=0
  if [ "$hardened" = 0 ]; then
    echo "test-release: $name is not hardened" >&2
    fail=1
  fi

  bash scripts/check-static.sh "$arch" "$dir/metricstest" "$unstripped" \
    "$dir/report.schema.json" "$schema_check" || fail=1
done
[ "$fail" = 0 ] || exit 1
echo "release files ok: ${arches[*]}"
