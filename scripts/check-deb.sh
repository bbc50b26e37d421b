#!/usr/bin/env bash
# Checks what neither lintian nor the packages' own tests (debian/tests, run
# by scripts/autopkgtest.sh on the installed amd64 packages) see: the
# packages' contents as this project lays them out, for every architecture,
# and the installed program of a foreign architecture.
#   - the control fields: version (the one debian/changelog gives),
#     architecture, Recommends, Suggests; the program's Depends naming the
#     package of every shared library it needs, and no python3, which the
#     adapter's package (metricstest-prometheus, Architecture: all) carries,
#     with the program's package at this version;
#   - the files: the wrapper /usr/bin/metricstest, the program (of the
#     package's architecture, dynamically linked; hard-float for armhf), the
#     manual page dated by the changelog, the
#     report schema in /usr/share/metricstest with its link from the doc
#     directory, the log directory /var/log/metricstest, no developer README,
#     nothing else; in metricstest-prometheus the adapter and the alerting
#     rules (the tree's tools/prometheus files), the fleet guide, the units where
#     systemd looks (their contents are checked by tools/prometheus's
#     units_test.sh), the service's command naming the packages' own files;
#   - the maintainer scripts of metricstest-prometheus, run with stand-ins
#     for systemctl and debhelper's systemd helpers: installing enables and
#     starts nothing, no script starts the service (a run of the self-test),
#     an upgrade restarts the timer, removal stops it, and removing or
#     purging the package removes node exporter's metricstest.prom;
#   - with the -dbgsym package given: it holds the debug file of the
#     program's build ID, and that file names the program's functions;
#   - unless --no-run: the installed package run as root, through qemu for
#     armhf and arm64 (the native one runs under autopkgtest). The package is
#     unpacked with dpkg -x and laid over /usr with an overlay mount, /var/log
#     and /var/lib get one too, all in a private mount namespace that also
#     has a network of its own with only a loopback interface (`unshare -n
#     -m`). There the wrapper is checked to pass its arguments and to set
#     LUMOR_DATA only when it is unset or empty (with a stand-in program),
#     --version to name the package's version, the program runs through the
#     wrapper, and postrm purges. Checked: exit status 0, a report that
#     matches the packaged schema, agent.log in /var/log/metricstest,
#     nothing new or changed under /usr, nothing left in /var/log or /var/lib
#     after the purge. Skipped, not failed, where the namespaces or the
#     overlay mounts are not permitted (not root, in some containers).
#
# Usage: check-deb.sh [--dbgsym DBGSYM_DEB] [--no-run] DEB PROMETHEUS_DEB ARCH REPORT_SCHEMA_CHECK...
#   ARCH is the Debian architecture the package must have (amd64, armhf,
#   arm64). REPORT_SCHEMA_CHECK... runs report_schema_check.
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
  sh "$work/control/postrm" purge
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
prometheus_deb=$2
want_arch=$3
shift 3
schema_check=("$@")
[ "${#schema_check[@]}" -gt 0 ] ||
  { echo "usage: check-deb.sh [--dbgsym DBGSYM_DEB] [--no-run] DEB PROMETHEUS_DEB ARCH REPORT_SCHEMA_CHECK..." >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)

fail=0
err() {
  echo "check-deb: $*" >&2
  fail=1
}

field() { dpkg-deb --field "$deb" "$1"; }
pfield() { dpkg-deb --field "$prometheus_deb" "$1"; }

want_version=$(cmake -P "$here/../cmake/version.cmake")
[ "$(field Package)" = metricstest ] || err "Package is '$(field Package)'"
[ "$(field Version)" = "$want_version" ] ||
  err "Version is '$(field Version)', debian/changelog gives $want_version"
[ "$(field Architecture)" = "$want_arch" ] ||
  err "Architecture is '$(field Architecture)', want $want_arch"
[ "$(field Recommends)" = "iputils-ping, iw, wireless-tools" ] ||
  err "Recommends is '$(field Recommends)'"
[ "$(field Suggests)" = metricstest-prometheus ] || err "Suggests is '$(field Suggests)'"
depends=$(field Depends)
# The package names of Depends, alternatives included, one per line.
dep_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (:].*//')
! grep -q '^python3' <<<"$dep_names" || err "Depends '$depends' names python3 (metricstest-prometheus's)"
[ "$(pfield Package)" = metricstest-prometheus ] || err "$prometheus_deb is '$(pfield Package)'"
[ "$(pfield Version)" = "$want_version" ] || err "metricstest-prometheus's Version is '$(pfield Version)'"
[ "$(pfield Architecture)" = all ] || err "metricstest-prometheus's Architecture is '$(pfield Architecture)'"
[ "$(pfield Depends)" = "metricstest (>= $want_version), python3" ] ||
  err "metricstest-prometheus's Depends is '$(pfield Depends)'"
