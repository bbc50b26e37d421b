#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build, each for a while, on a scratch
# copy of its seed corpus (fuzz/corpus/<name>), so the corpus in the repo is
# left as it is.
#
#   scripts/fuzz.sh [-j N] BUILD_DIR SECONDS [NAME...]
#
# BUILD_DIR is the fuzz preset's build directory (build/fuzz); SECONDS is how
# long each target runs; NAMEs pick targets (default: all of them). With -j 2
# two targets run at a time. Findings (crashing, leaking or hanging inputs)
# are saved in BUILD_DIR/fuzz-findings/<name>/ with the target's log beside
# them; the script ends non-zero when any target found something.
set -euo pipefail

jobs=1
if [ "${1:-}" = "-j" ]; then
  jobs="$2"
  shift 2
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [-j N] BUILD_DIR SECONDS [NAME...]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
repo="$(cd "$(dirname "$0")/.." && pwd)"
corpora="$repo/fuzz/corpus"

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for d in "$corpora"/*/; do names+=("$(basename "$d")"); done
fi

work="$build/fuzz-work"
findings="$build/fuzz-findings"
mkdir -p "$work" "$findings"

# Runs one target; its summary goes to $work/<name>.summary.
run_one() {
  local name="$1"
  local bin="$build/fuzz/fuzz_$name"
  local scratch="$work/$name"
  local out="$findings/$name"
  local log="$out/fuzz.log"
  if [ ! -x "$bin" ]; then
    echo "$name: no fuzz target at $bin" >"$work/$name.summary"
    return 1
  fi
  rm -rf "$scratch" "$out"
  mkdir -p "$scratch" "$out"
  cp -R "$corpora/$name/." "$scratch/"
  # -timeout: an input that takes longer is a hang; -rss_limit_mb bounds
  # memory; the outer timeout bounds the whole run should the target wedge.
  local status=0
  timeout --kill-after=10 "$((seconds + 60))" \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/" "$scratch" \
      >"$log" 2>&1 || status=$?
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  local found
  found=$(find "$out" -maxdepth 1 -type f ! -name fuzz.log | wc -l)
  local verdict="ok"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then verdict="FAILED (exit $status, $found finding(s); see $log)"; fi
  printf '%-22s %8ss  execs %-10s cov %-6s ft %-6s corpus %-5s %s\n' \
    "$name" "$seconds" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$(find "$scratch" -type f | wc -l)" "$verdict" >"$work/$name.summary"
  [ "$verdict" = "ok" ]
}

failed=0
running=0
for name in "${names[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done

for name in "${names[@]}"; do cat "$work/$name.summary"; done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: some targets found problems" >&2
  exit 1
fi
