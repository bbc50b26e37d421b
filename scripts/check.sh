#!/usr/bin/env bash
# The whole check (make check): the native build and its tests, the armhf
# and arm64 cross builds with their tests under qemu-user, the ASan+UBSan and
# TSan builds with theirs, the static armel file (ARMv5TE) and the arm64
# build's static file checked and run through the lab under qemu
# (scripts/check-arm-static.sh), the Debian packages (amd64, armhf, arm64)
# with lintian and their checks, then a short run of every fuzz target. As
# root, also one scenario of the VM (scripts/vm/e2e-vm.sh): the armhf build's program
# on Debian's Arm kernel with simulated WiFi radios, connected to a WPA2
# access point on channel 36 (the other scenarios: make e2e-vm).
#
# The tests mostly wait (for pings, deadlines, child processes), so each
# build's tests run while the next build compiles; the compiler runs at a
# lower priority, so the tests get a CPU whenever they need one. Each test
# run writes its log to build/<preset>/check-tests.log, which is printed
# when the run ends. The script ends non-zero if any build or test run
# failed, after the others have run.
#
# The VM's image (Debian's packages: mostly download and unpacking) is built
# from the start in the background, at the lowest priority; the VM boots as
# soon as the armhf build is done and runs beside the later builds. Its
# logs: build/vm/check-image.log, build/vm/check-vm.log. Not root: the VM
# scenario is skipped, and the script says so.
#
# The Debian packages (scripts/check-packages.sh) are built without their
# tests (nocheck: the default preset's run above is the same tests), then
# linted (lintian --pedantic: no error, no warning), checked as files and,
# for amd64 and armhf, installed and run in private namespaces as root
# (scripts/check-deb.sh), and run through piuparts (root: install, purge and
# the upgrade from the previous version), beside the fuzz build. piuparts's
# Debian 12 base tarball is made once, in the background from the start,
# and kept in build/piuparts. Logs: build/deb/check-build.log,
# build/deb/check.log.
#
#   scripts/check.sh [JOBS]
#   scripts/check.sh --vm-only    only the VM step, with the armhf build there
set -uo pipefail
cd "$(dirname "$0")/.."

vm_only=0
if [ "${1:-}" = --vm-only ]; then
  vm_only=1
  shift
fi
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

# Starts a test run in the background; `finish_tests` waits for it.
#   start_job WHAT LOG COMMAND...
tests_pid=""
tests_what=""
tests_log=""
start_job() {
  tests_what="$1"
  tests_log="$2"
  shift 2
  stamp "$tests_what (in the background)"
  "$@" >"$tests_log" 2>&1 &
  tests_pid=$!
}

# The tests of a preset.
start_tests() {
  local preset="$1"
  shift
  start_job "tests $preset" "build/$preset/check-tests.log" \
    ctest --preset "$preset" -j "$test_jobs" --output-on-failure "$@"
}

