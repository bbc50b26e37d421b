#!/usr/bin/env bash
# The ELF checks of scripts/arch.sh, which the release and package checks
# share, on the command as this build tree linked it:
#   - unstripped, it fails as "not stripped";
#   - stripped, it passes for its own architecture;
#   - stripped, it fails for an architecture it is not: amd64 and arm64 by
#     machine; armhf as armel by its floating-point calling convention.
# Usage: arch_check_test.sh ARCH PROGRAM STRIP
set -uo pipefail
arch=$1 program=$2 strip=$3
# shellcheck source=scripts/arch.sh
. "$(dirname "$0")/../../scripts/arch.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/arch-check-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$strip" --strip-all -o "$work/stripped" "$program" || exit 1
case "$arch" in
  amd64) other=arm64 want_other="is not a arm64 file" ;;
  arm64) other=amd64 want_other="is not a amd64 file" ;;
  armhf) other=armel want_other="needs a floating-point unit" ;;
  *) echo "arch_check_test: no case for $arch"; exit 1 ;;
esac
fail=0
# expect NAME STATUS TEXT ARCH FILE: arch_check_elf's status and a line of
# its output.
expect() {
  local name=$1 want_status=$2 want_text=$3 out status=0
  out=$(arch_check_elf "$4" "$5") || status=$?
  if [ "$status" != "$want_status" ] || ! grep -qF -- "$want_text" <<<"$out$([ -n "$want_text" ] || echo)"; then
    echo "FAIL $name: status $status, output: $out"
    fail=1
  else
    echo "ok   $name"
  fi
}
expect "unstripped" 1 "is not stripped" "$arch" "$program"
expect "stripped, own architecture" 0 "" "$arch" "$work/stripped"
expect "stripped, as $other" 1 "$want_other" "$other" "$work/stripped"
exit "$fail"
