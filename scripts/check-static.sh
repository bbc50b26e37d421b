#!/usr/bin/env bash
# Checks one fully static release file of metricstest:
#   - an executable of the architecture it claims (for armhf the hard-float
#     calling convention, for armel soft float: scripts/arch.sh), with no
#     program interpreter and no shared library needed, so it needs nothing
#     from the device's C library; position-independent (static-pie) where
#     the architecture's C library can link it so;
#   - nothing in it goes through the C library's name-service switch (NSS),
#     which loads shared modules at run time even in a static program: the
#     unstripped link output must define none of its symbols;
#   - stripped, and no larger than the size cap of its architecture;
#   - it runs on the oldest processor it claims (under qemu-user for the Arm
#     files: armel on the ARM926EJ-S of ARMv5TE boards and the ARM1176 of
#     ARMv6 ones, armhf on a Cortex-A7, arm64 on a Cortex-A53) with no
#     library tree at all, in a network namespace with only a loopback
#     interface (`unshare -n`), exits 0 and writes a report that matches the
#     schema. The run is skipped, not failed, where unshare -n is not
#     permitted ("[  SKIPPED ]").
#
# Usage: check-static.sh ARCH STRIPPED UNSTRIPPED SCHEMA REPORT_SCHEMA_CHECK
#   ARCH: amd64, armhf, armel or arm64
# Environment: STATIC_SIZE_BUDGET, in bytes (default: the architecture's cap
# below).
set -euo pipefail

arch=$1
bin=$2
unstripped=$3
schema=$4
schema_check=$5

# shellcheck source=scripts/arch.sh
. "$(dirname "$0")/arch.sh"
arch_load "$arch" || exit 2
budget=${STATIC_SIZE_BUDGET:-$ARCH_STATIC_CAP}

fail=0
err() {
  echo "check-static: $*" >&2
  fail=1
}

problems=$(arch_check_elf "$arch" "$bin") || err "$problems"
# Position-independent where the architecture's C library can link it so
# (a static-pie file has a dynamic section of its own relocations, and
# needs no library either), else a plain static executable.
type=$(readelf -h "$bin" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
if [ "$ARCH_STATIC_PIE" = yes ]; then
  [ "$type" = DYN ] || err "$bin is not position-independent (type $type, want static-pie)"
elif [ "$type" != EXEC ] || ! readelf -d "$bin" | grep -q 'There is no dynamic section'; then
  err "$bin is not a fully static executable (type $type)"
fi

# Nothing of the C library's name-service switch in the link output.
bash "$(dirname "$0")/check-static-link.sh" "$unstripped" "$ARCH_NM" >/dev/null || fail=1

size=$(stat -c %s "$bin")
awk -v a="$arch" -v f="$bin" -v s="$size" -v b="$budget" 'BEGIN {
  printf "static %s file: %s, %d bytes (%.2f MB, %.2f MiB), cap %d bytes\n", a, f, s, s / 1e6, s / 1048576, b }'
if [ "$size" -gt "$budget" ]; then
  err "$size bytes is over the cap of $budget bytes"
fi

[ "$fail" = 0 ] || exit 1

if ! unshare -n true 2>/dev/null; then
  echo "[  SKIPPED ] unshare -n is not permitted; the static $arch file was not run"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/metricstest-static-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/no-libraries"
for cpu in "${ARCH_CPUS[@]}"; do
  # -L points qemu at an empty directory: a program that needed any library
  # or loader of its architecture could not start.
  run=("$bin")
  [ -z "$ARCH_QEMU" ] || run=("$ARCH_QEMU" -cpu "$cpu" -L "$work/no-libraries" "$bin")
  status=0
  timeout -k 5 120 unshare -n env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    LUMOR_DATA="$work/data" "${run[@]}" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" != 0 ]; then
    echo "check-static: the static $arch file exited with status $status on $cpu; stderr:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  if ! "$schema_check" "$schema" "$work/out"; then
    echo "check-static: the static $arch file's report on $cpu does not match the schema" >&2
    exit 1
  fi
  grep -q " on $ARCH_PLATFORM (" "$work/err" || {
    echo "check-static: no summary line for $ARCH_PLATFORM on standard error ($cpu)" >&2
    exit 1
  }
  echo "static $arch file ok on $cpu: runs without libraries, report matches the schema"
done
