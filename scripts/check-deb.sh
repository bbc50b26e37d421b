#!/usr/bin/env bash
# Checks a metricstest Debian package (from debian/, scripts/build-deb.sh) the
# way a device would see it:
#   - the control fields: package name, version (the one debian/changelog
#     gives), architecture, Recommends, Suggests; Depends naming the package
#     of every shared library the program needs, and python3;
#   - the files: the wrapper /usr/bin/metricstest (a POSIX sh script), the
#     program /usr/libexec/metricstest/metricstest (of the package's
#     architecture, dynamically linked, stripped), the compressed manual page,
#     the report schema in /usr/share/metricstest with its link from the doc
#     directory, the copyright file and changelog, the log directory
#     /var/log/metricstest that the package owns, no developer README; the
#     maintainer script postrm;
#   - the Prometheus adapter /usr/libexec/metricstest/metricstest-prom (a
#     python3 script, executable), run on the lab's stored reports; its
#     service and timer in /lib/systemd/system, where systemd looks
#     (systemd-analyze verify, where it is installed), the service's
#     command naming the package's own files; the maintainer scripts, with
#     stand-ins for systemctl and debhelper's systemd helpers, enable and
#     start nothing on installation, and never start the service;
#   - with the -dbgsym package given: it holds the debug file of the
#     program's build ID, and that file names the program's functions
#     (addr2line turns the address of main into "main");
#   - the installed package runs as root and writes nothing under /usr: the
#     package is unpacked with dpkg -x and laid over /usr with an overlay
#     mount, /var/log and /var/lib get one too, all in a private mount
#     namespace that also has a network of its own with only a loopback
#     interface (`unshare -n -m`), so nothing the program probes leaves it and
#     nothing it writes reaches the machine. There the log directory is
#     unpacked as dpkg would, the wrapper is checked to pass its arguments and
#     to set LUMOR_DATA only when it is unset or empty (with a stand-in
#     program), --version is checked to name the package's version, the
#     program runs through the wrapper with no LUMOR_DATA (through qemu for
#     armhf and arm64), and postrm purges. Checked: exit status 0, a report
#     that matches the packaged schema, agent.log in /var/log/metricstest
#     (0755 root:root), nothing new or changed under /usr (the overlay's upper
#     directory stays empty), nothing left in /var/log or /var/lib after the
#     purge. The service's command runs too, with node exporter's textfile
#     directory in the /var/lib layer: it writes metricstest.prom there,
#     with metricstest_last_run_success 1. Skipped, not failed, where the namespaces or the overlay mounts
#     are not permitted (not root, in some containers).
#
# Usage: check-deb.sh [--dbgsym DBGSYM_DEB] [--no-run] DEB ARCH REPORT_SCHEMA_CHECK...
#   --no-run leaves the installed run out.
#   ARCH is the Debian architecture the package must have (amd64, armhf,
#   arm64). REPORT_SCHEMA_CHECK... runs report_schema_check (with an
#   emulator in front of it when it was cross-built).
# Prints "[  SKIPPED ]" when the run part was skipped.
set -euo pipefail

program_path=/usr/libexec/metricstest/metricstest
adapter_path=/usr/libexec/metricstest/metricstest-prom
log_dir=/var/log/metricstest
unit_dir=/lib/systemd/system
unit=prometheus-node-exporter-metricstest
textfile_dir=/var/lib/prometheus/node-exporter

