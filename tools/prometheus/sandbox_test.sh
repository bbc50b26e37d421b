#!/usr/bin/env bash
# The service's command still gives a complete report under the service's
# restrictions. In the lab's WiFi device (scripts/lab.sh), the adapter runs
# the self-test as the sandboxed unit would, in a mount namespace where every
# file system is read-only but the two paths the unit may write (the textfile
# directory, the agent log's directory), with CAP_NET_RAW alone in the
# bounding set and no new privileges (setpriv). The run must succeed with
# every row of the scenario's run.want in the state it gives there (the
# lab's end-to-end test holds a plain run to the same file). A probe under the
# same restrictions first shows they hold (a write elsewhere fails, no
# capability but CAP_NET_RAW is left) and that ping still works with them (the
# self-test falls back to TCP where it cannot ping, so its rows alone would
# not show a ping lost to the sandbox). The unit's system-call and
# address-family filters are seccomp rules, not reproduced here: the
# families the run needs are named in the unit.
#
#   sandbox_test.sh LAB_SH METRICSTEST ADAPTER
#
# Needs root and the lab's namespaces; prints a SKIPPED line and exits 0
# otherwise.
set -euo pipefail
lab=$1
metricstest=$2
adapter=$3
scenario=wifi-battery

if [ "$(id -u)" -ne 0 ]; then
  echo "[  SKIPPED ] the lab needs root"
  exit 0
fi
if ! ip netns list >/dev/null 2>&1 || ! unshare --net --mount --uts true 2>/dev/null; then
  echo "[  SKIPPED ] this machine does not let root make network and mount namespaces"
  exit 0
fi
command -v setpriv >/dev/null || { echo "[  SKIPPED ] no setpriv (util-linux)"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"

# Runs "$@" as the unit would: writable only where $1 and $2 are.
cat >"$work/sandbox.sh" <<'EOF'
#!/bin/sh
set -eu
textfiles=$1 logs=$2
shift 2
mount --bind "$textfiles" "$textfiles"
mount --bind "$logs" "$logs"
# Every other mount read-only (a remount changes one mount, so the order
# does not matter). /proc and /dev stay as they are (as under
# ProtectSystem=strict); the unit's ProtectKernelTunables makes /sys
# read-only, as here. Network namespaces' handles under /run/netns come and
# go with other runs on the machine (their files are removed while the
# mount is still listed): they hold no files to write.
awk '{ print $5 }' /proc/self/mountinfo | sed 's/\\040/ /g' | sort -u | while read -r m; do
  case "$m" in
    "$textfiles" | "$logs" | /proc | /proc/* | /dev | /dev/* | /run/netns/*) continue ;;
  esac
  mount -o remount,bind,ro "$m" || { echo "sandbox: cannot make $m read-only" >&2; exit 1; }
done
exec setpriv --bounding-set -all,+net_raw --inh-caps -all --no-new-privs -- "$@"
EOF
chmod 0755 "$work/sandbox.sh"

run_lab() { # name command...
  local name=$1
  shift
  mkdir -p "$work/$name/textfile"
  timeout -k 10 180 "$lab" run "$scenario" --id "sbx$$$name" --out "$work/$name" --timeout 150 -- "$@" \
    >"$work/$name.out" 2>"$work/$name.err"
}

fail=0
# The probe: the restrictions hold.
probe='touch /etc/metricstest-sandbox-probe 2>/dev/null && echo writable-etc
touch "$0/probe" && echo writable-textfile
ping -n -c 1 -W 5 10.213.7.1 >/dev/null 2>&1 && echo ping-ok
grep -E "^Cap(Eff|Bnd|Prm):" /proc/self/status
grep "^NoNewPrivs:" /proc/self/status'
mkdir -p "$work/probe/data"
if ! run_lab probe unshare -m --propagation private "$work/sandbox.sh" "$work/probe/textfile" "$work/probe/data" \
  sh -c "$probe" "$work/probe/textfile"; then
  echo "the probe failed: $(cat "$work/probe.err")" >&2
  fail=1
fi
# CAP_NET_RAW is bit 13: 0x2000.
want_probe="writable-textfile
ping-ok
CapPrm:	0000000000002000
CapEff:	0000000000002000
CapBnd:	0000000000002000
NoNewPrivs:	1"
if [ "$(cat "$work/probe.out")" != "$want_probe" ]; then
  echo "the sandbox does not hold; the probe saw:" >&2
  cat "$work/probe.out" "$work/probe.err" >&2
  fail=1
fi

# The sandboxed run. The lab gives the device LUMOR_DATA=<out>/data, the
# agent log's directory.
mkdir -p "$work/sandboxed/data"
run_lab sandboxed unshare -m --propagation private "$work/sandbox.sh" "$work/sandboxed/textfile" "$work/sandboxed/data" \
  "$adapter" --output "$work/sandboxed/textfile/metricstest.prom" --run "$metricstest" || true
prom=$work/sandboxed/textfile/metricstest.prom
if ! grep -qx 'metricstest_last_run_success 1' "$prom" 2>/dev/null; then
  echo "the sandboxed run failed:" >&2
  tail -n 20 "$work/sandboxed.err" >&2
  fail=1
fi
want=$(awk '$1 == "row" { print "metricstest_check_failing{id=\"" $2 "\"} " ($3 ~ /^(PARTIAL|MISSING|ERROR)$/ ? 1 : 0) }' \
  "$(dirname "$lab")/../tests/e2e/scenarios/$scenario/run.want")
[ -n "$want" ] || { echo "no rows in the scenario's run.want" >&2; fail=1; }
if ! missing=$(grep -vxF -f "$prom" <<<"$want") || [ -n "$missing" ]; then
  [ -z "$missing" ] || { echo "the sandboxed run's rows are not the scenario's; wanted:" >&2; echo "$missing" >&2; fail=1; }
fi
[ -s "$work/sandboxed/data/agent.log" ] || { echo "the sandboxed run wrote no agent.log" >&2; fail=1; }
left=$(cd "$work/sandboxed/textfile" && ls -A)
[ "$left" = metricstest.prom ] || { echo "the sandboxed run left in the textfile directory: $left" >&2; fail=1; }

[ "$fail" = 0 ] && echo "sandboxed run complete: $(grep -E '^metricstest_checks_(ok|counted) ' "$work/sandboxed/textfile/metricstest.prom" | tr '\n' ' ')"
exit "$fail"
