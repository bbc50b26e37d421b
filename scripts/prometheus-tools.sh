#!/usr/bin/env bash
# Unpacks the Prometheus tools the tests and benchmarks run from Debian's
# packages into build/prometheus/, without installing the packages: that
# would install, and on a machine with systemd start, a Prometheus server and
# a node exporter as services, which nothing here wants.
#
#   scripts/prometheus-tools.sh [DIR]
#
# DIR (default build/prometheus, relative to the source tree) then holds
#   promtool                   from the prometheus package
#   prometheus                 from the prometheus package (the server)
#   prometheus-node-exporter   from the prometheus-node-exporter package
#   .version                   the two package versions unpacked
# Nothing to do when the same versions are there already. A package apt does
# not know (no apt-get update, another distribution) is reported and left
# out; the tests that need its program skip themselves. Exit status 0 unless
# a download or an unpack fails. Several runs at once (two build presets'
# ctest) take turns on DIR/../.prometheus-tools.lock.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/prometheus}
mkdir -p "$(dirname "$dir")"
exec 9>"$(dirname "$dir")/.prometheus-tools.lock"
timeout 600 flock 9 || { echo "prometheus-tools.sh: another run holds the lock for more than 10 minutes" >&2; exit 1; }

candidate() {
  apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}' | sed 's/^(none)$//'
}
prom=$(candidate prometheus)
node=$(candidate prometheus-node-exporter)
want="prometheus=$prom prometheus-node-exporter=$node"
if [ "$(cat "$dir/.version" 2>/dev/null)" = "$want" ]; then
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir/deb"
# apt-get download writes into the current directory, as the _apt user
# where it can.
chmod 0777 "$dir/deb"
unpack() { # package version member...
  local pkg=$1 version=$2
  shift 2
  if [ -z "$version" ]; then
    echo "prometheus-tools.sh: apt knows no $pkg package (apt-get update); the tests that run $* skip themselves" >&2
    return 0
  fi
  (cd "$dir/deb" && timeout 300 apt-get download -q "$pkg=$version" >/dev/null)
  local deb member
  deb=$(ls "$dir/deb/${pkg}_"*.deb)
  for member in "$@"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir/deb" "./usr/bin/$member"
    mv "$dir/deb/usr/bin/$member" "$dir/$member"
  done
  rm -f "$deb"
}
unpack prometheus "$prom" promtool prometheus
unpack prometheus-node-exporter "$node" prometheus-node-exporter
rm -rf "$dir/deb"
echo "$want" >"$dir/.version"
