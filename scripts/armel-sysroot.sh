#!/usr/bin/env bash
# Makes the folder that the armel static file is built against: Debian's
# armel C library, RE2 and c-ares, each at the newest version apt can reach.
#
# Debian 12's armel packages cannot be installed beside the machine's own
# (multiarch): the security archive carries no armel packages, so
# libc6:armel lags behind libc6:amd64 and apt refuses the pair. So:
#   - the C library (libc6-dev:armel with the kernel headers it needs) and
#     RE2 (libre2-dev:armel) are Debian's armel packages, unpacked here;
#   - c-ares is built here from Debian's source package of the version the
#     machine's own libc-ares-dev has (with its security patches, which
#     reach no armel binary), with the armel toolchain file, as a static
#     archive under usr/lib/arm-linux-gnueabi with its pkg-config file.
# The cross toolchain (g++-arm-linux-gnueabi) gives the compiler and the C++
# run time only. DIR/.packages names what is in the folder, one line each:
#   PACKAGE VERSION SOURCE SOURCE-VERSION FILE-LIST
# (c-ares's PACKAGE: c-ares-built-from-source:armel)
# where FILE-LIST (under DIR/.files) names the files that came from it;
# scripts/release.sh reads it for the release file's NOTICE.
#
#   scripts/armel-sysroot.sh      (the folder: build/armel-sysroot, where
#                                 cmake/toolchain-armel.cmake looks)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
dir=build/armel-sysroot
pkgs=(libc6-dev:armel libc6:armel linux-libc-dev:armel libre2-dev:armel)
stamp="$dir/.unpacked"

candidate() { apt-cache policy "$1" | awk '/Candidate:/ {print $2}'; }
# The machine's own c-ares source version, and the archive it comes from
# ("URI SUITE/COMPONENT"), which carries that source too.
native=libc-ares-dev:$(dpkg --print-architecture)
cares_version=$(dpkg-query -W -f='${source:Version}' "$native")
cares_origin=$(apt-cache policy "$native" | awk -v v="$(candidate "$native")" '
  $1 == "***" { $1 = "" ; $0 = $0 } $1 == v { want = 1; next }
  want && $1 ~ /^[0-9]+$/ && $2 ~ /^https?:/ { print $2, $3; exit }')

want="$(for p in "${pkgs[@]}"; do printf '%s=%s ' "$p" "$(candidate "$p")"; done)c-ares=$cares_version"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
case "$want" in
  *"(none)"*|*"= "*) echo "armel-sysroot: apt knows no armel packages ($want); run scripts/install-deps.sh" >&2; exit 1 ;;
esac
[ -n "$cares_origin" ] || { echo "armel-sysroot: no archive for c-ares $cares_version" >&2; exit 1; }

rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/.files"
dir=$(cd "$dir" && pwd)
# apt-get download writes into the current directory, as the _apt user
# where it can: a folder of its own that it may write to.
chmod 0777 "$dir/debs"
(cd "$dir/debs" && timeout 300 apt-get download -q "${pkgs[@]}")
: >"$dir/.packages"
for deb in "$dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$dir"
  name=$(dpkg-deb -f "$deb" Package):armel
  version=$(dpkg-deb -f "$deb" Version)
  source=$(dpkg-deb -f "$deb" Source)
  # Source: "name" or "name (version)" when it differs from the binary's.
  src_name=${source%% *}
  src_version=$version
  case "$source" in *"("*) src_version=${source#*(}; src_version=${src_version%)} ;; esac
  [ -n "$src_name" ] || src_name=${name%:armel}
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$dir/.files/$name"
  echo "$name $version $src_name $src_version .files/$name" >>"$dir/.packages"
done
rm -rf "$dir/debs"

# c-ares from its Debian source, through an apt of its own that knows only
# that archive's sources (the machine's apt setup is left as it is).
apt_dir=$dir/.apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/c-ares"
read -r uri suite_component <<<"$cares_origin"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri ${suite_component%%/*} ${suite_component#*/}" \
  >"$apt_dir/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root -q)
timeout 300 apt-get "${apt_opts[@]}" update >/dev/null
(cd "$dir/c-ares" && timeout 300 apt-get "${apt_opts[@]}" source --download-only "c-ares=$cares_version" >/dev/null)
src=$dir/c-ares/src
# apt checked the files against the archive's signed index; dpkg-source
# cannot check the uploader's signature without the Debian keyrings.
dpkg-source -x "$dir"/c-ares/c-ares_*.dsc "$src" >/dev/null 2>&1
# The armel toolchain file finds the C library in this folder; the archive
# is built as the project's own code is (size, hardening, no build path).
flags="-Os -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffile-prefix-map=$src=."
cmake -S "$src" -B "$dir/c-ares/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armel.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_C_FLAGS_MINSIZEREL="$flags" \
  -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib/arm-linux-gnueabi >"$dir/c-ares/build.log" 2>&1 ||
  { cat "$dir/c-ares/build.log" >&2; exit 1; }
cmake --build "$dir/c-ares/build" >>"$dir/c-ares/build.log" 2>&1 ||
  { cat "$dir/c-ares/build.log" >&2; exit 1; }
DESTDIR=$dir/c-ares/install cmake --install "$dir/c-ares/build" >>"$dir/c-ares/build.log" 2>&1 ||
  { cat "$dir/c-ares/build.log" >&2; exit 1; }
(cd "$dir/c-ares/install" && find . -type f -o -type l | sed 's|^\.||' | sort) >"$dir/.files/c-ares"
cp -a "$dir/c-ares/install/." "$dir/"
echo "c-ares-built-from-source:armel $cares_version c-ares $cares_version .files/c-ares" >>"$dir/.packages"
rm -rf "$dir/c-ares" "$apt_dir"
echo "$want" >"$stamp"
