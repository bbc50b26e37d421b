#!/usr/bin/env bash
# The simulated-device lab: runs a command as a small Linux device whose whole
# network is a pair of namespaces made for the run, so no packet ever leaves
# the machine's own namespaces.
#
#   lab.sh run <scenario> [--id ID] [--out DIR] [--timeout SECONDS] -- <command...>
#   lab.sh cleanup <id>
#   lab.sh scenarios
#
# A scenario is a directory of tests/e2e/scenarios (lab.conf, tool outputs,
# sys/; see "Scenarios" below); the command can be any program, so the same
# scenario runs a native, an emulated or a packaged binary.
#
# The device:
#   - network namespace lumor-lab-<id>-dev, joined by a veth pair to the
#     gateway namespace lumor-lab-<id>-gw; the device holds 10.213.7.20/24 on
#     eth0 or wlan0 with a default route via the gateway at 10.213.7.1. These
#     addresses exist only inside the two namespaces.
#   - the gateway answers ping (or ignores it), runs lab_netd as a DNS server
#     that answers every name (or reads queries and never answers, or is left
#     out) and can accept TCP connections on port 80.
#   - a private mount and UTS namespace: sysfs mounted afresh, tmpfs fakes
#     over /sys/class/power_supply, over the interface's own sysfs directory
#     (speed, duplex, wireless/) and over cpu0 (the CPU frequency governor),
#     bind mounts over /etc/resolv.conf (nameserver = the gateway) and
#     /etc/os-release, and the host name "lab-device".
#   - stand-ins for iw, iwconfig, powerprofilesctl and tuned-adm first on
#     PATH; ping is the real one.
#   - LUMOR_DATA=<out>/data, so agent.log lands there.
#
# The command's standard output and error pass through unchanged and lab.sh
# exits with the command's status (124 when --timeout ended it). The lab's own
# failures exit with 125 and a "lab: " message on standard error. With
# LAB_VERBOSE=1 the lab says what it does.
#
# Every namespace, process and temporary file of a run is removed when the
# run ends, fails or is interrupted (INT, TERM, HUP); the mounts live in the
# device's private mount namespace and go with its last process. `lab.sh
# cleanup <id>` removes what a killed run left behind.
#
# Environment:
#   LAB_NETD   the lab_netd command (may start with an emulator, split at
#              blanks); default: build/default/tests/e2e/lab_netd
set -euo pipefail

SELF="$(readlink -f "${BASH_SOURCE[0]}")"
REPO="$(cd "$(dirname "$SELF")/.." && pwd)"

GW_IP=10.213.7.1
DEV_IP=10.213.7.20
PREFIX_LEN=24
GW_IP6=fd4c:4142:7::1
GW_MAC=02:4c:41:42:07:01
DEV_MAC=02:4c:41:42:07:14
LAB_HOSTNAME=lab-device

say() {
  if [ "${LAB_VERBOSE:-0}" = 1 ]; then echo "lab: $*" >&2; fi
}
die() {
  echo "lab: $*" >&2
  exit 125
}

usage() {
  sed -n '6,9p' "$SELF" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# ---- Scenarios ---------------------------------------------------------------
# A scenario is a directory of tests/e2e/scenarios (docs/lab.md): lab.conf sets
# the variables below (KEY=VALUE a line, "#" comments; a value in double quotes
# keeps its blanks), the tool outputs it names lie beside it, and its sys/ tree
# holds the kernel files the device sees: class/power_supply/, the
# interface's class/net/<IFNAME>/ (speed, duplex) and devices/system/cpu/cpu0/
# (cpufreq/scaling_governor). Tool behaviours: file:NAME (a file of the
# scenario), text:TEXT, fail (exit 1), missing (exit 127, as if not
# installed), hang (sleeps 600 s), flood (64 MiB of output).
SCENARIOS="$REPO/tests/e2e/scenarios"
SCENARIO_KEYS=" NET IFNAME WIRELESS MTU GW_PING GW_TCP80 DNS NAMESERVER IW_LINK IW_STATION IWCONFIG PPCTL TUNED OS_ID "

scenario_defaults() {
  NET=veth           # veth | none
  IFNAME=eth0        # the device's interface
  WIRELESS=0         # 1: the interface's sysfs directory has wireless/
  MTU=1500
  GW_PING=answer     # answer | ignore
  GW_TCP80=closed    # closed (the kernel refuses) | listen
  DNS=answer         # answer | silent | none
  NAMESERVER=$GW_IP  # first nameserver of /etc/resolv.conf
  IW_LINK=fail
  IW_STATION=fail
  IWCONFIG=fail
  PPCTL=missing      # powerprofilesctl get
  TUNED=missing      # tuned-adm active
  OS_ID=raspbian
}

list_scenarios() {
  local d
  for d in "$SCENARIOS"/*/lab.conf; do
    [ -f "$d" ] || continue
    d="${d%/lab.conf}"
    echo "${d##*/}"
  done
}

