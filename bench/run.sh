#!/usr/bin/env bash
# The benchmark suite: builds the optimised binaries, measures every figure
# beside its floor in the same run, and prints one table (docs/bench.md says
# what each row means). Run as root: the measurements that touch the network
# run in network namespaces made here, never in the machine's own.
#
#   bench/run.sh [--no-build] [--strict] [--runs N] [--only micro,idle,process,scale,instructions,ping,wifi,interfaces,sizes]
#
# Exits 0 once the table is printed; with --strict (or BENCH_STRICT=1), 1 when
# a figure is over its budget or was not measured.
# Environment: BENCH_RUNS (whole-process runs, default 10), BENCH_REPS
# (micro-benchmark repetitions, default 10), BENCH_PING_RUNS (runs with the
# real ping, default 3), JOBS (parallel compile jobs, default all CPUs).
# Results land in build/bench/results/.
set -euo pipefail

SELF="$(readlink -f "${BASH_SOURCE[0]}")"
REPO="$(cd "$(dirname "$SELF")/.." && pwd)"
B="$REPO/build/bench"
BA="$REPO/build/bench-armhf"
RUNS="${BENCH_RUNS:-10}"
REPS="${BENCH_REPS:-10}"
PING_RUNS="${BENCH_PING_RUNS:-3}"

say() { echo "bench: $*" >&2; }
die() {
  echo "bench: $*" >&2
  exit 1
}

# ---- Inside a network namespace of our own ------------------------------------
# Entered through `unshare --net --mount`: nothing here can reach an address
# outside this namespace. MODE "loopback" brings up lo only. (The simulated
# device of the micro benchmarks is the lab's: scripts/lab.sh.)
# MODE "routed:N" is a device with N interfaces: N-1 ifb interfaces (down, no
# address; ifb because this kernel may have no dummy driver) made first, then
# eth0, holding 10.213.9.20/24 and the default route via 10.213.9.1, with
# the highest index (the last one a listing in index order reaches). Its
# veth peer gw0 holds 10.213.9.1 in a gateway namespace of its own, where
# nothing listens: a TCP probe is refused at once. That namespace is held by
# a bind mount in this mount namespace and goes with it.
# Every mode mounts a fresh sysfs (so /sys/class/net shows this namespace) and
# a resolv.conf naming 127.0.0.1, where nothing listens. The modes netdev,
# diskstats and power are loopback with one part of a large device faked
# (scale_files makes the files): netdev copies this namespace's /proc/net
# into $work/netdir with the long dev file in it, for bench_runner --net-dir;
# diskstats binds the long file over /proc/diskstats; power puts the many
# supplies in a tmpfs over /sys/class/power_supply.
in_ns() {
  local mode="$1" work="$2" f
  shift 2
  ip link set lo up
  if [[ "$mode" == routed:* ]]; then
    routed_device "${mode#routed:}" "$work"
  fi
  mount -t sysfs -o nosuid,nodev,noexec bench-sysfs /sys
  case "$mode" in
    netdev)
      rm -rf "$work/netdir"
      mkdir "$work/netdir"
      for f in /proc/self/net/*; do
        if [ -f "$f" ]; then cat "$f" >"$work/netdir/${f##*/}" 2>/dev/null || true; fi
      done
      cp "$work/scale/net_dev" "$work/netdir/dev"
      ;;
    diskstats) mount --bind "$work/scale/diskstats" /proc/diskstats ;;
    power)
      mount -t tmpfs -o mode=0755,size=4m bench-power /sys/class/power_supply
      cp -r "$work/scale/power_supply/." /sys/class/power_supply/
      ;;
  esac
  printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  exec "$@"
}

