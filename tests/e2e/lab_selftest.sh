#!/usr/bin/env bash
# Checks the lab itself, without metricstest: in each scenario a probe run as
# the device reports what it sees (sysfs fakes, power supplies, stand-in
# tools, route, gateway behaviour, resolver), and the report is compared with
# what the scenario promises. Afterwards no namespace of the run may be left.
#
#   lab_selftest.sh <lab.sh>
#
# Needs root and `ip netns`; prints a SKIPPED line and exits 0 otherwise.
set -euo pipefail

LAB="$1"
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

# scenario, then the lines its probe must print.
declare -A WANT
WANT[wired-mains-charging]='host=lab-device
route=default via 10.213.7.1 dev eth0
iface=eth0
speed=1000
duplex=full
wireless=no
mtu=1500
supplies=AC BAT0 
supply.AC=Mains 1 - -
supply.BAT0=Battery - 80 Charging
governor=-
resolver=10.213.7.1
os=raspbian
ppctl=0 balanced
tuned=127 tuned-adm: not found
ping=/usr/bin/ping answered
tcp80=refused
dns=10.213.7.1
data=data'
WANT[wifi-battery]='iface=wlan0
route=default via 10.213.7.1 dev wlan0
speed=-
wireless=yes
supplies=ADP1 BAT0 
supply.ADP1=Mains 0 - -
supply.BAT0=Battery - 55 Discharging
ppctl=0 power-saver
iw=0 Connected to 3c:84:6a:12:ab:cd (on wlan0)
iwconfig=0 wlan0 IEEE 802.11 ESSID:"CafeGuest" 
ping=/usr/bin/ping answered'
WANT[wifi-iwconfig-mains]='iface=wlan0
wireless=yes
iw=127 iw: not found
iwconfig=0 wlan0 IEEE 802.11 ESSID:"CafeGuest" 
ppctl=0   
tuned=0 Current active profile: balanced
supply.BAT0=Battery - 100 Full'
WANT[no-network]='route=
iface=-
supplies=AC 
ppctl=127 powerprofilesctl: not found
tuned=0 Current active profile: virtual-guest
ping=/usr/bin/ping unanswered
tcp80=other
dns=
resolver=10.213.7.1'
WANT[ping-ignored-port80-refuses]='ping=/usr/bin/ping unanswered
tcp80=refused
speed=100
duplex=half
governor=schedutil
ppctl=1 powerprofilesctl: failed (lab)
tuned=1 tuned-adm: failed (lab)
dns=10.213.7.1'
WANT[ping-ignored-port80-open]='ping=/usr/bin/ping unanswered
tcp80=open'
WANT[wifi-bad-output]='iface=wlan0
wireless=yes
supply.BAT0=Battery - 42 Discharging
iw=0 Connected to 3c:84:6a:12:ab:cd (on wlan0)
station=67108864
iwconfig=1 iwconfig: failed (lab)'
WANT[dns-silent]='dns=
resolver=10.213.7.1
supplies=
governor=-
ping=/usr/bin/ping answered'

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
  if [ -z "${WANT[$scenario]+x}" ]; then
    echo "FAIL $scenario: no expectation in this self-test"
    fail=1
    continue
  fi
  got="$(cat "$dir/$scenario")"
  while IFS= read -r line; do
    if ! grep -qxF -- "$line" <<<"$got"; then
      echo "FAIL $scenario: want line '$line'"
      bad=1
    fi
  done <<<"${WANT[$scenario]}"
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