# read_scenario DIR: the defaults, then DIR/lab.conf's settings.
read_scenario() {
  local conf="$1/lab.conf" line key value n=0
  scenario_defaults
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    [[ "$line" =~ ^([A-Z0-9_]+)=(.*)$ ]] || die "$conf:$n: not KEY=VALUE"
    key="${BASH_REMATCH[1]}" value="${BASH_REMATCH[2]}"
    [[ "$SCENARIO_KEYS" == *" $key "* ]] || die "$conf:$n: unknown key $key"
    if [[ "$value" =~ ^\"(.*)\"$ ]]; then value="${BASH_REMATCH[1]}"; fi
    printf -v "$key" '%s' "$value"
  done <"$conf"
}

# ---- Names and state ---------------------------------------------------------

set_names() {
  LAB_ID="$1"
  [[ "$LAB_ID" =~ ^[A-Za-z0-9_-]{1,32}$ ]] || die "bad lab id '$LAB_ID' (letters, digits, _ and -, at most 32)"
  NS_DEV="lumor-lab-$LAB_ID-dev"
  NS_GW="lumor-lab-$LAB_ID-gw"
  STATE="${TMPDIR:-/tmp}/lumor-lab-$LAB_ID"
}

ns_exists() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qx -- "$1"; }

# Stops every process inside namespace $1 (TERM, then KILL after 2 s) and
# deletes the namespace. Only processes in the lab's own namespaces are hit.
drop_ns() {
  local ns="$1" pids
  ns_exists "$ns" || return 0
  pids="$(ip netns pids "$ns" 2>/dev/null || true)"
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 20); do
      pids="$(ip netns pids "$ns" 2>/dev/null || true)"
      [ -z "$pids" ] && break
      sleep 0.1
    done
    # shellcheck disable=SC2086
    if [ -n "$pids" ]; then kill -KILL $pids 2>/dev/null || true; fi
  fi
  ip netns del "$ns" 2>/dev/null || true
}

cleanup_lab() {
  local rc=$?
  # The clean-up is bounded (drop_ns waits at most 2 s per namespace); a
  # second signal must not cut it short and leave namespaces behind.
  trap - EXIT
  trap '' INT TERM HUP
  set +e
  if [ -n "${CHILD:-}" ]; then
    kill -TERM "$CHILD" 2>/dev/null
  fi
  drop_ns "$NS_DEV"
  drop_ns "$NS_GW"
  if [ -n "${CHILD:-}" ]; then
    wait "$CHILD" 2>/dev/null
  fi
  [ -n "${STATE:-}" ] && rm -rf "$STATE"
  say "cleaned up $LAB_ID"
  exit "$rc"
}

need_root_and_tools() {
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then exec sudo -E "$SELF" "$@"; fi
    die "must run as root"
  fi
  local t
  for t in ip unshare mount umount timeout ping; do
    command -v "$t" >/dev/null || die "$t not found (run scripts/install-deps.sh)"
  done
  ip netns list >/dev/null 2>&1 || die "ip netns is not available here"
}

# ---- Building the device -------------------------------------------------------