# The namespace of MODE "routed:N" (see in_ns).
routed_device() {
  local n="$1" work="$2" i holder
  : >"$work/ifb.batch"
  for ((i = 1; i < n; i++)); do echo "link add ifb$i type ifb" >>"$work/ifb.batch"; done
  ip -batch "$work/ifb.batch"
  # The gateway's namespace: made by a short-lived process, then held by a
  # bind mount of its handle so that no process has to stay behind.
  unshare --net sleep 30 &
  holder=$!
  for ((i = 0; i < 100; i++)); do
    [ "$(readlink "/proc/$holder/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.05
  done
  : >"$work/gw.netns"
  mount --bind "/proc/$holder/ns/net" "$work/gw.netns"
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  ip link add eth0 address 02:4c:42:09:00:14 type veth peer name gw0 address 02:4c:42:09:00:01 \
    netns "$work/gw.netns"
  ip addr add 10.213.9.20/24 dev eth0
  ip link set eth0 up
  nsenter --net="$work/gw.netns" sh -c \
    'ip link set lo up && ip addr add 10.213.9.1/24 dev gw0 && ip link set gw0 up'
  ip route add default via 10.213.9.1
}

# run_in_ns MODE COMMAND...: COMMAND in a fresh network and mount namespace,
# stopped after 15 minutes (unshare and the inner shell exec, so the signal
# reaches COMMAND itself).
run_in_ns() {
  local mode="$1"
  shift
  BENCH_HOST_NETNS="$(readlink /proc/self/ns/net)" timeout --kill-after=5 900 \
    unshare --net --mount --propagation private -- "$BASH" "$SELF" __in-ns "$mode" "$WORK" "$@"
}

# ---- Steps ----------------------------------------------------------------------

build() {
  local jobs
  jobs="${JOBS:-$(nproc)}"
  say "building: presets bench (native) and bench-armhf"
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j "$jobs" --target metricstest stats_bench report_bench log_bench \
    bench_idle bench_runner bench_floor_process bench_floor_process_libs bench_floor_process_work \
    bench_floor_size_dynamic \
    bench_table bench_scrape lab_netd
  cmake --preset bench-armhf >/dev/null
  cmake --build --preset bench-armhf -j "$jobs" --target metricstest bench_floor_size
}

# Records the 1-minute load average: a busy machine slows floors and
# figures alike, and the table says how busy it was.
note_load() {
  printf '{"name":"loadavg","value":%s}\n' "$(cut -d' ' -f1 /proc/loadavg)" >>"$WORK/machine.jsonl"
}

# The micro benchmarks run on the lab's wired device on mains with a
# charging battery (wired-mains-charging: eth0, its gateway, AC and BAT0),
# the device the end-to-end tests use.
micro() {
  local bin
  for bin in stats_bench report_bench log_bench; do
    say "micro benchmarks: $bin ($REPS repetitions)"
    LAB_NETD="$B/tests/e2e/lab_netd" "$REPO/scripts/lab.sh" run wired-mains-charging \
      --id "benchm$$" --timeout 900 -- \
      env BENCH_IFACE=eth0 BENCH_HOST_NETNS="$(readlink /proc/self/ns/net)" "$B/bench/$bin" \
      --benchmark_repetitions="$REPS" --benchmark_min_time=0.1 \
      --benchmark_enable_random_interleaving=true \
      --benchmark_out="$WORK/$bin.json" --benchmark_out_format=json >"$WORK/$bin.txt" 2>&1
  done
}

idle() {
  say "idle threads across 500 ms waits"
  mkdir -p "$WORK/empty-path" "$WORK/home"
  run_in_ns loopback env -i PATH="$WORK/empty-path" HOME="$WORK/home" LUMOR_DATA="$WORK/data" \
    "$B/bench/bench_idle" 5 "$WORK/idle.jsonl" >"$WORK/idle.log" 2>&1
}

whole_process() {
  say "whole process and its three floors, loopback only, no tool on PATH ($RUNS runs each)"
  mkdir -p "$WORK/empty-path" "$WORK/home"
  # The self-test reads its configuration from the environment only: give it
  # a clean one, with the data directory (agent.log) in our work directory.
  run_in_ns loopback env -i PATH="$WORK/empty-path" HOME="$WORK/home" LUMOR_DATA="$WORK/data" \
    "$B/bench/bench_runner" --runs "$RUNS" --timeout 60 --output "$WORK/out" \
    --out "$WORK/process.jsonl" \
    --cmd floor "$B/bench/bench_floor_process" \
    --cmd floor-libs "$B/bench/bench_floor_process_libs" \
    --cmd floor-work "$B/bench/bench_floor_process_work" \
    --cmd selftest "$B/cmd/metricstest/metricstest" || true
  if ! grep -q '"results"' "$WORK/out/selftest.stdout"; then
    say "the self-test wrote no report; its standard error:"
    tail -5 "$WORK/out/selftest.stderr" >&2 || true
  fi
}

# A device with 1, 100 and 1000 interfaces and a routed default interface
# (the last one made): the self-test against the floor of its required work
# there, in turn, in the environment of the whole-process step.
interfaces() {
  local n
  mkdir -p "$WORK/empty-path" "$WORK/home"
  for n in 1 100 1000; do
    say "a routed device with $n interface(s): the self-test and its floor ($RUNS runs each)"
    run_in_ns "routed:$n" env -i PATH="$WORK/empty-path" HOME="$WORK/home" LUMOR_DATA="$WORK/data" \
      "$B/bench/bench_runner" --runs "$RUNS" --timeout 60 --output "$WORK/out" \
      --out "$WORK/interfaces-$n.jsonl" \
      --cmd "floor-routed-$n" "$B/bench/bench_floor_process_work" --routed eth0 10.213.9.1 \
      --cmd "selftest-routed-$n" "$B/cmd/metricstest/metricstest" || true
    if ! grep -q '"connection_iface": "eth0"' "$WORK/out/selftest-routed-$n.stdout" 2>/dev/null; then
      say "the self-test with $n interface(s) did not find eth0; its standard error:"
      tail -5 "$WORK/out/selftest-routed-$n.stderr" >&2 || true
    fi
    [ "$n" = 100 ] || node_exporter_scrape "$n"
  done
}

# For comparison (no budget): what one scrape of Debian's node exporter
# costs on the same device, with the collectors that read what a run reads.
# It is unpacked from its package into build/prometheus (never installed as
# a service) and listens on 127.0.0.1 in the device's namespace only.
node_exporter_scrape() {
  local n="$1" exporter="$REPO/build/prometheus/prometheus-node-exporter"
  [ -x "$exporter" ] || "$REPO/scripts/prometheus-tools.sh" >/dev/null || true
  if [ ! -x "$exporter" ]; then
    say "no node exporter (scripts/prometheus-tools.sh): its scrape is left out"
    return 0
  fi
  say "one scrape of the node exporter with $n interface(s) ($RUNS scrapes)"
  run_in_ns "routed:$n" env -i PATH=/nonexistent HOME="$WORK/home" \
    "$B/bench/bench_scrape" --name "scrape-$n" --runs "$RUNS" --port 9100 -- \
    "$exporter" --web.listen-address=127.0.0.1:9100 --collector.disable-defaults \
    --collector.cpu --collector.meminfo --collector.netdev --collector.diskstats \
    --collector.powersupplyclass --collector.netclass --collector.wifi \
    >"$WORK/scrape-$n.jsonl" 2>"$WORK/scrape-$n.log" || {
    say "the scrape with $n interface(s) failed:"
    tail -3 "$WORK/scrape-$n.log" >&2 || true
  }
}

# The fake files of a large device, in $WORK/scale: /proc/net/dev with 10,000
# interfaces (the loopback first, as the kernel lists it), /proc/diskstats with
# 10,000 devices that all did I/O (so that every one is counted), and 64 power
# supplies, mains and batteries in turn, each with the four attributes.
scale_files() {
  local d="$WORK/scale" i
  rm -rf "$d"
  mkdir -p "$d/power_supply"
  awk 'BEGIN {
    print "Inter-|   Receive                                                |  Transmit"
    print " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed"
    for (i = 0; i < 10000; i++) {
      name = i == 0 ? "lo" : "veth" i
      printf "%6s: %8d %7d    0    0    0     0          0         0 %8d %7d    0    0    0     0       0          0\n", name, 1000000 + i * 37, 1000 + i, 2000000 + i * 41, 2000 + i
    }
  }' >"$d/net_dev"
  awk 'BEGIN {
    for (i = 0; i < 10000; i++)
      printf "%4d %7d dm-%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", 253, i, i, 100 + i, 3, 8000 + i, 120, 50 + i, 7, 4000 + i, 90, 0, 300, 210, 0, 0, 0, 0, 4, 11
  }' >"$d/diskstats"
  for i in $(seq 0 63); do
    mkdir "$d/power_supply/PS$i"
    if [ $((i % 2)) -eq 0 ]; then
      printf 'Mains\n' >"$d/power_supply/PS$i/type"
    else
      printf 'Battery\n' >"$d/power_supply/PS$i/type"
    fi
    printf '1\n' >"$d/power_supply/PS$i/online"
    printf 'Discharging\n' >"$d/power_supply/PS$i/status"
    printf '%d\n' $((i + 30)) >"$d/power_supply/PS$i/capacity"
  done
}

