#!/usr/bin/env bash
# The whole check (make check): the native build and its tests, the armhf
# cross build with its tests under qemu-arm-static, the ASan+UBSan and TSan
# builds with theirs, then a short run of every fuzz target.
#
# The tests mostly wait (for pings, deadlines, child processes), so each
# build's tests run while the next build compiles; the compiler runs at a
# lower priority, so the tests get a CPU whenever they need one. Each test
# run writes its log to build/<preset>/check-tests.log, which is printed
# when the run ends. The script ends non-zero if any build or test run
# failed, after the others have run.
#
#   scripts/check.sh [JOBS]
set -uo pipefail
cd "$(dirname "$0")/.."

jobs="${1:-$(nproc)}"
# Tests wait more than they compute: run more of them than there are CPUs.
test_jobs=$((jobs * 3))
smoke_seconds="${FUZZ_SMOKE_SECONDS:-5}"
failed=()
started=$(date +%s)

stamp() { printf '[check %4ds] %s\n' "$(($(date +%s) - started))" "$*"; }

build() {
  local preset="$1"
  shift
  stamp "build $preset"
  cmake --preset "$preset" >/dev/null &&
    nice -n 10 cmake --build --preset "$preset" -j "$jobs" "$@"
}

# Starts the tests of a preset in the background; `finish_tests` waits.
tests_pid=""
tests_preset=""
start_tests() {
  tests_preset="$1"
  shift
  stamp "tests $tests_preset (in the background)"
  ctest --preset "$tests_preset" -j "$test_jobs" --output-on-failure "$@" \
    >"build/$tests_preset/check-tests.log" 2>&1 &
  tests_pid=$!
}

finish_tests() {
  [ -n "$tests_pid" ] || return 0
  local status=0
  wait "$tests_pid" || status=$?
  stamp "tests $tests_preset ended with status $status"
  if [ "$status" -eq 0 ]; then
    # The summary only; the whole log stays in the file.
    sed -n '/tests passed/,$p' "build/$tests_preset/check-tests.log"
  else
    cat "build/$tests_preset/check-tests.log"
    failed+=("tests $tests_preset")
  fi
  tests_pid=""
}

step() {
  local preset="$1"
  shift
  if build "$preset"; then
    finish_tests
    start_tests "$preset" "$@"
  else
    finish_tests
    failed+=("build $preset")
  fi
}

stamp "format"
./scripts/format.sh --check || failed+=("format")
step default
step armhf
step asan -LE e2e-extra
step tsan -LE e2e-extra
if build fuzz --target fuzzers; then
  finish_tests
  stamp "fuzz smoke, ${smoke_seconds} s per target"
  ./scripts/fuzz.sh -j "$jobs" build/fuzz "$smoke_seconds" || failed+=("fuzz smoke")
else
  finish_tests
  failed+=("build fuzz")
fi

stamp "done"
if [ "${#failed[@]}" -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "make check: every build and test run passed"
