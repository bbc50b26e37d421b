#!/usr/bin/env bash
# Checks a metricstest Debian package the way a device would see it:
#   - the control fields: package name, architecture, Recommends, and Depends
#     naming the package of every shared library the binary needs;
#   - the files: the binary (of the package's architecture, stripped), the
#     compressed manual page, the report schema and the copyright file;
#   - the installed binary runs: the package is unpacked with dpkg -x into a
#     throw-away directory and its binary runs under `unshare -n` (a network
#     namespace with only a loopback interface, so nothing it probes leaves
#     it), through qemu for armhf; it must exit 0 and its report must match
#     the packaged schema. Skipped, not failed, where unshare -n is not
#     permitted.
#
# Usage: check-deb.sh DEB ARCH REPORT_SCHEMA_CHECK...
#   ARCH is the Debian architecture the package must have (amd64, armhf).
#   REPORT_SCHEMA_CHECK... runs report_schema_check (with an emulator in
#   front of it when it was cross-built).
# Prints "[  SKIPPED ]" when the run part was skipped.
set -euo pipefail

deb=$1
want_arch=$2
shift 2
schema_check=("$@")
[ "${#schema_check[@]}" -gt 0 ] || { echo "usage: check-deb.sh DEB ARCH REPORT_SCHEMA_CHECK..." >&2; exit 2; }

fail=0
err() {
  echo "check-deb: $*" >&2
  fail=1
}

field() { dpkg-deb --field "$deb" "$1"; }

[ "$(field Package)" = metricstest ] || err "Package is '$(field Package)'"
[ "$(field Architecture)" = "$want_arch" ] ||
  err "Architecture is '$(field Architecture)', want $want_arch"
[ "$(field Recommends)" = "iw, iputils-ping, wireless-tools" ] ||
  err "Recommends is '$(field Recommends)'"
depends=$(field Depends)
[ -n "$depends" ] || err "no Depends"
# The package names of Depends, alternatives included, one per line.
dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (:].*//')

work=$(mktemp -d "${TMPDIR:-/tmp}/metricstest-deb-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"

for f in usr/bin/metricstest usr/share/man/man1/metricstest.1.gz \
  usr/share/doc/metricstest/report.schema.json usr/share/doc/metricstest/copyright; do
  [ -f "$root/$f" ] || err "missing /$f"
done
bin=$root/usr/bin/metricstest
[ -x "$bin" ] || { err "/usr/bin/metricstest is not executable"; exit 1; }

case $want_arch in
  amd64) machine="Advanced Micro Devices X86-64"; multiarch=x86_64-linux-gnu ;;
  armhf) machine="ARM"; multiarch=arm-linux-gnueabihf ;;
  *) err "unknown architecture $want_arch"; exit 1 ;;
esac
readelf -h "$bin" | grep -q "Machine: *$machine\$" || err "binary is not for $want_arch"
if [ "$want_arch" = armhf ]; then
  readelf -A "$bin" | grep -q 'Tag_ABI_VFP_args: VFP registers' ||
    err "binary does not use the hard-float calling convention"
fi
if readelf -S "$bin" | grep -qE '\.(symtab|debug_info)\b'; then
  err "binary is not stripped"
fi

# Every shared library the binary needs must come from a package named in
# Depends (for armhf, the :armhf package of the multiarch library).
while read -r soname; do
  path=""
  for dir in /lib/$multiarch /usr/lib/$multiarch; do
    if [ -e "$dir/$soname" ]; then
      path=$dir/$soname
      break
    fi
  done
  if [ -z "$path" ]; then
    err "needed library $soname not found on this machine"
    continue
  fi
  owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || true)
  owner=${owner%%:*}
  owner=${owner%%,*}
  if [ -z "$owner" ]; then
    err "no package owns $path"
  elif ! grep -qxF "$owner" <<<"$dep_names"; then
    err "Depends '$depends' lacks $owner (for $soname)"
  fi
done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

if [ "$fail" != 0 ]; then
  exit 1
fi
echo "package ok: $(basename "$deb"): Depends: $depends"

if ! unshare -n true 2>/dev/null; then
  echo "[  SKIPPED ] unshare -n is not permitted; the installed binary was not run"
  exit 0
fi
run=("$bin")
if [ "$want_arch" = armhf ] && [ "$(dpkg --print-architecture)" != armhf ]; then
  # The multiarch armhf libraries under / (what the Depends name).
  run=(qemu-arm-static -L / "$bin")
fi
mkdir -p "$work/data"
status=0
timeout -k 5 90 unshare -n env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  LUMOR_DATA="$work/data" "${run[@]}" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" != 0 ]; then
  err "installed binary exited with status $status; stderr:"
  cat "$work/err" >&2
  exit 1
fi
if ! "${schema_check[@]}" "$root/usr/share/doc/metricstest/report.schema.json" "$work/out"; then
  err "the installed binary's report does not match the packaged schema"
  exit 1
fi
echo "installed binary ok: exit 0, report matches the schema"
