#!/usr/bin/env bash
# Unpacks Debian's armel RE2 and c-ares development packages into a folder
# that the armel cross build links its static file against.
#
# Debian 12's armel packages cannot be installed beside the machine's own
# (multiarch): the security archive carries no armel C library, so
# libc6:armel lags behind libc6:amd64 and apt refuses the pair. The cross
# toolchain (g++-arm-linux-gnueabi) brings its own C library under
# /usr/arm-linux-gnueabi; only the two libraries' archives and headers are
# needed besides, and those are taken from the packages as Debian ships them.
#
#   scripts/armel-sysroot.sh DIR    (default build/armel-sysroot)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/armel-sysroot}
stamp="$dir/.unpacked"
pkgs=(libre2-dev:armel libc-ares-dev:armel)

# Unpacked before from the same package versions: nothing to do.
want=$(apt-cache policy "${pkgs[@]}" | awk '/Candidate:/ {print $2}' | tr '\n' ' ')
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
case "$want" in
  *"(none)"*|"") echo "armel-sysroot: apt knows no armel packages; run scripts/install-deps.sh --release" >&2; exit 1 ;;
esac

rm -rf "$dir"
mkdir -p "$dir/debs"
# apt-get download writes into the current directory, as the _apt user
# where it can: a folder of its own that it may write to.
chmod 0777 "$dir/debs"
(cd "$dir/debs" && timeout 300 apt-get download -q "${pkgs[@]}")
for deb in "$dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dir"
done
rm -rf "$dir/debs"
echo "$want" >"$stamp"
