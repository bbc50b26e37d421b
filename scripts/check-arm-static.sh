#!/usr/bin/env bash
# The static files of the Arm architectures besides armhf, as `make check`
# tests them: the armel file (the armel-static preset) and the arm64 one
# (the arm64 preset, whose unit tests run under qemu-aarch64-static) are
# stripped, checked by scripts/check-static.sh (which runs each on the
# oldest processor it claims), and then run through every lab scenario
# under qemu-user, the armel file on an ARM926EJ-S (ARMv5TE). The lab needs
# root; without it those tests are skipped ("[  SKIPPED ]").
#
#   scripts/check-arm-static.sh [CTEST_JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
out=build/check-static
mkdir -p "$out"

declare -A unstripped=(
  [armel]=build/armel-static/cmd/metricstest/metricstest
  [arm64]=build/arm64/cmd/metricstest/metricstest
)
# shellcheck source=scripts/arch.sh
. scripts/arch.sh

for arch in armel arm64; do
  arch_load "$arch"
  bin=$out/metricstest-$arch
  "$ARCH_STRIP" --strip-all -o "$bin" "${unstripped[$arch]}"
  bash scripts/check-static.sh "$arch" "$bin" "${unstripped[$arch]}" \
    docs/report.schema.json tests/schema/report_schema_check.py
done

for arch in armel arm64; do
  arch_load "$arch"
  # The oldest processor the file claims.
  emulator="$ARCH_QEMU -cpu ${ARCH_CPUS[0]}"
  echo "lab scenarios with the static $arch file ($emulator)"
  # No -L: qemu would create the files the program writes (the data
  # directory) inside that tree. check-static.sh showed already that the
  # file starts with no library tree of its architecture.
  METRICSTEST_E2E_COMMAND="$emulator $PWD/$out/metricstest-$arch" \
    ctest --preset e2e-command -j "$jobs"
done