[ "$(pfield Recommends)" = prometheus-node-exporter ] ||
  err "metricstest-prometheus's Recommends is '$(pfield Recommends)'"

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
proot=$work/prometheus-root
dpkg -x "$prometheus_deb" "$proot"
dpkg-deb -e "$prometheus_deb" "$work/prometheus-control"

doc=usr/share/doc/metricstest
for f in usr/bin/metricstest "${program_path#/}" usr/share/man/man1/metricstest.1.gz \
  usr/share/metricstest/report.schema.json; do
  [ -f "$root/$f" ] || err "missing /$f"
done
# The manual page is dated by the changelog's top entry.
want_date=$(date -u -d "@$(dpkg-parsechangelog -l "$here/../debian/changelog" -S Timestamp)" +%Y-%m-%d)
th=$(gzip -dc "$root/usr/share/man/man1/metricstest.1.gz" 2>/dev/null | grep -m 1 '^\.TH ' || true)
[ "$th" = ".TH METRICSTEST 1 \"$want_date\" \"metricstest\" \"User Commands\"" ] ||
  err "the manual page's .TH line is '$th', want the changelog's date $want_date"
[ "$(readlink "$root/$doc/report.schema.json")" = ../../metricstest/report.schema.json ] ||
  err "/$doc/report.schema.json is not a link to /usr/share/metricstest/report.schema.json"
[ -d "$root$log_dir" ] || err "the package does not ship $log_dir"
[ ! -e "$root/$doc/README.md" ] || err "the developer README is in /$doc"
# Nothing but /usr and the log directory; the adapter is the other
# package's.
others=$(cd "$root" && find . -mindepth 1 ! -path './usr' ! -path './usr/*' \
  ! -path ./var ! -path ./var/log ! -path ".$log_dir")
[ -z "$others" ] || err "files outside /usr: $others"
[ ! -e "$root$adapter_path" ] || err "$adapter_path is in the program's package"
# metricstest-prometheus: the adapter, its units, the alerting rules (the
# tree's), the fleet guide and debhelper's doc files, nothing else.
pdoc=usr/share/doc/metricstest-prometheus
rules=usr/share/metricstest-prometheus/metricstest.rules.yml
cmp -s "$proot/$rules" "$here/../tools/prometheus/metricstest.rules.yml" ||
  err "/$rules is missing or not tools/prometheus/metricstest.rules.yml"
others=$(cd "$proot" && find . ! -type d ! -path ".$adapter_path" ! -path "./$rules" \
  ! -path ".$unit_dir/$unit.service" ! -path ".$unit_dir/$unit.timer" \
  ! -path "./$pdoc/fleet.md.gz" ! -path "./$pdoc/copyright" ! -path "./$pdoc/changelog.gz")
[ -z "$others" ] || err "metricstest-prometheus has unexpected files: $others"
[ -f "$proot/$pdoc/fleet.md.gz" ] || err "metricstest-prometheus lacks /$pdoc/fleet.md.gz"
[ -f "$work/control/postrm" ] || err "no postrm maintainer script"

wrapper=$root/usr/bin/metricstest
bin=$root$program_path
[ -x "$wrapper" ] || { err "/usr/bin/metricstest is not executable"; exit 1; }
[ -x "$bin" ] || { err "$program_path is not executable"; exit 1; }
[ "$(head -n 1 "$wrapper")" = "#!/bin/sh" ] || err "/usr/bin/metricstest is not a #!/bin/sh script"
sh -n "$wrapper" || err "/usr/bin/metricstest is not a valid sh script"

# shellcheck source=scripts/arch.sh
. "$here/arch.sh"
arch_load "$want_arch" || exit 1
multiarch=$ARCH_TRIPLET
qemu=$ARCH_QEMU
[ "$want_arch" = "$(dpkg --print-architecture)" ] && qemu=""
elf=$(arch_check_elf "$want_arch" "$bin") || err "$elf"

# The program is linked against the shared libraries, and every one it needs
# comes from a package named in Depends (for a foreign architecture, the
# multiarch library's package).
arch_has_interp "$bin" || err "program is linked statically"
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
done < <(arch_needed "$bin")
[ "$needed" -gt 0 ] || err "program needs no shared library"

# The -dbgsym package: the debug file of the program's build ID, whose line
# tables turn the address of main back into main (the cross binutils read a
# foreign architecture's file).
if [ -n "$dbgsym" ]; then
  build_id=$(readelf -n "$bin" | awk '/Build ID:/ { print $3 }')
  dbgroot=$work/dbgsym
  dpkg -x "$dbgsym" "$dbgroot"
  debug_file=$dbgroot/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  addr2line=addr2line
  [ "$want_arch" = "$(dpkg --print-architecture)" ] || addr2line=$multiarch-addr2line
  if [ -z "$build_id" ]; then
    err "the program has no build ID"
  elif [ ! -f "$debug_file" ]; then
    err "$dbgsym holds no /usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
  else
    main_address=$(readelf -sW "$debug_file" 2>/dev/null |
      awk '$8 == "main" && $4 == "FUNC" && !found { print $2; found = 1 }')
    named=$("$addr2line" -f -e "$debug_file" "0x${main_address:-0}" 2>&1 || true)
    named=${named%%$'\n'*}
    [ -n "$main_address" ] && [ "$named" = main ] ||
      err "the debug file does not name main (address '${main_address}': '$named')"
  fi
