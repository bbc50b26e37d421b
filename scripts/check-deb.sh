#!/usr/bin/env bash
# Checks a metricstest Debian package the way a device would see it:
#   - the control fields: package name, architecture, Recommends; Depends
#     naming the package of every shared library the program needs, and no
#     Depends at all for a fully static program;
#   - the files: the wrapper /usr/bin/metricstest (a POSIX sh script), the
#     program /usr/lib/metricstest/metricstest (of the package's architecture,
#     stripped), the compressed manual page, the report schema and the
#     copyright file; the maintainer scripts postinst and postrm;
#   - the installed package runs as root and writes nothing under /usr: the
#     package is unpacked with dpkg -x and laid over /usr with an overlay
#     mount, and /var/lib gets one too, both in a private mount namespace that
#     also has a network of its own with only a loopback interface (`unshare
#     -n -m`), so nothing the program probes leaves it and nothing it writes
#     reaches the machine. There postinst runs, the wrapper is checked to pass
#     its arguments and to set LUMOR_DATA only when it is unset or empty (with
#     a stand-in program), the program runs through the wrapper with no
#     LUMOR_DATA (through qemu for armhf), and postrm purges. Checked: exit
#     status 0, a report that matches the packaged schema, agent.log in
#     /var/lib/metricstest (0755 root:root), nothing new or changed under
#     /usr (the overlay's upper directory stays empty), nothing left in
#     /var/lib after the purge. Skipped, not failed, where the namespaces or
#     the overlay mounts are not permitted (not root, in some containers).
#
# Usage: check-deb.sh DEB ARCH REPORT_SCHEMA_CHECK...
#   ARCH is the Debian architecture the package must have (amd64, armhf).
#   REPORT_SCHEMA_CHECK... runs report_schema_check (with an emulator in
#   front of it when it was cross-built).
# Prints "[  SKIPPED ]" when the run part was skipped.
set -euo pipefail

# ---- Inside the private mount and network namespace ---------------------------
# installed_run WORK: lays the unpacked package (WORK/root, and WORK/shim for
# a foreign architecture) over /usr and a scratch layer over /var/lib, then
# installs, checks the wrapper, runs and purges, leaving what it saw in WORK.
# Exits 77 when an overlay cannot be mounted here.
installed_run() {
  local work=$1 usr_layers="$1/root/usr:/usr"
  [ -d "$work/shim/usr" ] && usr_layers="$work/shim/usr:$usr_layers"
  mkdir -p "$work/usr-upper" "$work/usr-work" "$work/var-upper" "$work/var-work"
  mount -t overlay -o "lowerdir=$usr_layers,upperdir=$work/usr-upper,workdir=$work/usr-work" \
    check-deb-usr /usr 2>"$work/mount.err" || exit 77
  mount -t overlay -o "lowerdir=/var/lib,upperdir=$work/var-upper,workdir=$work/var-work" \
    check-deb-var /var/lib 2>"$work/mount.err" || exit 77

  sh "$work/control/postinst" configure
  stat -c '%a %U:%G %F' /var/lib/metricstest >"$work/datadir.stat"

  # The wrapper, with a stand-in program that prints what it was given.
  mount --bind "$work/stand-in" /usr/lib/metricstest/metricstest
  {
    echo "-- unset"
    env -u LUMOR_DATA /usr/bin/metricstest 'two words' '' '*' -x
    echo "-- empty"
    LUMOR_DATA='' /usr/bin/metricstest
    echo "-- set"
    LUMOR_DATA=/srv/agent-data /usr/bin/metricstest --help
  } >"$work/wrapper.out" 2>&1
  umount /usr/lib/metricstest/metricstest

  local status=0
  timeout -k 5 120 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/bin/metricstest \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  echo "$status" >"$work/status"
  if [ -f /var/lib/metricstest/agent.log ] && [ ! -L /var/lib/metricstest/agent.log ]; then
    echo yes >"$work/agent-log"
  fi
  sh "$work/control/postrm" purge
  [ -e /var/lib/metricstest ] || echo yes >"$work/purged"
}

if [ "${1:-}" = __installed-run ]; then
  installed_run "$2"
  exit 0
fi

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
# The package names of Depends, alternatives included, one per line.
dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (:].*//')

