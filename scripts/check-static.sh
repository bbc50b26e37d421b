#!/usr/bin/env bash
# Checks the fully static armhf file:
#   - a 32-bit Arm hard-float executable with no program interpreter and no
#     dynamic section, so it needs nothing from the device's C library;
#   - nothing in it goes through the C library's name-service switch (NSS),
#     which loads shared modules at run time even in a static program: the
#     unstripped link output must define none of its symbols;
#   - stripped, and no larger than the size budget;
#   - the code a run executes lies together at the start of its text (the
#     `.text.hot` section of cmake/hot-text.ld);
#   - it runs: under qemu-arm-static with no Arm library tree at all, in a
#     network namespace with only a loopback interface (`unshare -n`), exits 0
#     and writes a report that matches the schema. The run is skipped, not
#     failed, where unshare -n is not permitted ("[  SKIPPED ]").
#
# Usage: check-static.sh STRIPPED UNSTRIPPED SCHEMA REPORT_SCHEMA_CHECK
# Environment: STATIC_SIZE_BUDGET, in bytes (default 1600000).
set -euo pipefail

bin=$1
unstripped=$2
schema=$3
schema_check=$4
budget=${STATIC_SIZE_BUDGET:-1600000}

fail=0
err() {
  echo "check-static: $*" >&2
  fail=1
}

readelf -h "$bin" | grep -q 'Machine: *ARM$' || err "$bin is not a 32-bit Arm file"
readelf -A "$bin" | grep -q 'Tag_ABI_VFP_args: VFP registers' ||
  err "$bin does not use the hard-float calling convention"
if readelf -l "$bin" | grep -q 'INTERP'; then
  err "$bin asks for a program interpreter (not static)"
fi
if ! readelf -d "$bin" | grep -q 'There is no dynamic section'; then
  err "$bin has a dynamic section (not fully static)"
fi
if readelf -S "$bin" | grep -qE '\.(symtab|debug_info)\b'; then
  err "$bin is not stripped"
fi
if ! readelf -SW "$bin" | grep -q ' \.text\.hot '; then
  err "$bin has no .text.hot section: cmake/hot-text.ld was not applied"
fi

# The C library's name-service switch (its __nss_* machinery and the
# built-in _nss_files_* and _nss_dns_* modules) comes in with any of
# getaddrinfo, gethostbyname, getpwnam, getservbyname and the like; at run
# time it reads /etc/nsswitch.conf and may load the device's libnss_*.so.
nss=$(arm-linux-gnueabihf-nm "$unstripped" | grep -E ' _?_nss_' || true)
if [ -n "$nss" ]; then
  err "the name-service switch is linked in, $(wc -l <<<"$nss") symbols, such as:"
  head -5 <<<"$nss" >&2
fi

size=$(stat -c %s "$bin")
awk -v f="$bin" -v s="$size" -v b="$budget" 'BEGIN {
  printf "static armhf file: %s, %d bytes (%.2f MB, %.2f MiB), budget %d bytes\n", f, s, s / 1e6, s / 1048576, b }'
if [ "$size" -gt "$budget" ]; then
  err "$size bytes is over the budget of $budget bytes"
fi

[ "$fail" = 0 ] || exit 1

if ! unshare -n true 2>/dev/null; then
  echo "[  SKIPPED ] unshare -n is not permitted; the static file was not run"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/metricstest-static-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/no-arm-libraries"
status=0
# -L points qemu at an empty directory: a program that needed any Arm
# library or loader could not start.
timeout -k 5 120 unshare -n env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  LUMOR_DATA="$work/data" qemu-arm-static -L "$work/no-arm-libraries" "$bin" \
  >"$work/out" 2>"$work/err" || status=$?
if [ "$status" != 0 ]; then
  echo "check-static: the static file exited with status $status; stderr:" >&2
  cat "$work/err" >&2
  exit 1
fi
if ! "$schema_check" "$schema" "$work/out"; then
  echo "check-static: the static file's report does not match the schema" >&2
  exit 1
fi
grep -q ' on linux/arm (' "$work/err" || {
  echo "check-static: no summary line for linux/arm on standard error" >&2
  exit 1
}
echo "static armhf file ok: runs under qemu without Arm libraries, report matches the schema"
