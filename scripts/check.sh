#!/usr/bin/env bash
# The whole check (make check): the native build and its tests, the armhf
# and arm64 cross builds with their tests under qemu-user, the ASan+UBSan and
# TSan builds with theirs, the static armel file (ARMv5TE) and the arm64
# build's static file checked and run through the lab under qemu
# (scripts/check-arm-static.sh), the Debian packages (amd64, armhf, arm64)
# with lintian and their checks, the release files of amd64 and armhf built
# twice from two different clones and compared byte for byte
# (scripts/check-reproducible.sh), then a short run of every fuzz target. As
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
# for armhf, installed and run in private namespaces as root
# (scripts/check-deb.sh); then as root the amd64 packages' own tests run
# under autopkgtest, piuparts runs (install, purge and the upgrade from the
# previous version), and the amd64 packages are built once more from the
# .dsc, with their tests, in a clean chroot as a user without network
# (scripts/buildd.sh), which must give the same bytes; all beside the fuzz
# build. The Debian 12 base tarball of these chroots is made once, in the
# background from the start, and kept in build/piuparts. Logs:
# build/deb/check-build.log, build/deb/check.log.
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

# Background jobs, each under a name:
#   job_start NAME LOG COMMAND...   runs COMMAND in the background, its
#                                   output in LOG
#   job_finish NAME [FILTER...]     waits for it; when it passed, prints what
#                                   FILTER (a command reading LOG; default
#                                   cat) keeps of LOG, else all of LOG, and
#                                   counts NAME as failed. Returns its status
#                                   (0 for a job never started).
declare -A job_pid job_log
job_start() {
  local name="$1" log="$2"
  shift 2
  stamp "$name (in the background)"
  "$@" >"$log" 2>&1 &
  job_pid[$name]=$!
  job_log[$name]=$log
}

job_finish() {
  local name="$1" status=0
  shift
  [ -n "${job_pid[$name]:-}" ] || return 0
  wait "${job_pid[$name]}" || status=$?
  unset "job_pid[$name]"
  stamp "$name ended with status $status"
  if [ "$status" -eq 0 ]; then
    if [ "$#" -gt 0 ]; then "$@" <"${job_log[$name]}"; else cat "${job_log[$name]}"; fi
  else
    cat "${job_log[$name]}"
    failed+=("$name")
  fi
  return "$status"
}

# One test run at a time in the background, while the next build compiles.
tests_job=""
start_tests() {
  local preset="$1"
  shift
  tests_job="tests $preset"
  job_start "$tests_job" "build/$preset/check-tests.log" \
    ctest --preset "$preset" -j "$test_jobs" "$@"
}

# The summary only; the whole log stays in the file.
finish_tests() {
  [ -n "$tests_job" ] || return 0
  job_finish "$tests_job" sed -n '/tests passed/,$p' || true
  tests_job=""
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
vm_job="VM scenario $VM_SCENARIO"

start_vm_image() {
  if [ "$(id -u)" -ne 0 ]; then
    stamp "$vm_job: SKIPPED, needs root (the image, the VM's shared folder)"
    return 0
  fi
  mkdir -p build/vm
  # 15 minutes at most (a mirror that stalls); timeout stops its whole group.
  job_start "VM image" build/vm/check-image.log \
    timeout -k 10 900 nice -n 19 ./scripts/vm/e2e-vm.sh --image-only
}

# Waits for the image, then boots the VM in the background.
start_vm() {
  [ -n "${job_pid[VM image]:-}" ] || return 0
  job_finish "VM image" true || return 0
  job_start "$vm_job" build/vm/check-vm.log env VM_TIMEOUT="${VM_TIMEOUT:-300}" \
    ./scripts/vm/e2e-vm.sh --binary "$VM_BINARY" --scenarios "$VM_SCENARIO"
}

finish_vm() {
  if [ -n "${job_pid[VM image]:-}" ]; then
    # The armhf build failed, so the VM never started.
    stamp "$vm_job: not run (no armhf build)"
    job_finish "VM image" true || true
  fi
  job_finish "$vm_job" grep -E '^(ok|FAIL) |passed|e2e-vm: (image|VM|total)' || true
}

start_piuparts_base() {
  if [ "$(id -u)" -ne 0 ]; then
    stamp "piuparts: SKIPPED, needs root (a chroot)"
    return 0
  fi
  mkdir -p build/piuparts
  job_start "piuparts base tarball" build/piuparts/check-base.log nice -n 19 ./scripts/piuparts.sh --base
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
  job_finish "piuparts base tarball" true || true
  job_start "package checks" build/deb/check.log ./scripts/check-packages.sh check --run amd64 armhf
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
step asan
step tsan
# The static armel file (and the arm64 preset's), checked and run through
# the lab under qemu while the fuzz targets build.
if ./scripts/armel-sysroot.sh && build armel-static --target metricstest; then
  finish_tests
  tests_job="static armel and arm64 files"
  job_start "$tests_job" build/check-static.log ./scripts/check-arm-static.sh "$test_jobs"
else
  finish_tests
  failed+=("build armel-static")
fi
build_packages
# The release files of amd64 and armhf, built from two clones that differ in
# path, user, umask, time zone and locale, must be the same bytes.
stamp "reproducible release files (amd64, armhf)"
if JOBS="$jobs" nice -n 10 ./scripts/check-reproducible.sh amd64 armhf >build/check-reproducible.log 2>&1; then
  tail -n 1 build/check-reproducible.log
else
  cat build/check-reproducible.log
  failed+=("reproducible release files")
fi
if build fuzz --target fuzzers; then
  finish_tests
  stamp "fuzz smoke, ${smoke_seconds} s per target"
  ./scripts/fuzz.sh -j "$jobs" build/fuzz "$smoke_seconds" || failed+=("fuzz smoke")
else
  finish_tests
  failed+=("build fuzz")
fi
finish_vm
job_finish "package checks" || true

stamp "done"
if [ "${#failed[@]}" -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "make check: every build and test run passed"