# The overlays hide whatever lies under /usr and /var/lib: the work directory
# must lie elsewhere.
tmp=${TMPDIR:-/tmp}
case $(realpath -m "$tmp")/ in
  /usr/* | /var/lib/*) tmp=/tmp ;;
esac
work=$(mktemp -d "$tmp/metricstest-deb-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

for f in usr/bin/metricstest usr/lib/metricstest/metricstest usr/share/man/man1/metricstest.1.gz \
  usr/share/doc/metricstest/report.schema.json usr/share/doc/metricstest/copyright; do
  [ -f "$root/$f" ] || err "missing /$f"
done
# Nothing but /usr: the data directory is made by postinst, not shipped.
others=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$others" ] || err "files outside /usr: $others"
for f in postinst postrm; do
  if [ ! -f "$work/control/$f" ]; then
    err "no $f maintainer script"
  elif [ "$(stat -c %a "$work/control/$f")" != 755 ]; then
    err "$f has mode $(stat -c %a "$work/control/$f"), want 755"
  elif ! sh -n "$work/control/$f"; then
    err "$f is not a valid sh script"
  fi
done

wrapper=$root/usr/bin/metricstest
bin=$root/usr/lib/metricstest/metricstest
[ -x "$wrapper" ] || { err "/usr/bin/metricstest is not executable"; exit 1; }
[ -x "$bin" ] || { err "/usr/lib/metricstest/metricstest is not executable"; exit 1; }
[ "$(head -n 1 "$wrapper")" = "#!/bin/sh" ] || err "/usr/bin/metricstest is not a #!/bin/sh script"
sh -n "$wrapper" || err "/usr/bin/metricstest is not a valid sh script"

case $want_arch in
  amd64) machine="Advanced Micro Devices X86-64"; multiarch=x86_64-linux-gnu ;;
  armhf) machine="ARM"; multiarch=arm-linux-gnueabihf ;;
  *) err "unknown architecture $want_arch"; exit 1 ;;
esac
readelf -h "$bin" | grep -q "Machine: *$machine\$" || err "program is not for $want_arch"
if [ "$want_arch" = armhf ]; then
  readelf -A "$bin" | grep -q 'Tag_ABI_VFP_args: VFP registers' ||
    err "program does not use the hard-float calling convention"
fi
if readelf -S "$bin" | grep -qE '\.(symtab|debug_info)\b'; then
  err "program is not stripped"
fi

# A fully static program (no program interpreter) needs no library, and the
# package depends on none. Otherwise every shared library the program needs
# must come from a package named in Depends (for armhf, the :armhf package of
# the multiarch library).
if ! readelf -l "$bin" | grep -q 'INTERP'; then
  linkage=static
  readelf -d "$bin" | grep -q 'There is no dynamic section' ||
    err "program has no interpreter but a dynamic section"
  [ -z "$depends" ] || err "static program, but Depends is '$depends'"
else
  linkage=dynamic
  [ -n "$depends" ] || err "no Depends"
fi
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
echo "package ok: $(basename "$deb"): $linkage program; Depends: ${depends:-none}"

if [ "$(id -u)" != 0 ] || ! unshare -n -m true 2>/dev/null; then
  echo "[  SKIPPED ] not root or no private namespaces here; the installed package was not run"
  exit 0
fi

# The stand-in program for the wrapper's check.
printf '%s\n' '#!/bin/sh' 'echo "LUMOR_DATA=${LUMOR_DATA-(unset)} args=$#"' \
  'for a in "$@"; do echo "[$a]"; done' >"$work/stand-in"
chmod 755 "$work/stand-in"
if [ "$want_arch" = armhf ] && [ "$(dpkg --print-architecture)" != armhf ]; then
  # The kernel is not assumed to run Arm programs by itself: a layer above the
  # package puts a stand-in at the program's path that runs the program under
  # qemu from beside it, so it still finds itself in /usr/lib/metricstest.
  mkdir -p "$work/shim/usr/lib/metricstest"
  cp "$bin" "$work/shim/usr/lib/metricstest/metricstest.armhf"
  printf '%s\n' '#!/bin/sh' \
    'exec qemu-arm-static -L / /usr/lib/metricstest/metricstest.armhf "$@"' \
    >"$work/shim/usr/lib/metricstest/metricstest"
  chmod 755 "$work/shim/usr/lib/metricstest/metricstest"
fi

ns_status=0
timeout -k 5 180 unshare -n -m --propagation private \
  bash "${BASH_SOURCE[0]}" __installed-run "$work" || ns_status=$?
if [ "$ns_status" = 77 ]; then
  echo "[  SKIPPED ] no overlay mount here ($(cat "$work/mount.err")); the installed package was not run"
  exit 0
fi
[ "$ns_status" = 0 ] || { err "the installed run failed with status $ns_status"; exit 1; }

want_wrapper='-- unset
LUMOR_DATA=/var/lib/metricstest args=4
[two words]
[]
[*]
[-x]
-- empty
LUMOR_DATA=/var/lib/metricstest args=0
-- set
LUMOR_DATA=/srv/agent-data args=1
[--help]'
if [ "$(cat "$work/wrapper.out")" != "$want_wrapper" ]; then
  err "the wrapper passed on, to a stand-in program (want, got):"
  diff <(echo "$want_wrapper") "$work/wrapper.out" >&2 || true
fi
[ "$(cat "$work/datadir.stat")" = "755 root:root directory" ] ||
  err "postinst made /var/lib/metricstest as: $(cat "$work/datadir.stat")"
status=$(cat "$work/status")
if [ "$status" != 0 ]; then
  err "the installed program exited with status $status; stderr:"
  cat "$work/err" >&2
fi
[ -f "$work/agent-log" ] || err "no agent.log in /var/lib/metricstest after the run"
written=$(cd "$work/usr-upper" && find . -mindepth 1 | head -20)
[ -z "$written" ] || err "the run wrote under /usr: $written"
[ -f "$work/purged" ] || err "postrm purge left /var/lib/metricstest"
left=$(cd "$work/var-upper" && find . -mindepth 1 | head -20)
[ -z "$left" ] || err "left in /var/lib after the purge: $left"
if [ "$status" = 0 ] &&
  ! "${schema_check[@]}" "$root/usr/share/doc/metricstest/report.schema.json" "$work/out"; then
  err "the installed program's report does not match the packaged schema"
fi
[ "$fail" = 0 ] || exit 1
echo "installed package ok: exit 0, report matches the schema, agent.log in /var/lib/metricstest, /usr untouched, purge removes the data"
