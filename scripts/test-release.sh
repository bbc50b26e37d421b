#!/usr/bin/env bash
# Checks the release tarballs that scripts/release.sh wrote: each unpacks to
# one folder with the program, its checksum (which must match), its build ID
# (which must be the program's), the manual page, the schema, the licence
# texts and the Prometheus adapter with its units (the service's command
# naming the folder's program and adapter in /opt/metricstest); then scripts/check-static.sh checks the program and runs it on the
# oldest processor its architecture claims.
#
#   scripts/test-release.sh [ARCH...]   (default: amd64 armhf armel arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(amd64 armhf armel arm64)
schema_check=tests/schema/report_schema_check.py

work=$(mktemp -d "${TMPDIR:-/tmp}/metricstest-release-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail=0
for arch in "${arches[@]}"; do
  tarball=$(ls build/release/metricstest-*-linux-"$arch".tar.gz 2>/dev/null | head -n 1)
  if [ -z "$tarball" ]; then
    echo "test-release: no tarball for $arch in build/release (make release)" >&2
    fail=1
    continue
  fi
  name=$(basename "$tarball" .tar.gz)
  (cd build/release && sha256sum --quiet -c "$name.tar.gz.sha256") ||
    { echo "test-release: $tarball does not match its .sha256" >&2; fail=1; continue; }
  tar -xzf "$tarball" -C "$work"
  dir=$work/$name
  want="BUILD-ID LICENSES LICENSES/Apache-2.0 LICENSES/GCC-run-time LICENSES/GNU-C-library LICENSES/GPL-3 LICENSES/LGPL-2.1 LICENSES/NOTICE LICENSES/RE2 LICENSES/c-ares LICENSES/metricstest SHA256SUMS metricstest metricstest-prom metricstest.1 report.schema.json systemd systemd/prometheus-node-exporter-metricstest.service systemd/prometheus-node-exporter-metricstest.timer"
  have=$(cd "$dir" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$have" != "$want" ]; then
    echo "test-release: $name holds: $have" >&2
    echo "test-release: expected:      $want" >&2
    fail=1
    continue
  fi
  (cd "$dir" && sha256sum --quiet -c SHA256SUMS) ||
    { echo "test-release: $name/metricstest does not match SHA256SUMS" >&2; fail=1; continue; }
  exec_start=$(sed -n 's/^ExecStart=//p' "$dir/systemd/prometheus-node-exporter-metricstest.service")
  [ "$exec_start" = "/opt/metricstest/metricstest-prom --output /var/lib/prometheus/node-exporter/metricstest.prom --run /opt/metricstest/metricstest" ] ||
    { echo "test-release: $name's service runs: $exec_start" >&2; fail=1; continue; }
  metrics=$("$dir/metricstest-prom" tests/schema/testdata/report_no_network.json 2>&1) || true
  if [ ! -x "$dir/metricstest-prom" ] || ! grep -qx 'metricstest_last_run_success 1' <<<"$metrics"; then
    echo "test-release: $name/metricstest-prom does not turn a report into metrics" >&2
    fail=1
    continue
  fi
  id=$(cat "$dir/BUILD-ID")
  readelf -n "$dir/metricstest" | grep -q "Build ID: $id\$" ||
    { echo "test-release: $name/BUILD-ID is not the program's build ID" >&2; fail=1; continue; }
  unstripped=build/release/debug/metricstest-$arch-$id.debug
  [ -f "$unstripped" ] ||
    { echo "test-release: no unstripped file $unstripped" >&2; fail=1; continue; }
  bash scripts/check-static.sh "$arch" "$dir/metricstest" "$unstripped" \
    "$dir/report.schema.json" "$schema_check" || fail=1
done
[ "$fail" = 0 ] || exit 1
echo "release files ok: ${arches[*]}"