# The self-test beside the floor of the run's required work, each condition of
# a large device in a namespace of its own, both reading the same fake files.
scale() {
  say "a large device: /proc/net/dev of 10,000 interfaces, /proc/diskstats of 10,000 devices, 64 power supplies ($RUNS runs each)"
  mkdir -p "$WORK/empty-path" "$WORK/home"
  scale_files
  local cond net_dir
  for cond in netdev diskstats power; do
    net_dir=()
    [ "$cond" = netdev ] && net_dir=(--net-dir "$WORK/netdir")
    run_in_ns "$cond" env -i PATH="$WORK/empty-path" HOME="$WORK/home" LUMOR_DATA="$WORK/data" \
      "$B/bench/bench_runner" --runs "$RUNS" --timeout 60 --output "$WORK/out" \
      --out "$WORK/scale.jsonl" "${net_dir[@]}" \
      --cmd "floor-work-$cond" "$B/bench/bench_floor_process_work" \
      --cmd "selftest-$cond" "$B/cmd/metricstest/metricstest" || true
    if ! grep -q '"results"' "$WORK/out/selftest-$cond.stdout" 2>/dev/null; then
      say "the self-test ($cond) wrote no report; its standard error:"
      tail -5 "$WORK/out/selftest-$cond.stderr" >&2 || true
    fi
  done
}