fi

# The Prometheus adapter: the script of tools/prometheus (its own test and
# autopkgtest run it).
adapter=$proot$adapter_path
if [ ! -f "$adapter" ] || [ ! -x "$adapter" ]; then
  err "$adapter_path is missing or not executable"
else
  cmp -s "$adapter" "$here/../tools/prometheus/metricstest-prom" ||
    err "$adapter_path is not tools/prometheus/metricstest-prom"
fi

# The units, where systemd looks for a package's units; the service's
# command names the package's program and adapter (no path of a by-hand
# installation); the timer is the one to enable.
unit_paths=$(systemd-analyze --system unit-paths 2>/dev/null || echo "$unit_dir")
grep -qxF "$unit_dir" <<<"$unit_paths" || err "systemd does not look in $unit_dir"
for f in "$unit.service" "$unit.timer"; do
  [ -f "$proot$unit_dir/$f" ] || err "missing $unit_dir/$f"
done
if [ -f "$proot$unit_dir/$unit.service" ]; then
  exec_start=$(sed -n 's/^ExecStart=//p' "$proot$unit_dir/$unit.service")
  for path in /usr/bin/metricstest "$adapter_path"; do
    grep -qE "(^|[^[:alnum:]/._-])$path([^[:alnum:]/._-]|\$)" <<<"$exec_start" || err "the service's ExecStart does not run $path: $exec_start"
  done
  grep -qx "ConditionPathIsDirectory=$textfile_dir" "$proot$unit_dir/$unit.service" ||
    err "the service does not skip itself where $textfile_dir does not exist"
fi
grep -qx 'WantedBy=timers.target' "$proot$unit_dir/$unit.timer" 2>/dev/null ||
  err "the timer is not wanted by timers.target"

# What the maintainer scripts do with the units: copies of them run with
# stand-ins for systemctl and debhelper's systemd helpers, which log their
# arguments, and with their test for a running systemd (/run/systemd/system)
# pointed at a directory of the work tree, so nothing reaches this machine's
# systemd. A new installation (the helper has not seen the timer before;
# was-enabled says yes then, as it does for a unit it does not know) enables
# nothing; the real deb-systemd-invoke starts no disabled unit, so
# installing starts nothing. No script starts the service (a run of the
# self-test); an upgrade restarts the timer (if enabled), removal stops it.
# Removing and purging both take node exporter's metricstest.prom away (the
# path pointed at the work tree too).
if grep -qE '/(systemctl|deb-systemd-invoke)|/deb-systemd-helper [a-z]' "$work"/prometheus-control/p*; then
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
  for f in "$work"/prometheus-control/p*; do
    sed -e "s|/run/systemd/system|$work/systemd-running|g" -e "s|$textfile_dir/|$work/textfile/|g" \
      "$f" >"$work/maint/${f##*/}"
  done
  grep -q "$work/textfile/metricstest.prom" "$work/maint/postrm" ||
    err "metricstest-prometheus's postrm does not name $textfile_dir/metricstest.prom"
  mkdir -p "$work/textfile"
  maint() {
    : >"$work/maint.log"
    [ ! -f "$work/maint/$1" ] || env -i PATH="$work/stubs:/usr/bin:/bin" sh -e "$work/maint/$1" "${@:2}" \
      >/dev/null 2>&1 || err "$* fails"
    cat "$work/maint.log"
  }
  installed=$(maint postinst configure)
  upgraded=$(maint preinst upgrade 0.9.0; maint postinst configure 0.9.0)
  for action in remove purge; do
    echo "metricstest_report_valid 1" >"$work/textfile/metricstest.prom"
    echo "other" >"$work/textfile/other.prom"
    maint postrm "$action" >/dev/null
    [ ! -e "$work/textfile/metricstest.prom" ] ||
      err "postrm $action leaves $textfile_dir/metricstest.prom"
    [ -e "$work/textfile/other.prom" ] || err "postrm $action removes another package's file"
  done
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
status=$(cat "$work/status")
if [ "$status" = 0 ] &&
  ! "${schema_check[@]}" "$root/usr/share/metricstest/report.schema.json" "$work/out"; then
  err "the installed program's report does not match the packaged schema"
fi
[ "$fail" = 0 ] || exit 1
echo "installed package ok: exit 0, --version $want_version, report matches the schema, agent.log in $log_dir, /usr untouched, purge removes the logs"