# write_tool NAME [ARGS ACT]... : a stand-in that does ACT
# when called with exactly ARGS and fails for anything else.
write_tool() {
  local name="$1" path="$STATE/bin/$1" n=0 args act
  shift
  for act in "$@"; do
    if [ "$act" = missing ]; then
      printf '#!/bin/sh\necho "%s: not found" >&2\nexit 127\n' "$name" >"$path"
      chmod 755 "$path"
      return
    fi
  done
  {
    printf '#!/bin/sh\n# lab stand-in for %s\ncase "$*" in\n' "$name"
    while [ $# -ge 2 ]; do
      args="$1" act="$2"
      shift 2
      n=$((n + 1))
      printf '  "%s")\n' "$args"
      case "$act" in
        file:*)
          [[ "${act#file:}" =~ ^[A-Za-z0-9._-]+$ && -f "$SCENARIO/${act#file:}" ]] ||
            die "no output file ${act#file:} in $SCENARIO"
          cp "$SCENARIO/${act#file:}" "$STATE/outputs/$name.$n"
          printf '    exec cat "%s" ;;\n' "$STATE/outputs/$name.$n"
          ;;
        text:*)
          printf '%s\n' "${act#text:}" >"$STATE/outputs/$name.$n"
          printf '    exec cat "%s" ;;\n' "$STATE/outputs/$name.$n"
          ;;
        hang) printf '    exec sleep 600 ;;\n' ;;
        flood) printf '    yes "lab flood: %s" | head -c 67108864; exit 0 ;;\n' "$name" ;;
        fail) printf '    echo "%s: failed (lab)" >&2; exit 1 ;;\n' "$name" ;;
        *) die "bad tool behaviour '$act' for $name" ;;
      esac
    done
    printf 'esac\necho "command failed: No such device (-19)" >&2\nexit 237\n'
  } >"$path"
  chmod 755 "$path"
}