# ---- Inside the private mount and network namespace ---------------------------
# installed_run WORK: lays the unpacked package (WORK/root, and WORK/shim for
# a foreign architecture) over /usr and scratch layers over /var/log and
# /var/lib, then unpacks the log directory, checks the wrapper, runs and
# purges, leaving what it saw in WORK. Exits 77 when an overlay cannot be
# mounted here.
installed_run() {
  local work=$1 usr_layers="$1/root/usr:/usr" dir
  [ -d "$work/shim/usr" ] && usr_layers="$work/shim/usr:$usr_layers"
  mkdir -p "$work/usr-upper" "$work/usr-work"
  mount -t overlay -o "lowerdir=$usr_layers,upperdir=$work/usr-upper,workdir=$work/usr-work" \
    check-deb-usr /usr 2>"$work/mount.err" || exit 77
  # The purge also removes the data directory of packages before 1.0.0,
  # /var/lib/metricstest: the machine's own must stay untouched.
  for dir in log lib; do
    mkdir -p "$work/var-$dir-upper" "$work/var-$dir-work"
    mount -t overlay -o "lowerdir=/var/$dir,upperdir=$work/var-$dir-upper,workdir=$work/var-$dir-work" \
      "check-deb-var-$dir" "/var/$dir" 2>"$work/mount.err" || exit 77
  done

  # What dpkg unpacks outside /usr: the log directory, as the package has it.
  cp -a "$work/root$log_dir" "$log_dir"
  stat -c '%a %U:%G %F' "$log_dir" >"$work/datadir.stat"

  # The wrapper, with a stand-in program that prints what it was given.
  mount --bind "$work/stand-in" "$program_path"
  {
    echo "-- unset"
    env -u LUMOR_DATA /usr/bin/metricstest 'two words' '' '*' -x
    echo "-- empty"
    LUMOR_DATA='' /usr/bin/metricstest
    echo "-- set"
    LUMOR_DATA=/srv/agent-data /usr/bin/metricstest --help
  } >"$work/wrapper.out" 2>&1
  umount "$program_path"

  timeout -k 5 60 /usr/bin/metricstest --version >"$work/version" 2>&1 || true
  local status=0
  timeout -k 5 120 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/bin/metricstest \
    >"$work/out" 2>"$work/err" </dev/null || status=$?
  echo "$status" >"$work/status"
  if [ -f "$log_dir/agent.log" ] && [ ! -L "$log_dir/agent.log" ]; then
    echo yes >"$work/agent-log"
  fi
  # The service's command as systemd runs it, into the textfile directory
  # that node exporter's package would have made (where this machine has
  # none: the layer over /var/lib takes what is made here, and it goes).
  local made=""
  [ -e /var/lib/prometheus ] || made=/var/lib/prometheus
  mkdir -p "$textfile_dir"
  local exec_start
  exec_start=$(sed -n 's/^ExecStart=//p' "$work/root$unit_dir/$unit.service")
  status=0
  eval "timeout -k 5 120 env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin $exec_start" \
    >"$work/service.out" 2>&1 </dev/null || status=$?
  echo "$status" >"$work/service.status"
  cp "$textfile_dir/metricstest.prom" "$work/service.prom" 2>/dev/null || true
  ls -A "$textfile_dir" | grep metricstest >"$work/service.files" || true
  if [ -n "$made" ]; then
    rm -rf "$made"
  else
    rm -f "$textfile_dir/metricstest.prom"
  fi
  # (debhelper's part of it runs the stand-ins of systemd's tools, made
  # below for the maintainer scripts' check.)
  PATH="$work/stubs:$PATH" sh "$work/control/postrm" purge
  [ -e "$log_dir" ] || echo yes >"$work/purged"
}

if [ "${1:-}" = __installed-run ]; then
  installed_run "$2"
  exit 0
fi

dbgsym=""
run=1
while [ "$#" -gt 0 ]; do
  case $1 in
    --dbgsym) dbgsym=$2; shift 2 ;;
    --no-run) run=0; shift ;;
    *) break ;;
  esac
