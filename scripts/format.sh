#!/usr/bin/env bash
# Formats every C++ file of the project with Debian's clang-format 14 (the
# version scripts/install-deps.sh installs), or with --check only reports the
# files that differ and fails when there is one.
#
#   scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

tool=clang-format-14
command -v "$tool" >/dev/null || {
  echo "format: $tool is missing; run scripts/install-deps.sh" >&2
  exit 2
}
mapfile -t files < <(git ls-files -- '*.cc' '*.h' | grep -v -E '/(testdata|corpus)/')
if [ "${1:-}" = --check ]; then
  mapfile -t bad < <("$tool" --dry-run "${files[@]}" 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: .*clang-format-violations.*/\1/p' | sort -u)
  if [ "${#bad[@]}" -gt 0 ]; then
    printf 'format: %s differs from clang-format (run make format)\n' "${bad[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files as clang-format lays them out"
else
  "$tool" -i "${files[@]}"
fi