finish_tests() {
  [ -n "$tests_pid" ] || return 0
  local status=0
  wait "$tests_pid" || status=$?
  stamp "$tests_what ended with status $status"
  if [ "$status" -eq 0 ]; then
    # The summary only; the whole log stays in the file.
    sed -n '/tests passed/,$p' "$tests_log"
  else
    cat "$tests_log"
    failed+=("$tests_what")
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

VM_SCENARIO=connected-wpa2-ch36
VM_BINARY=build/armhf/cmd/metricstest/metricstest
vm_image_pid=""
vm_pid=""
vm_image_log=build/vm/check-image.log
vm_log=build/vm/check-vm.log

start_vm_image() {
  if [ "$(id -u)" -ne 0 ]; then
    stamp "VM scenario $VM_SCENARIO: SKIPPED, needs root (the image, the VM's shared folder)"
    return 0
  fi
  mkdir -p build/vm
  stamp "VM image (in the background)"
  # 15 minutes at most (a mirror that stalls); timeout stops its whole group.
  timeout -k 10 900 nice -n 19 ./scripts/vm/e2e-vm.sh --image-only >"$vm_image_log" 2>&1 &
  vm_image_pid=$!
}

# Waits for the image, then boots the VM in the background.
start_vm() {
  [ -n "$vm_image_pid" ] || return 0
  local status=0
  wait "$vm_image_pid" || status=$?
  vm_image_pid=""
  if [ "$status" -ne 0 ]; then
    stamp "VM image FAILED (status $status)"
    cat "$vm_image_log"
    failed+=("VM image")
    return 0
  fi
  stamp "VM scenario $VM_SCENARIO (in the background)"
  VM_TIMEOUT="${VM_TIMEOUT:-300}" ./scripts/vm/e2e-vm.sh --binary "$VM_BINARY" \
    --scenarios "$VM_SCENARIO" >"$vm_log" 2>&1 &
  vm_pid=$!
}

finish_vm() {
  if [ -n "$vm_image_pid" ]; then
    # The armhf build failed, so the VM never started.
    stamp "VM scenario $VM_SCENARIO: not run (no armhf build)"
    wait "$vm_image_pid" || failed+=("VM image")
    vm_image_pid=""
  fi
  [ -n "$vm_pid" ] || return 0
  local status=0
  wait "$vm_pid" || status=$?
  vm_pid=""
  stamp "VM scenario ended with status $status"
  if [ "$status" -eq 0 ]; then
    grep -E '^(ok|FAIL) |passed|e2e-vm: (image|VM|total)' "$vm_log"
  else
    cat "$vm_log"
    failed+=("VM scenario $VM_SCENARIO")
  fi
}

packages_pid=""
piuparts_base_pid=""
packages_log=build/deb/check.log

start_piuparts_base() {
  if [ "$(id -u)" -ne 0 ]; then
    stamp "piuparts: SKIPPED, needs root (a chroot)"
    return 0
  fi
  mkdir -p build/piuparts
  stamp "piuparts base tarball (in the background)"
  nice -n 19 ./scripts/piuparts.sh --base >build/piuparts/check-base.log 2>&1 &
  piuparts_base_pid=$!
}

# Builds the packages, then checks them in the background.
build_packages() {
  stamp "build packages (amd64, armhf, arm64; previous version)"
  mkdir -p build/deb
  if ! ./scripts/check-packages.sh build --nocheck --jobs "$jobs" >build/deb/check-build.log 2>&1; then
    cat build/deb/check-build.log
    failed+=("build packages")
    return 0
  fi
  cat build/deb/check-build.log
  finish_tests
  if [ -n "$piuparts_base_pid" ]; then
    wait "$piuparts_base_pid" || {
      cat build/piuparts/check-base.log
      failed+=("piuparts base tarball")
    }
    piuparts_base_pid=""
  fi
  stamp "package checks (in the background)"
  ./scripts/check-packages.sh check --run amd64 armhf >"$packages_log" 2>&1 &
  packages_pid=$!
}

finish_packages() {
  [ -n "$packages_pid" ] || return 0
  local status=0
  wait "$packages_pid" || status=$?
  packages_pid=""
  stamp "package checks ended with status $status"
  cat "$packages_log"
  [ "$status" -eq 0 ] || failed+=("package checks")
}

if [ "$vm_only" = 1 ]; then
  [ -x "$VM_BINARY" ] || { echo "no $VM_BINARY: build the armhf preset first" >&2; exit 2; }
  start_vm_image
  start_vm
  finish_vm
  stamp "done"
  [ "${#failed[@]}" -eq 0 ] || { printf 'FAILED: %s\n' "${failed[@]}"; exit 1; }
  exit 0
fi

stamp "format"
./scripts/format.sh --check || failed+=("format")
start_vm_image
start_piuparts_base
step default
step armhf
if [ -x "$VM_BINARY" ] && [[ ! " ${failed[*]} " =~ " build armhf " ]]; then
  start_vm
fi
step arm64
step asan -LE e2e-extra
step tsan -LE e2e-extra
# The static armel file (and the arm64 preset's), checked and run through
# the lab under qemu while the fuzz targets build.
if ./scripts/armel-sysroot.sh && build armel-static --target metricstest; then
  finish_tests
  start_job "static armel and arm64 files" build/check-static.log \
    ./scripts/check-arm-static.sh "$test_jobs"
else
  finish_tests
  failed+=("build armel-static")
fi
build_packages
if build fuzz --target fuzzers; then
  finish_tests
  stamp "fuzz smoke, ${smoke_seconds} s per target"
  ./scripts/fuzz.sh -j "$jobs" build/fuzz "$smoke_seconds" || failed+=("fuzz smoke")
else
  finish_tests
  failed+=("build fuzz")
fi
finish_vm
finish_packages

stamp "done"
if [ "${#failed[@]}" -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "make check: every build and test run passed"