done
deb=$1
want_arch=$2
shift 2
schema_check=("$@")
[ "${#schema_check[@]}" -gt 0 ] ||
  { echo "usage: check-deb.sh [--dbgsym DBGSYM_DEB] [--no-run] DEB ARCH REPORT_SCHEMA_CHECK..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)

fail=0
err() {
  echo "check-deb: $*" >&2
  fail=1
}

field() { dpkg-deb --field "$deb" "$1"; }

want_version=$(cmake -P "$here/../cmake/version.cmake")
[ "$(field Package)" = metricstest ] || err "Package is '$(field Package)'"
[ "$(field Version)" = "$want_version" ] ||
  err "Version is '$(field Version)', debian/changelog gives $want_version"
[ "$(field Architecture)" = "$want_arch" ] ||
  err "Architecture is '$(field Architecture)', want $want_arch"
[ "$(field Recommends)" = "iputils-ping, iw, wireless-tools" ] ||
  err "Recommends is '$(field Recommends)'"
[ "$(field Suggests)" = prometheus-node-exporter ] || err "Suggests is '$(field Suggests)'"
depends=$(field Depends)
# The package names of Depends, alternatives included, one per line.
dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (:].*//')

# The overlays hide whatever lies under /usr and /var: the work directory
# must lie elsewhere.
tmp=${TMPDIR:-/tmp}
case $(realpath -m "$tmp")/ in
  /usr/* | /var/*) tmp=/tmp ;;
esac
work=$(mktemp -d "$tmp/metricstest-deb-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

doc=usr/share/doc/metricstest
for f in usr/bin/metricstest "${program_path#/}" usr/share/man/man1/metricstest.1.gz \
  usr/share/metricstest/report.schema.json "$doc/copyright" "$doc/changelog.gz"; do
  [ -f "$root/$f" ] || err "missing /$f"
done
[ "$(readlink "$root/$doc/report.schema.json")" = ../../metricstest/report.schema.json ] ||
  err "/$doc/report.schema.json is not a link to /usr/share/metricstest/report.schema.json"
[ -d "$root$log_dir" ] || err "the package does not ship $log_dir"
[ ! -e "$root/$doc/README.md" ] || err "the developer README is in /$doc"
# Nothing but /usr, the log directory and the systemd units.
others=$(cd "$root" && find . -mindepth 1 ! -path './usr' ! -path './usr/*' \
  ! -path ./var ! -path ./var/log ! -path ".$log_dir" \
  ! -path ./lib ! -path ./lib/systemd ! -path ".$unit_dir" \
  ! -path ".$unit_dir/$unit.service" ! -path ".$unit_dir/$unit.timer")
[ -z "$others" ] || err "files outside /usr: $others"
if [ ! -f "$work/control/postrm" ]; then
  err "no postrm maintainer script"
elif [ "$(stat -c %a "$work/control/postrm")" != 755 ]; then
  err "postrm has mode $(stat -c %a "$work/control/postrm"), want 755"
elif ! sh -n "$work/control/postrm"; then
  err "postrm is not a valid sh script"
fi

wrapper=$root/usr/bin/metricstest
bin=$root$program_path
[ -x "$wrapper" ] || { err "/usr/bin/metricstest is not executable"; exit 1; }
[ -x "$bin" ] || { err "$program_path is not executable"; exit 1; }
[ "$(head -n 1 "$wrapper")" = "#!/bin/sh" ] || err "/usr/bin/metricstest is not a #!/bin/sh script"
sh -n "$wrapper" || err "/usr/bin/metricstest is not a valid sh script"

case $want_arch in
  amd64) machine="Advanced Micro Devices X86-64"; multiarch=x86_64-linux-gnu; qemu="" ;;
  armhf) machine="ARM"; multiarch=arm-linux-gnueabihf; qemu=qemu-arm-static ;;
  arm64) machine="AArch64"; multiarch=aarch64-linux-gnu; qemu=qemu-aarch64-static ;;
  *) err "unknown architecture $want_arch"; exit 1 ;;
esac
[ "$want_arch" = "$(dpkg --print-architecture)" ] && qemu=""
readelf -h "$bin" | grep -q "Machine: *$machine\$" || err "program is not for $want_arch"
if [ "$want_arch" = armhf ]; then
  readelf -A "$bin" | grep -q 'Tag_ABI_VFP_args: VFP registers' ||
    err "program does not use the hard-float calling convention"
fi
if readelf -S "$bin" | grep -qE '\.(symtab|debug_info)\b'; then
  err "program is not stripped"
fi

# The program is linked against the shared libraries, and every one it needs
# comes from a package named in Depends (for a foreign architecture, the
# multiarch library's package).
readelf -l "$bin" | grep -q 'INTERP' || err "program is linked statically"
[ -n "$depends" ] || err "no Depends"
needed=0
while read -r soname; do
  needed=$((needed + 1))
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
[ "$needed" -gt 0 ] || err "program needs no shared library"

# The Prometheus adapter: the script of tools/prometheus, for python3 (in
# Depends), run here on the lab's stored reports (the command's whole
# standard output and a report file). Its own test checks its output.
adapter=$root$adapter_path
grep -qxF python3 <<<"$dep_names" || err "Depends '$depends' lacks python3 (for $adapter_path)"
if [ ! -f "$adapter" ] || [ ! -x "$adapter" ]; then
  err "$adapter_path is missing or not executable"
else
  [ "$(head -n 1 "$adapter")" = "#!/usr/bin/python3" ] || err "$adapter_path is not a #!/usr/bin/python3 script"
  cmp -s "$adapter" "$here/../tools/prometheus/metricstest-prom" ||
    err "$adapter_path is not tools/prometheus/metricstest-prom"
  for input in "$here"/../tests/e2e/testdata/*/stdout "$here/../tests/schema/testdata/report_no_network.json"; do
    if ! "$adapter" "$input" >"$work/adapter.out" 2>"$work/adapter.err"; then
      err "$adapter_path fails on $input: $(cat "$work/adapter.err")"
    elif ! grep -qx 'metricstest_last_run_success 1' "$work/adapter.out" ||
      ! grep -q '^metricstest_check_failing{id="1\.1a"}' "$work/adapter.out"; then
      err "$adapter_path gives no metrics for $input"
    fi
  done
fi

# The units, where systemd looks for a package's units; the service's
# command names the package's program and adapter (no path of a by-hand
# installation); the timer is the one to enable.
unit_paths=$(systemd-analyze --system unit-paths 2>/dev/null || echo "$unit_dir")
grep -qxF "$unit_dir" <<<"$unit_paths" || err "systemd does not look in $unit_dir"
for f in "$unit.service" "$unit.timer"; do
  [ -f "$root$unit_dir/$f" ] || err "missing $unit_dir/$f"
done
if [ -f "$root$unit_dir/$unit.service" ]; then
  exec_start=$(sed -n 's/^ExecStart=//p' "$root$unit_dir/$unit.service")
  for path in /usr/bin/metricstest "$adapter_path"; do
    grep -qE "(^|[^[:alnum:]/._-])$path([^[:alnum:]/._-]|\$)" <<<"$exec_start" || err "the service's ExecStart does not run $path: $exec_start"
  done
  grep -qx "ConditionPathIsDirectory=$textfile_dir" "$root$unit_dir/$unit.service" ||
    err "the service does not skip itself where $textfile_dir does not exist"
fi
grep -qx 'WantedBy=timers.target' "$root$unit_dir/$unit.timer" 2>/dev/null ||
  err "the timer is not wanted by timers.target"
if command -v systemd-analyze >/dev/null; then
  verify=$(cd "$root$unit_dir" && systemd-analyze verify --man=no "$unit.service" "$unit.timer" 2>&1) ||
    err "systemd-analyze verify fails on the units: $verify"
  [ -z "$verify" ] || err "systemd-analyze verify complains about the units: $verify"
fi

# What the maintainer scripts do with the units: copies of them run with
# stand-ins for systemctl and debhelper's systemd helpers, which log their
# arguments, and with their test for a running systemd (/run/systemd/system)
# pointed at a directory of the work tree, so nothing reaches this machine's
# systemd. A new installation (the helper has not seen the timer before;
# was-enabled says yes then, as it does for a unit it does not know) enables
# nothing; the real deb-systemd-invoke starts no disabled unit, so
# installing starts nothing. No script starts the service (a run of the
# self-test); an upgrade restarts the timer (if enabled), removal stops it.
if grep -qE '/(systemctl|deb-systemd-invoke)|/deb-systemd-helper [a-z]' "$work"/control/p*; then
  err "a maintainer script runs systemd's tools by their absolute path: not run here"
else
  mkdir -p "$work/stubs" "$work/systemd-running" "$work/maint"
  for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
    cat >"$work/stubs/$tool" <<EOF
#!/bin/sh
echo "$tool \$*" >>"$work/maint.log"
[ "\$1 \$2" != "debian-installed $unit.timer" ]
EOF
    chmod 755 "$work/stubs/$tool"
  done
  for f in "$work"/control/p*; do
    sed "s|/run/systemd/system|$work/systemd-running|g" "$f" >"$work/maint/${f##*/}"
  done
  maint() {
    : >"$work/maint.log"
    [ ! -f "$work/maint/$1" ] || env -i PATH="$work/stubs:/usr/bin:/bin" sh -e "$work/maint/$1" "${@:2}" \
      >/dev/null 2>&1 || err "$* fails"
    cat "$work/maint.log"
  }
  installed=$(maint postinst configure)
  upgraded=$(maint preinst upgrade 0.9.0; maint postinst configure 0.9.0)
  removed=$(maint prerm remove; maint postrm remove; maint postrm purge)
  grep -qE '^deb-systemd-helper enable|^systemctl .*(enable|start)' <<<"$installed" &&
    err "the postinst of a new installation enables a unit: $installed"
  grep -E '^(deb-systemd-invoke|systemctl) .*(start|restart)' < <(printf '%s\n' "$installed" "$upgraded" "$removed") |
    grep -q "$unit\.service" && err "a maintainer script starts the service: $installed $upgraded"
  grep -qE "^deb-systemd-invoke restart .*$unit\.timer" <<<"$upgraded" ||
    err "an upgrade does not restart the timer: $upgraded"
  grep -qE "^deb-systemd-invoke stop .*$unit\.timer" <<<"$removed" ||
    err "removing the package does not stop the timer: $removed"
fi

if [ "$fail" != 0 ]; then
  exit 1
fi
echo "package ok: $(basename "$deb"): dynamic program; Depends: $depends"

[ "$run" = 1 ] || exit 0
if [ "$(id -u)" != 0 ] || ! unshare -n -m true 2>/dev/null; then
  echo "[  SKIPPED ] not root or no private namespaces here; the installed package was not run"
  exit 0
fi

# The stand-in program for the wrapper's check.
printf '%s\n' '#!/bin/sh' 'echo "LUMOR_DATA=${LUMOR_DATA-(unset)} args=$#"' \
  'for a in "$@"; do echo "[$a]"; done' >"$work/stand-in"
chmod 755 "$work/stand-in"
if [ -n "$qemu" ]; then
  # The kernel is not assumed to run foreign programs by itself: a layer
  # above the package puts a stand-in at the program's path that runs the
  # program under qemu (with the multiarch libraries) from beside it, so it
  # still finds itself in /usr/libexec/metricstest.
  mkdir -p "$work/shim${program_path%/*}"
  cp "$bin" "$work/shim$program_path.$want_arch"
  printf '%s\n' '#!/bin/sh' "exec $qemu -L / $program_path.$want_arch \"\$@\"" \
    >"$work/shim$program_path"
  chmod 755 "$work/shim$program_path"
fi

ns_status=0
timeout -k 5 180 unshare -n -m --propagation private \
  bash "${BASH_SOURCE[0]}" __installed-run "$work" || ns_status=$?
if [ "$ns_status" = 77 ]; then
  echo "[  SKIPPED ] no overlay mount here ($(cat "$work/mount.err")); the installed package was not run"
  exit 0
fi
[ "$ns_status" = 0 ] || { err "the installed run failed with status $ns_status"; exit 1; }

want_wrapper="-- unset
LUMOR_DATA=$log_dir args=4
[two words]
[]
[*]
[-x]
-- empty
LUMOR_DATA=$log_dir args=0
-- set
LUMOR_DATA=/srv/agent-data args=1
[--help]"
if [ "$(cat "$work/wrapper.out")" != "$want_wrapper" ]; then
  err "the wrapper passed on, to a stand-in program (want, got):"
  diff <(echo "$want_wrapper") "$work/wrapper.out" >&2 || true
fi
grep -qE "^metricstest ${want_version//./\\.}([ ,(]|$)" "$work/version" ||
  err "--version does not name $want_version: $(cat "$work/version")"
[ "$(cat "$work/datadir.stat")" = "755 root:root directory" ] ||
  err "the package's $log_dir is: $(cat "$work/datadir.stat")"
status=$(cat "$work/status")
if [ "$status" != 0 ]; then
  err "the installed program exited with status $status; stderr:"
  cat "$work/err" >&2
fi
[ -f "$work/agent-log" ] || err "no agent.log in $log_dir after the run"
written=$(cd "$work/usr-upper" && find . -mindepth 1 | head -20)
[ -z "$written" ] || err "the run wrote under /usr: $written"
[ -f "$work/purged" ] || err "postrm purge left $log_dir"
left=$(cd "$work" && find var-log-upper var-lib-upper -mindepth 1 | head -20)
[ -z "$left" ] || err "left in /var after the purge: $left"
status=$(cat "$work/service.status")
if [ "$status" != 0 ]; then
  err "the service's command exited with status $status: $(tail -n 5 "$work/service.out")"
fi
grep -qx 'metricstest_last_run_success 1' "$work/service.prom" 2>/dev/null ||
  err "the service's command wrote no valid $textfile_dir/metricstest.prom"
[ "$(cat "$work/service.files")" = metricstest.prom ] ||
  err "the service's command left in $textfile_dir (want metricstest.prom alone): $(cat "$work/service.files")"
if [ "$status" = 0 ] &&
  ! "${schema_check[@]}" "$root/usr/share/metricstest/report.schema.json" "$work/out"; then
  err "the installed program's report does not match the packaged schema"
fi
[ "$fail" = 0 ] || exit 1
echo "installed package ok: exit 0, --version $want_version, report matches the schema, agent.log in $log_dir, /usr untouched, purge removes the logs, the service writes $textfile_dir/metricstest.prom"