build_fakes() {
  mkdir -p "$STATE/bin" "$STATE/outputs" "$STATE/fake/power_supply" "$STATE/fake/iface" \
    "$STATE/fake/cpu0" "$OUT/gateway"

  printf '# written by the lab\nnameserver %s\n' "$NAMESERVER" >"$STATE/fake/resolv.conf"
  cat >"$STATE/fake/os-release" <<EOF
PRETTY_NAME="Lab Linux 12 (bookworm)"
NAME="Lab Linux"
VERSION_ID="12"
VERSION="12 (bookworm)"
VERSION_CODENAME=bookworm
ID=$OS_ID
ID_LIKE=debian
EOF

  # The scenario's kernel files, copied afresh (owned by root, not by the
  # checkout's owner).
  local sys="$SCENARIO/sys" f
  while IFS= read -r f; do
    case "${f#"$sys"/}" in
      class/power_supply/* | "class/net/$IFNAME/"* | devices/system/cpu/cpu0/*) ;;
      *) die "$f: not a file the lab lays over (class/power_supply, class/net/${IFNAME:-IFNAME}, devices/system/cpu/cpu0)" ;;
    esac
  done < <(find "$sys" -type f 2>/dev/null)
  [ -d "$sys/class/power_supply" ] && cp -R "$sys/class/power_supply/." "$STATE/fake/power_supply/"
  [ -n "$IFNAME" ] && [ -d "$sys/class/net/$IFNAME" ] && cp -R "$sys/class/net/$IFNAME/." "$STATE/fake/iface/"
  [ -d "$sys/devices/system/cpu/cpu0" ] && cp -R "$sys/devices/system/cpu/cpu0/." "$STATE/fake/cpu0/"
  [ "$WIRELESS" = 1 ] && mkdir -p "$STATE/fake/iface/wireless"

  local dev="${IFNAME:-wlan0}"
  write_tool iw "dev $dev link" "$IW_LINK" "dev $dev station dump" "$IW_STATION"
  write_tool iwconfig "$dev" "$IWCONFIG"
  write_tool powerprofilesctl get "$PPCTL"
  write_tool tuned-adm active "$TUNED"

  cat >"$STATE/device.env" <<EOF
IFNAME='$IFNAME'
TIMEOUT='$TIMEOUT'
DATA='$OUT/data'
EOF
}

start_gateway_service() { # name ready-file command...
  local name="$1" ready="$2"
  shift 2
  # shellcheck disable=SC2086
  ip netns exec "$NS_GW" "$@" >>"$OUT/gateway/$name.err" 2>&1 &
  for _ in $(seq 50); do
    [ -e "$ready" ] && return 0
    kill -0 $! 2>/dev/null || die "gateway $name did not start: $(cat "$OUT/gateway/$name.err")"
    sleep 0.1
  done
  die "gateway $name not ready after 5 s"
}

build_network() {
  ip netns add "$NS_DEV"
  ip -n "$NS_DEV" link set lo up
  [ "$NET" = none ] && return 0

  ip netns add "$NS_GW"
  ip -n "$NS_GW" link set lo up
  ip -n "$NS_DEV" link add "$IFNAME" address "$DEV_MAC" mtu "$MTU" type veth \
    peer name gw0 address "$GW_MAC" netns "$NS_GW"
  ip -n "$NS_GW" addr add "$GW_IP/$PREFIX_LEN" dev gw0
  ip -n "$NS_GW" link set gw0 up
  ip -n "$NS_DEV" addr add "$DEV_IP/$PREFIX_LEN" dev "$IFNAME"
  ip -n "$NS_DEV" link set "$IFNAME" up
  ip -n "$NS_DEV" route add default via "$GW_IP"
  if [ "$GW_PING" = ignore ]; then
    ip netns exec "$NS_GW" sysctl -qw net.ipv4.icmp_echo_ignore_all=1
  fi

  local netd="${LAB_NETD:-$REPO/build/default/tests/e2e/lab_netd}"
  local netd_bin="${netd##* }"
  [ -x "$netd_bin" ] || die "lab_netd not found at $netd_bin (cmake --build --preset default --target lab_netd, or set LAB_NETD)"
  # shellcheck disable=SC2206
  local netd_cmd=($netd)
  case "$DNS" in
    answer | silent)
      local quiet=()
      [ "$DNS" = silent ] && quiet=(--silent)
      start_gateway_service dns "$STATE/dns.ready" "${netd_cmd[@]}" dns --listen "$GW_IP" \
        --answer4 "$GW_IP" --answer6 "$GW_IP6" "${quiet[@]}" --log "$OUT/gateway/dns.log" \
        --ready "$STATE/dns.ready" --lifetime $((TIMEOUT + 30))
      ;;
    none) ;;
    *) die "bad DNS mode $DNS" ;;
  esac
  if [ "$GW_TCP80" = listen ]; then
    start_gateway_service tcp80 "$STATE/tcp80.ready" "${netd_cmd[@]}" tcp --listen "$GW_IP" \
      --port 80 --log "$OUT/gateway/tcp80.log" --ready "$STATE/tcp80.ready" \
      --lifetime $((TIMEOUT + 30))
  fi
}

# Runs inside the device's network namespace, in a fresh mount and UTS
# namespace: lays the fakes over the system's files, then runs the command.
enter_device() {
  local state="$1" f
  [ -n "${LAB_TRACE:-}" ] && { PS4="+ \$EPOCHREALTIME "; set -x; }
  shift
  # shellcheck disable=SC1091
  . "$state/device.env"
  # ip netns exec mounted this namespace's sysfs already; mount it afresh so
  # nothing of an outer mount stays visible.
  umount -l /sys
  mount -t sysfs -o nosuid,nodev,noexec lab-sysfs /sys

  mount -t tmpfs -o mode=0755,size=1m lab-power /sys/class/power_supply
  cp -a "$state/fake/power_supply/." /sys/class/power_supply/

  if [ -n "$IFNAME" ]; then
    local ifdir
    ifdir="$(readlink -f "/sys/class/net/$IFNAME")"
    mkdir -p "$state/fake/iface-attrs"
    # Keep the interface's other plain attributes (address, mtu, ifindex...)
    # readable; speed, duplex and wireless/ come from the scenario.
    # (read, not cat: a fork per file costs more than the whole copy)
    local v
    for f in "$ifdir"/*; do
      [ -f "$f" ] || continue
      v=""
      if read -r -d '' v <"$f" 2>/dev/null || [ -n "$v" ]; then
        printf '%s' "$v" >"$state/fake/iface-attrs/${f##*/}"
      fi
    done
    rm -f "$state/fake/iface-attrs/speed" "$state/fake/iface-attrs/duplex"
    mount -t tmpfs -o mode=0755,size=1m lab-iface "$ifdir"
    cp -a "$state/fake/iface-attrs/." "$ifdir/"
    cp -a "$state/fake/iface/." "$ifdir/"
  fi

  if [ -d /sys/devices/system/cpu/cpu0 ]; then
    mount -t tmpfs -o mode=0755,size=1m lab-cpu0 /sys/devices/system/cpu/cpu0
    cp -a "$state/fake/cpu0/." /sys/devices/system/cpu/cpu0/
  fi

  mount --bind "$state/fake/resolv.conf" /etc/resolv.conf
  mount --bind "$state/fake/os-release" /etc/os-release
  printf '%s' "$LAB_HOSTNAME" >/proc/sys/kernel/hostname

  export PATH="$state/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
  export LUMOR_DATA="$DATA"
  exec timeout -k 5 "$TIMEOUT" "$@"
}