# Instructions per run, counted by callgrind (they do not drift with the
# machine's speed as times do): the self-test and the floor of the run's required
# work, once each, in the namespace and environment of the whole-process step.
instructions() {
  command -v valgrind >/dev/null || {
    say "no valgrind: the instruction counts are left out"
    return 0
  }
  say "instructions per run under callgrind: the self-test and the floor of its work"
  mkdir -p "$WORK/empty-path" "$WORK/home" "$WORK/cg"
  local name bin
  for name in floor-work selftest; do
    case "$name" in
      floor-work) bin="$B/bench/bench_floor_process_work" ;;
      selftest) bin="$B/cmd/metricstest/metricstest" ;;
    esac
    run_in_ns loopback env -i PATH="$WORK/empty-path" HOME="$WORK/home" LUMOR_DATA="$WORK/data" \
      "$(command -v valgrind)" --tool=callgrind --callgrind-out-file="$WORK/cg/$name.out" "$bin" \
      >"$WORK/cg/$name.stdout" 2>"$WORK/cg/$name.stderr" || {
      say "$name under callgrind failed; its standard error:"
      tail -5 "$WORK/cg/$name.stderr" >&2 || true
      continue
    }
    # The out file's "summary:" line holds the total of every thread.
    awk -v n="instr-$name" '$1 == "summary:" { printf "{\"name\":\"%s\",\"value\":%s}\n", n, $2 }' \
      "$WORK/cg/$name.out" >>"$WORK/instructions.jsonl"
  done
}

with_ping() {
  local lab="$REPO/scripts/lab.sh" netd="$B/tests/e2e/lab_netd" ping
  if [ ! -x "$lab" ] || [ ! -x "$netd" ]; then
    say "no lab (scripts/lab.sh, lab_netd): the run with the real ping is left out"
    return 0
  fi
  say "with the real ping in the lab's gateway namespace ($PING_RUNS runs each)"
  # ping is the only tool on PATH: the lab's other stand-ins are shell
  # scripts whose start-up would be counted against the self-test.
  ping="$(command -v ping)"
  mkdir -p "$WORK/ping-path"
  ln -sf "$ping" "$WORK/ping-path/ping"
  LAB_NETD="$netd" "$lab" run wired-mains-charging --id "bench$$" --timeout 600 -- \
    env PATH="$WORK/ping-path" "$B/bench/bench_runner" --runs "$PING_RUNS" --timeout 120 \
    --output "$WORK/out" --out "$WORK/ping.jsonl" \
    --cmd selftest-ping "$B/cmd/metricstest/metricstest" \
    --cmd ping "$ping" -c 5 -W 2 10.213.7.1 >/dev/null || true
  if ! grep -q '"gateway_latency_ms"' "$WORK/out/selftest-ping.stdout" 2>/dev/null; then
    say "the self-test in the lab measured no gateway latency; its standard error:"
    tail -5 "$WORK/out/selftest-ping.stderr" >&2 || true
  fi
}

# The WiFi path: the self-test as the lab's WiFi laptop (wifi-battery), with
# the lab's iw stand-in (and the cat it runs) as the only tools, so both
# snapshots take the link query and the station dump and nothing else runs
# (no ping: the TCP probe answers for the gateway). The floor is the same
# four tool runs alone.
wifi() {
  local lab="$REPO/scripts/lab.sh" netd="$B/tests/e2e/lab_netd"
  if [ ! -x "$lab" ] || [ ! -x "$netd" ]; then
    say "no lab (scripts/lab.sh, lab_netd): the WiFi path is left out"
    return 0
  fi
  say "the WiFi path in the lab ($PING_RUNS runs each)"
  mkdir -p "$WORK/wifi-path"
  LAB_NETD="$netd" "$lab" run wifi-battery --id "benchw$$" --timeout 600 -- \
    sh -c 'dir="$1" && shift && ln -sf "$(command -v iw)" "$dir/iw" &&
      ln -sf "$(command -v cat)" "$dir/cat" && exec env PATH="$dir" "$@"' sh "$WORK/wifi-path" \
    "$B/bench/bench_runner" --runs "$PING_RUNS" --timeout 120 \
    --output "$WORK/out" --out "$WORK/wifi.jsonl" \
    --cmd selftest-wifi "$B/cmd/metricstest/metricstest" \
    --cmd iw-tools /bin/sh -c 'for i in 1 2; do iw dev wlan0 link; iw dev wlan0 station dump; done' \
    >/dev/null || true
  if ! grep -q '"wifi_rssi"' "$WORK/out/selftest-wifi.stdout" 2>/dev/null; then
    say "the self-test in the lab measured no WiFi signal; its standard error:"
    tail -5 "$WORK/out/selftest-wifi.stderr" >&2 || true
  fi
}

