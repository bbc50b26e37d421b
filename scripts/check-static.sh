#!/usr/bin/env bash
# Checks one fully static release file of metricstest:
#   - an executable of the architecture it claims (for armhf the hard-float
#     calling convention, for armel soft float), with no program interpreter
#     and no dynamic section, so it needs nothing from the device's C library;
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

case "$arch" in
  amd64) machine='Advanced Micro Devices X86-64' nm=nm cap=2600000 cpus=(native) platform=linux/amd64 ;;
  armhf) machine='ARM' nm=arm-linux-gnueabihf-nm cap=1600000 cpus=(cortex-a7) platform=linux/arm ;;
  armel) machine='ARM' nm=arm-linux-gnueabi-nm cap=2100000 cpus=(arm926 arm1176) platform=linux/arm ;;
  arm64) machine='AArch64' nm=aarch64-linux-gnu-nm cap=2400000 cpus=(cortex-a53) platform=linux/arm64 ;;
  *) echo "check-static: unknown architecture $arch" >&2; exit 2 ;;
esac
budget=${STATIC_SIZE_BUDGET:-$cap}

fail=0
err() {
  echo "check-static: $*" >&2
  fail=1
}

readelf -h "$bin" | grep -q "Machine: *$machine\$" || err "$bin is not a $arch file"
case "$arch" in
  armhf)
    readelf -A "$bin" | grep -q 'Tag_ABI_VFP_args: VFP registers' ||
      err "$bin does not use the hard-float calling convention"
    ;;
  armel)
    # Soft float: no floating-point registers in calls, no FPU needed. (The
    # file's Tag_CPU_arch says v7: libatomic brings ARMv7 variants that it
    # picks at run time only on such a core; the runs below prove ARMv5.)
    if readelf -A "$bin" | grep -qE 'Tag_ABI_VFP_args: VFP registers|Tag_FP_arch'; then
      err "$bin needs a floating-point unit (not armel's soft float)"
    fi
    ;;
esac
if readelf -l "$bin" | grep -q 'INTERP'; then
  err "$bin asks for a program interpreter (not static)"
fi
if ! readelf -d "$bin" | grep -q 'There is no dynamic section'; then
  err "$bin has a dynamic section (not fully static)"
fi
if readelf -S "$bin" | grep -qE '\.(symtab|debug_info)\b'; then
  err "$bin is not stripped"
fi

# Nothing of the C library's name-service switch in the link output.
bash "$(dirname "$0")/check-static-link.sh" "$unstripped" "$nm" >/dev/null || fail=1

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
for cpu in "${cpus[@]}"; do
  # -L points qemu at an empty directory: a program that needed any library
  # or loader of its architecture could not start.
  case "$arch" in
    amd64) run=("$bin") ;;
    arm64) run=(qemu-aarch64-static -cpu "$cpu" -L "$work/no-libraries" "$bin") ;;
    *) run=(qemu-arm-static -cpu "$cpu" -L "$work/no-libraries" "$bin") ;;
  esac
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
  grep -q " on $platform (" "$work/err" || {
    echo "check-static: no summary line for $platform on standard error ($cpu)" >&2
    exit 1
  }
  echo "static $arch file ok on $cpu: runs without libraries, report matches the schema"
done