cmd_run() {
  local scenario="" id="$$" out=""
  TIMEOUT=90
  while [ $# -gt 0 ]; do
    case "$1" in
      --id) id="$2"; shift 2 ;;
      --out) out="$2"; shift 2 ;;
      --timeout) TIMEOUT="$2"; shift 2 ;;
      --) shift; break ;;
      -*) usage ;;
      *) [ -z "$scenario" ] || usage; scenario="$1"; shift ;;
    esac
  done
  if [ -z "$scenario" ] || [ $# -eq 0 ]; then usage; fi
  if ! [[ "$TIMEOUT" =~ ^[0-9]+$ ]] || [ "$TIMEOUT" -lt 1 ]; then die "bad --timeout $TIMEOUT"; fi
  SCENARIO="$SCENARIOS/$scenario"
  if ! [[ "$scenario" =~ ^[a-z0-9][a-z0-9-]*$ ]] || [ ! -f "$SCENARIO/lab.conf" ]; then
    die "unknown scenario '$scenario' (known: $(list_scenarios | tr '\n' ' '))"
  fi

  set_names "$id"
  ns_exists "$NS_DEV" || ns_exists "$NS_GW" && die "lab $LAB_ID exists already (lab.sh cleanup $LAB_ID)"
  trap cleanup_lab EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  rm -rf "$STATE"
  mkdir -p "$STATE"
  if [ -n "$out" ]; then
    mkdir -p "$out"
    OUT="$(cd "$out" && pwd)"
  else
    OUT="$STATE/out"
  fi

  read_scenario "$SCENARIO"
  [ "$NET" = none ] || [[ "$IFNAME" =~ ^[a-z][a-z0-9]{0,14}$ ]] || die "bad interface name $IFNAME"
  say "scenario $scenario, lab $LAB_ID, state $STATE, output $OUT"
  build_fakes
  build_network

  # The command runs in the background so that a signal reaches the traps at
  # once; `wait` returns early when one arrives.
  ip netns exec "$NS_DEV" unshare --mount --uts --propagation private \
    "$BASH" "$SELF" __enter "$STATE" "$@" &
  CHILD=$!
  local rc=0
  wait "$CHILD" || rc=$?
  CHILD=""
  return "$rc"
}

cmd_cleanup() {
  [ $# -eq 1 ] || usage
  set_names "$1"
  drop_ns "$NS_DEV"
  drop_ns "$NS_GW"
  rm -rf "$STATE"
}

main() {
  [ $# -ge 1 ] || usage
  local verb="$1"
  shift
  case "$verb" in
    run)
      need_root_and_tools run "$@"
      cmd_run "$@"
      ;;
    cleanup)
      need_root_and_tools cleanup "$@"
      cmd_cleanup "$@"
      ;;
    scenarios) list_scenarios ;;
    __enter) enter_device "$@" ;;
    *) usage ;;
  esac
}

main "$@"
