#!/usr/bin/env bash
# Checks the lab itself, without metricstest: in each scenario a probe run as
# the device reports what it sees (sysfs fakes, power supplies, stand-in
# tools, route, gateway behaviour, resolver), one key=value line per fact, and
# each line of the scenario's lab.want (tests/e2e/scenarios/<name>/lab.want;
# "#" comments; a line in double quotes keeps its blanks) must be among them.
# Afterwards no namespace of the run may be left.
#
#   lab_selftest.sh <lab.sh>
#
# Needs root and `ip netns`; prints a SKIPPED line and exits 0 otherwise.
set -euo pipefail

LAB="$1"
SCENARIOS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/scenarios"
if [ "$(id -u)" -ne 0 ]; then
  echo "[  SKIPPED ] the lab needs root"
  exit 0
fi
if ! ip netns list >/dev/null 2>&1; then
  echo "[  SKIPPED ] ip netns is not available here"
  exit 0
fi
if ! unshare --net --mount --uts true 2>/dev/null; then
  echo "[  SKIPPED ] this machine does not let root make network and mount namespaces"
  exit 0
fi

# The probe: one key=value line per fact. Every wait in it is bounded.
# shellcheck disable=SC2016
PROBE='
f() { cat "$1" 2>/dev/null || echo "-"; }
echo "host=$(cat /proc/sys/kernel/hostname)"
echo "route=$(ip -4 route show default | head -1 | cut -d" " -f1-5)"
ifname=$(ip -o link show | awk -F": " "\$2 !~ /^lo/ {print \$2}" | cut -d@ -f1 | head -1)
echo "iface=${ifname:--}"
if [ -n "$ifname" ]; then
  echo "speed=$(f /sys/class/net/$ifname/speed)"
  echo "duplex=$(f /sys/class/net/$ifname/duplex)"
  echo "wireless=$([ -e /sys/class/net/$ifname/wireless ] && echo yes || echo no)"
  echo "mtu=$(f /sys/class/net/$ifname/mtu)"
fi
echo "supplies=$(ls /sys/class/power_supply | tr "\n" " ")"
for s in /sys/class/power_supply/*; do
  [ -e "$s/type" ] || continue
  echo "supply.${s##*/}=$(cat $s/type) $(f $s/online) $(f $s/capacity) $(f $s/status)"
done
echo "governor=$(f /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor)"
echo "resolver=$(awk "/^nameserver/ {print \$2; exit}" /etc/resolv.conf)"
echo "os=$(. /etc/os-release; echo $ID)"
out=$(powerprofilesctl get 2>&1); echo "ppctl=$? $out"
out=$(tuned-adm active 2>&1); echo "tuned=$? $(echo "$out" | head -1)"
out=$(iw dev ${ifname:-wlan0} link 2>&1); echo "iw=$? $(echo "$out" | head -1)"
out=$(iwconfig ${ifname:-wlan0} 2>&1); echo "iwconfig=$? $(echo "$out" | head -1 | tr -s " ")"
echo "station=$(iw dev ${ifname:-wlan0} station dump 2>/dev/null | wc -c)"
echo "ping=$(command -v ping) $(ping -c 1 -W 1 10.213.7.1 >/dev/null 2>&1 && echo answered || echo unanswered)"
if timeout 2 bash -c "exec 3<>/dev/tcp/10.213.7.1/80" 2>/tmp/tcp.$$; then echo "tcp80=open"
elif grep -q refused /tmp/tcp.$$; then echo "tcp80=refused"
else echo "tcp80=other"; fi
rm -f /tmp/tcp.$$
echo "dns=$(timeout 2 getent ahostsv4 probe.example.org 2>/dev/null | awk "{print \$1; exit}")"
echo "data=$([ -d "${LUMOR_DATA%/*}" ] && echo "${LUMOR_DATA##*/}")"
'

# The scenarios run side by side (each lab has its own id and namespaces);
# most of a probe's time is spent waiting on the network.
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
scenarios="$(bash "$LAB" scenarios)"
n=0
for scenario in $scenarios; do
  n=$((n + 1))
  bash "$LAB" run "$scenario" --id "selftest$$-$n" --timeout 30 -- bash -c "$PROBE" \
    >"$dir/$scenario" 2>&1 &
done
wait_rc=0
for job in $(jobs -p); do wait "$job" || wait_rc=1; done

fail=0
for scenario in $scenarios; do
  bad=0
  want="$SCENARIOS/$scenario/lab.want"
  if [ ! -f "$want" ]; then
    echo "FAIL $scenario: no $want"
    fail=1
    continue
  fi
  got="$(cat "$dir/$scenario")"
  while IFS= read -r line || [ -n "$line" ]; do
    [[ "$line" =~ ^(#|$) ]] && continue
    if [[ "$line" =~ ^\"(.*)\"$ ]]; then line="${BASH_REMATCH[1]}"; fi
    if ! grep -qxF -- "$line" <<<"$got"; then
      echo "FAIL $scenario: want line '$line'"
      bad=1
    fi
  done <"$want"
  if [ "$bad" = 1 ]; then
    echo "--- $scenario probe said:"
    echo "$got"
    fail=1
  fi
done
if [ "$wait_rc" != 0 ]; then
  echo "FAIL: a lab run exited non-zero"
  fail=1
fi
if ip netns list | grep -q "lumor-lab-selftest$$-"; then
  echo "FAIL: namespaces left behind"
  for i in $(seq "$n"); do bash "$LAB" cleanup "selftest$$-$i"; done
  fail=1
fi
[ "$fail" = 0 ] && echo "lab self-test: every scenario as promised"
exit "$fail"
