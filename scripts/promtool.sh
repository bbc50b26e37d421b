#!/usr/bin/env bash
# Unpacks promtool, which checks the Prometheus adapter's output, from
# Debian's prometheus package into build/promtool/promtool, without
# installing the package: that would install, and on a machine with systemd
# start, a Prometheus server, which the tests have no use for.
#
#   scripts/promtool.sh   (nothing to do when the same version is unpacked)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/promtool
want=$(apt-cache policy prometheus 2>/dev/null | awk '/Candidate:/ {print $2}')
case "$want" in
  "" | "(none)")
    echo "promtool.sh: apt knows no prometheus package (apt-get update); the adapter's test skips promtool" >&2
    exit 0
    ;;
esac
if [ -x "$dir/promtool" ] && [ "$(cat "$dir/.version" 2>/dev/null)" = "$want" ]; then
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/deb"
# apt-get download writes into the current directory, as the _apt user
# where it can.
chmod 0777 "$dir/deb"
(cd "$dir/deb" && timeout 300 apt-get download -q "prometheus=$want" >/dev/null)
dpkg-deb --fsys-tarfile "$dir"/deb/prometheus_*.deb | tar -x -C "$dir/deb" ./usr/bin/promtool
mv "$dir/deb/usr/bin/promtool" "$dir/promtool"
rm -rf "$dir/deb"
echo "$want" >"$dir/.version"
