#!/bin/dash
# Runs as the VM's init (from the shared folder, mounted at /mnt/share): sets
# up simulated radios, two access points with the same SSID (channel 36 and
# channel 149, both VHT80, WPA2) in the namespace "ap" with DHCP and DNS on
# their bridge, a station in the namespace "sta", then runs metricstest in
# each scenario and records what the real tools said. Powers the VM off at
# the end, whatever happened.
#
# Results go to /mnt/share/out/<scenario>/:
#   stdout, stderr, rc            the command's
#   calls/<n>/{tool,args,out,rc}  every call of iw, iwconfig and ping the
#                                 command made, through pass-through wrappers
#   before/, after/               the tools' outputs and neighbour table
#                                 around the command
#   expect                        what the scenario expects (roam, disconnect)
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
SHARE=/mnt/share
OUT=$SHARE/out
W=/run/vm
SSID="Lab Net 5G"
PSK="lab passphrase 5g"
GW=10.77.0.1

log() { echo "guest: $*"; }

finish() {
  log "done"
  for p in "$W"/*.pid; do
    [ -f "$p" ] && kill "$(cat "$p")" 2>/dev/null
  done
  sync
  echo o >/proc/sysrq-trigger
  sleep 10
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds,
# for at most SECONDS (by the clock: a command takes a while under emulation).
wait_for() {
  _end=$(($(date +%s) + $1))
  shift
  while :; do
    "$@" >/dev/null 2>&1 && return 0
    [ "$(date +%s)" -ge "$_end" ] && return 1
    sleep 0.1
  done
}

in_sta() { ip netns exec sta "$@"; }
# wants NAME: whether the scenario NAME is to run (all of them without a list).
wants() { [ ! -s "$SHARE/scenarios" ] || grep -qx "$1" "$SHARE/scenarios"; }
in_ap() { ip netns exec ap "$@"; }

mount -t proc proc /proc
[ -e "$SHARE/trace" ] && set -x
mount -t sysfs sysfs /sys
mount -t tmpfs -o mode=1777,size=16m tmp /tmp
mount -t tmpfs -o mode=0755,size=1m netns /etc/netns
mkdir -p "$W" /run/netns
echo vm-device >/proc/sys/kernel/hostname
trap finish EXIT
set -u

log "kernel $(uname -r), setting up radios"
modprobe mac80211_hwsim radios=3 || exit 1
modprobe bridge || exit 1
# The regulatory domain must be set before an access point on 5 GHz starts.
iw reg set US
wait_for 5 sh -c 'iw reg get | grep -q "country US"' || log "regulatory domain not set"

ip netns add ap
ip netns add sta
for n in ap sta; do ip -n "$n" link set lo up; done
# phy0/wlan0: the station; phy1/wlan1 and phy2/wlan2: the access points.
iw phy phy0 set netns name sta
iw phy phy1 set netns name ap
iw phy phy2 set netns name ap
AP1=$(in_ap cat /sys/class/net/wlan1/address)
AP2=$(in_ap cat /sys/class/net/wlan2/address)

in_ap ip link add br0 type bridge
in_ap ip addr add "$GW/24" dev br0
in_ap ip link set br0 up

write_hostapd() { # n iface channel centre
  cat >"$W/hostapd$1.conf" <<EOF
interface=$2
bridge=br0
driver=nl80211
ctrl_interface=/run/hostapd
ssid=$SSID
country_code=US
ieee80211d=1
hw_mode=a
channel=$3
ieee80211n=1
ht_capab=[HT40+]
ieee80211ac=1
vht_oper_chwidth=1
vht_oper_centr_freq_seg0_idx=$4
wpa=2
wpa_key_mgmt=WPA-PSK
rsn_pairwise=CCMP
wpa_passphrase=$PSK
EOF
}
write_hostapd 1 wlan1 36 42
write_hostapd 2 wlan2 149 155
start_ap() {
  in_ap hostapd -B -P "$W/hostapd$1.pid" "$W/hostapd$1.conf" >"$W/hostapd$1.log" 2>&1 ||
    { log "hostapd $1 failed: $(cat "$W/hostapd$1.log")"; exit 1; }
  wait_for 20 sh -c "ip netns exec ap hostapd_cli -p /run/hostapd -i wlan$1 status | grep -qx state=ENABLED"
}
start_ap 1 || { log "AP 1 not enabled"; exit 1; }

# DHCP and DNS on the access points' side: every name resolves to the gateway.
in_ap dnsmasq --interface=br0 --bind-interfaces --except-interface=lo --no-resolv --no-hosts \
  --address=/#/$GW --dhcp-range=10.77.0.50,10.77.0.99,255.255.255.0,12h \
  --dhcp-leasefile="$W/dnsmasq.leases" --pid-file="$W/dnsmasq.pid" --user=root --group=root \
  --log-facility="$W/dnsmasq.log" --log-queries ||
  { log "dnsmasq failed"; exit 1; }

# The station scans only the access points' channels (a full scan takes ten
# seconds and more here).
cat >"$W/wpa.conf" <<EOF
ctrl_interface=/run/wpa_supplicant
country=US
network={
  ssid="$SSID"
  psk="$PSK"
  key_mgmt=WPA-PSK
  scan_freq=5180 5745
  freq_list=5180 5745
}
EOF
wpa() { in_sta wpa_cli -p /run/wpa_supplicant -i wlan0 "$@"; }
connected_to() { wpa status | grep -qx "bssid=$1" && wpa status | grep -qx wpa_state=COMPLETED; }

in_sta wpa_supplicant -B -t -D nl80211 -i wlan0 -c "$W/wpa.conf" -P "$W/wpa.pid" \
  -f "$W/wpa.log" || { log "wpa_supplicant failed"; exit 1; }
t0=$(date +%s%N)
wait_for 30 connected_to "$AP1" || { log "station did not associate: $(wpa status)"; exit 1; }
log "associated to $AP1 in $((($(date +%s%N) - t0) / 1000000)) ms"

mkdir -p /etc/netns/sta
: >/etc/netns/sta/resolv.conf
in_sta env RESOLV_CONF=/etc/netns/sta/resolv.conf busybox udhcpc -i wlan0 -n -q -t 5 -T 1 \
  -s "$SHARE/udhcpc.script" >"$W/udhcpc.log" 2>&1 || { log "no DHCP lease: $(cat "$W/udhcpc.log")"; exit 1; }
log "lease: $(in_sta ip -4 -brief addr show dev wlan0), $(cat /etc/netns/sta/resolv.conf)"

# The second access point starts now, so that the station is on the first
# one; a scan puts it into the station's list for the roam. Only the roam
# needs it.
sees_ap2() {
  wpa scan freq=5745 >/dev/null
  sleep 1
  wpa scan_results >"$W/scan.log" 2>&1
  grep -qi "^$AP2" "$W/scan.log"
}
if wants roam-ch36-to-ch149; then
  start_ap 2 || { log "AP 2 not enabled"; exit 1; }
  wait_for 20 sees_ap2 || log "AP 2 not in the scan results"
fi

# Pass-through wrappers: each call of iw, iwconfig and ping runs the real tool
# and keeps its arguments, output and status; the first ping also marks the
# trigger, so roam and disconnect happen between the command's two link
# queries (its first ping comes after the first snapshot's link query).
write_wrappers() { # dir calls-dir with-iw
  mkdir -p "$1"
  for tool in iw iwconfig ping; do
    [ "$tool" = iw ] && [ "$3" = 0 ] && continue
    real=$(command -v "$tool")
    cat >"$1/$tool" <<EOF
#!/bin/dash
i=1
while ! mkdir "$2/\$i" 2>/dev/null; do
  i=\$((i + 1))
  [ "\$i" -gt 200 ] && exec "$real" "\$@"
done
echo $tool >"$2/\$i/tool"
printf '%s\n' "\$*" >"$2/\$i/args"
if [ "$tool" = ping ] && [ ! -e "$W/trigger" ]; then
  # The first ping: the scenario's action happens now, and this ping waits
  # (at most 400 rounds of 50 ms) until it is over.
  : >"$W/trigger"
  n=0
  while [ ! -e "$W/action.done" ] && [ "\$n" -lt 400 ]; do
    sleep 0.05
    n=\$((n + 1))
  done
fi
"$real" "\$@" >"$2/\$i/out" 2>&1
rc=\$?
echo \$rc >"$2/\$i/rc"
/bin/cat "$2/\$i/out"
exit \$rc
EOF
    chmod 755 "$1/$tool"
  done
}

record() { # dir
  mkdir -p "$1"
  in_sta iw dev wlan0 link >"$1/iw-link" 2>&1
  in_sta iw dev wlan0 station dump >"$1/iw-station-dump" 2>&1
  in_sta iwconfig wlan0 >"$1/iwconfig" 2>&1
  in_sta ip route show >"$1/route" 2>&1
  in_sta cat /proc/net/arp >"$1/arp" 2>&1
  in_sta cat /proc/net/route >"$1/proc-net-route" 2>&1
  in_sta cat /etc/resolv.conf >"$1/resolv.conf" 2>&1
  in_sta sh -c 'cd /sys/class/net/wlan0 && ls -1; for f in speed duplex mtu operstate carrier address type; do printf "%s: " $f; cat $f 2>&1; done' \
    >"$1/sysfs" 2>&1
  wpa status >"$1/wpa-status" 2>&1
  capture_sysfs "$1"
}

# The station interface's kernel files that the command reads (speed,
# duplex, the wireless directory), with operstate and carrier, as a tree
# under DIR/sys/class/net/wlan0: each file's bytes, or, for a file the kernel
# refuses to read, the reader's error in <name>.error instead; the wireless
# directory's entries in wireless.ls.
capture_sysfs() { # dir
  in_sta sh -c '
    d=$1/sys/class/net/wlan0
    mkdir -p "$d/wireless"
    cd /sys/class/net/wlan0 || exit 1
    ls -A wireless >"$d/wireless.ls" 2>&1
    for f in speed duplex operstate carrier wireless/*; do
      [ -f "$f" ] || continue
      if cat "$f" >"$d/$f" 2>"$d/$f.error"; then rm -f "$d/$f.error"; else rm -f "$d/$f"; fi
    done' sh "$1" >/dev/null 2>&1
}

not_connected() { wpa status | grep -qx wpa_state=DISCONNECTED; }

# The trigger watcher: waits (at most 60 s) for the command's first ping,
# then does ACTION and marks it done, which lets that ping go on. A roam
# that falls back to the first access point (authentication frames lost on
# a busy host) is tried again, three times at most.
watch_trigger() { # action
  _end=$(($(date +%s) + 60))
  while [ ! -e "$W/trigger" ] && [ "$(date +%s)" -lt "$_end" ]; do
    sleep 0.05
  done
  if [ -e "$W/trigger" ]; then
    echo "$1 at $(date +%s%N)" >>"$W/action.log"
    case "$1" in
      roam)
        for _try in 1 2 3; do
          wpa roam "$AP2" >>"$W/action.log" 2>&1
          wait_for 5 connected_to "$AP2" && break
        done
        ;;
      disconnect)
        wpa disconnect >>"$W/action.log" 2>&1
        wait_for 5 not_connected
        ;;
    esac
    echo "done at $(date +%s%N): $(wpa status | grep -E '^(bssid|wpa_state)=' | tr '\n' ' ')" >>"$W/action.log"
  fi
  : >"$W/action.done"
}

# run_scenario NAME WITH_IW ACTION
run_scenario() {
  name=$1 with_iw=$2 action=$3
  wants "$name" || return 0
  d=$W/out/$name
  mkdir -p "$d/calls"
  write_wrappers "$W/wrap-$name" "$d/calls" "$with_iw"
  rm -f "$W/trigger" "$W/action.log" "$W/action.done"
  # Without an action the first ping goes on at once.
  [ "$action" = none ] && : >"$W/action.done"
  printf 'action=%s\nap1=%s\nap2=%s\nssid=%s\ngateway=%s\nwith_iw=%s\n' \
    "$action" "$AP1" "$AP2" "$SSID" "$GW" "$with_iw" >"$d/expect"
  # The gateway in the station's neighbour table, as on a device with traffic.
  in_sta ping -c 1 -W 2 "$GW" >/dev/null 2>&1
  record "$d/before"
  in_ap ip neigh show >"$d/before/ap-neigh" 2>&1
  in_ap cat /sys/class/net/br0/address >"$d/gateway-mac"
  watcher=
  if [ "$action" != none ]; then
    watch_trigger "$action" &
    watcher=$!
  fi
  log "scenario $name"
  t=$(date +%s%N)
  # Only the wrappers and the system's directories without iw (for the
  # iwconfig fallback the wrapper directory has no iw, and iw lives in /sbin).
  if [ "$with_iw" = 1 ]; then
    path="$W/wrap-$name:/usr/sbin:/usr/bin:/sbin:/bin"
  else
    path="$W/wrap-$name:/usr/bin:/bin"
  fi
  in_sta env -i PATH="$path" LUMOR_DATA="$d/data" \
    timeout -k 5 120 "$SHARE/metricstest" >"$d/stdout" 2>"$d/stderr"
  echo $? >"$d/rc"
  echo $((($(date +%s%N) - t) / 1000000)) >"$d/ms"
  [ -n "$watcher" ] && wait "$watcher"
  [ -f "$W/action.log" ] && cp "$W/action.log" "$d/action.log"
  record "$d/after"
  cp -r "$d" "$OUT/"
  log "scenario $name: status $(cat "$d/rc") in $(cat "$d/ms") ms"
}

# The scenarios as tests/e2e/scenarios/vm.list declares them, in its order.
grep -v '^[[:space:]]*\(#\|$\)' "$SHARE/vm.list" >"$W/vm.list"
# (fd 3: the commands of a scenario may read standard input)
while read -r name tools action gateway <&3; do
  wants "$name" || continue
  # Every scenario starts on the first access point (a roam can fall back
  # to the current one when the host is slow: three tries).
  for _try in 1 2 3; do
    connected_to "$AP1" && break
    wpa roam "$AP1" >/dev/null
    wait_for 10 connected_to "$AP1" && break
  done
  connected_to "$AP1" || log "station did not return to $AP1"
  # A fresh scan: the roam needs the second access point in the station's list.
  if [ "$action" = roam ]; then
    wait_for 20 sees_ap2 || log "AP 2 not in the scan results"
  fi
  [ "$gateway" = ignores-ping ] && in_ap sh -c 'echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all'
  with_iw=1
  [ "$tools" = iwconfig ] && with_iw=0
  run_scenario "$name" "$with_iw" "$action"
  in_ap sh -c 'echo 0 >/proc/sys/net/ipv4/icmp_echo_ignore_all'
done 3<"$W/vm.list"

cp "$W"/*.log "$OUT/" 2>/dev/null
: >"$OUT/guest.done"