sizes() {
  say "sizes (stripped)"
  local f="$WORK/sizes.jsonl"
  size_of() { # name strip binary
    "$2" -o "$WORK/stripped" "$3"
    printf '{"name":"%s","value":%s}\n' "$1" "$(stat -c %s "$WORK/stripped")" >>"$f"
  }
  size_of size-native strip "$B/cmd/metricstest/metricstest"
  size_of size-native-floor strip "$B/bench/bench_floor_size_dynamic"
  local strip_armhf
  strip_armhf="$("$REPO/scripts/arch.sh" strip armhf)"
  size_of size-armhf-static "$strip_armhf" "$BA/cmd/metricstest/metricstest"
  size_of size-armhf-static-floor "$strip_armhf" "$BA/bench/bench_floor_size"
}

main() {
  local all="micro,idle,process,scale,instructions,ping,wifi,interfaces,sizes"
  local build=1 only="$all" step args=("$@") strict="${BENCH_STRICT:-0}"
  while [ $# -gt 0 ]; do
    case "$1" in
      --no-build) build=0 ;;
      --strict) strict=1 ;;
      --runs) RUNS="$2"; shift ;;
      --only) only="$2"; shift ;;
      *) die "usage: bench/run.sh [--no-build] [--strict] [--runs N] [--only $all]" ;;
    esac
    shift
  done
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null && exec sudo -E "$SELF" "${args[@]}"
    die "must run as root (network namespaces)"
  fi

  cd "$REPO"
  [ "$build" = 1 ] && build
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/lumor-bench-$$.XXXXXX")"
  trap 'rm -rf "$WORK"' EXIT
  mkdir -p "$WORK/out"

  printf '{"name":"cpus","value":%s}\n' "$(nproc)" >"$WORK/machine.jsonl"
  # A step that fails leaves its figures out ("not measured" in the table);
  # the others still run.
  for step in ${only//,/ }; do
    note_load
    case "$step" in
      micro) micro || say "a micro benchmark failed (its output: build/bench/results/*_bench.txt)" ;;
      idle) idle || say "the idle check failed" ;;
      process) whole_process ;;
      scale) scale ;;
      instructions) instructions ;;
      ping) with_ping ;;
      wifi) wifi ;;
      interfaces) interfaces ;;
      sizes) sizes || say "a size could not be measured" ;;
      *) die "unknown step $step" ;;
    esac
  done

  # A run of some steps only replaces their files: each figure's floor is
  # measured in the same step as the figure.
  local results="$B/results" rc=0
  [ "$only" = "$all" ] && rm -rf "$results"
  mkdir -p "$results"
  # The load average covers every step the table shows.
  cat "$WORK/machine.jsonl" >>"$results/machine.jsonl"
  rm "$WORK/machine.jsonl"
  cp "$WORK"/*.json "$WORK"/*.jsonl "$WORK"/*.txt "$WORK"/*.log "$results"/ 2>/dev/null || true
  # A run of steps without micro benchmarks has no .json file.
  shopt -s nullglob
  local inputs=("$results"/*.json "$results"/*.jsonl)
  shopt -u nullglob
  "$B/bench/bench_table" --markdown "${inputs[@]}" >"$results/table.md" || true
  echo
  "$B/bench/bench_table" "${inputs[@]}" | tee "$results/table.txt" || rc=$?
  echo
  say "results in ${results#"$REPO"/}/ (table.txt, table.md and the raw measurements)"
  if [ "$rc" -ne 0 ]; then
    say "$(grep -cE ' (OVER|MISSING)$' "$results/table.txt") figure(s) over budget or not measured"
    [ "$strict" = 1 ] && return "$rc"
  fi
  return 0
}

if [ "${1:-}" = __in-ns ]; then
  shift
  in_ns "$@"
fi
main "$@"
