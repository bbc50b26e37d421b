#!/usr/bin/env bash
# Builds the amd64 packages from the source package as Debian's build daemons
# do, then checks that the result is the same bytes as the packages built in
# the git checkout (scripts/build-deb.sh): nothing of the checkout (.git, the
# path, the user) reaches them.
#
# The build: a clean minimal Debian 12 (bookworm) chroot (the minbase
# tarball that scripts/piuparts.sh makes once, build/piuparts, unpacked anew
# under build/buildd), `apt-get build-dep` on the .dsc from the tarball's
# mirror, then dpkg-source -x and `dpkg-buildpackage -b` as a user other
# than root, without network (a network namespace with only a loopback
# interface), with the unit tests (the nocheck option is not given). The
# chroot lives in a mount namespace of this script's own, so nothing stays
# mounted when the run ends or is killed.
#
#   buildd.sh DSC DEB...   DEB...: the packages to compare with (amd64 and
#                          all; -dbgsym packages are left out: their debug
#                          files name the build directory's sources)
#
# Needs root (chroot, mounts); without it, says so and exits 0 with
# "[  SKIPPED ]". Every step is bounded by a timeout. Log:
# build/buildd/build.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build/buildd
. "$root/scripts/chroot.sh"

if [ "${1:-}" = __in-namespace ]; then
  c=$2 jobs=$3 dsc_name=${5##*/}
  chroot_mount "$c"
  mount -t tmpfs tmpfs "$c/dev/shm"
  cp "$4" "$c/etc/apt/sources.list"
  in_chroot() { chroot "$c" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
  in_chroot apt-get -q update
  in_chroot env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends \
    install build-essential
  in_chroot env DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends \
    build-dep "/build/$dsc_name"
  in_chroot useradd --create-home --user-group builder
  in_chroot chown -R builder:builder /build
  # Without network from here (only a loopback interface, which tests use):
  # the build may reach nothing.
  unshare -n sh -c 'ip link set lo up && exec "$@"' sh chroot "$c" setpriv --reuid=builder --regid=builder --init-groups --reset-env \
    sh -c "cd /build && dpkg-source -x ./$dsc_name src && cd src &&
      DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b"
  exit
fi

chroot_need_root "the buildd build"
if [ "$#" -lt 2 ]; then
  echo "usage: buildd.sh DSC DEB..." >&2
  exit 2
fi
dsc=$(realpath "$1")
shift

chroot_fresh "$dir/chroot"
mkdir "$dir/chroot/build"
# The .dsc and the files it names.
for f in "$dsc" $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$dsc"); do
  cp "$(dirname "$dsc")/${f##*/}" "$dir/chroot/build/"
done
# The chroot takes the release with its updates and security updates, as
# this machine has them (the tarball has the release alone): the same
# compiler and libraries give the same bytes.
mirror=$(debian_mirror)
security=$(debian_security_mirror)
printf '%s\n' "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb $security bookworm-security main" >"$dir/sources.list"
log=$dir/build.log
started=$SECONDS
status=0
timeout -k 10 2400 unshare -m --propagation private \
  bash "${BASH_SOURCE[0]}" __in-namespace "$dir/chroot" "${JOBS:-2}" "$dir/sources.list" "$dsc" >"$log" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  tail -n 80 "$log" >&2
  rm -rf --one-file-system "$dir/chroot"
  echo "buildd: the build in the chroot FAILED with status $status (whole log: $log)" >&2
  exit 1
fi
rm -rf "$dir/out"
mkdir "$dir/out"
mv "$dir/chroot/build/"*.deb "$dir/chroot/build/"*.buildinfo "$dir/out/"
rm -rf --one-file-system "$dir/chroot"
echo "buildd: built in the chroot in $((SECONDS - started)) s, as a user without network, tests run"

fail=0
for deb in "$@"; do
  name=${deb##*/}
  if [ ! -f "$dir/out/$name" ]; then
    echo "buildd: the chroot build made no $name" >&2
    fail=1
  elif cmp -s "$deb" "$dir/out/$name"; then
    echo "buildd: $name identical to the one built in the checkout"
  else
    echo "buildd: $name DIFFERS from the one built in the checkout ($deb):" >&2
    diff <(dpkg-deb -c "$deb" | awk '{print $1, $3, $6}') \
      <(dpkg-deb -c "$dir/out/$name" | awk '{print $1, $3, $6}') >&2 || true
    fail=1
  fi
done
exit "$fail"
