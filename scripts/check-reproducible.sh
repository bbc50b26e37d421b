#!/usr/bin/env bash
# Checks that the release files are reproducible: two clones of the
# committed tree (HEAD), in paths of different lengths, each build them with
# scripts/release.sh, and every file in build/release/ (the tarballs, their
# .sha256 and the unstripped programs) must be the same bytes. The second
# build differs from the first in all that may leak into a file: its
# path, its user (nobody, when run as root), its umask (077 against 022),
# its time zone and its locale.
#
#   scripts/check-reproducible.sh [ARCH...]    (default: amd64 armhf)
# Environment: JOBS (parallel compile jobs, default nproc).
# The clones are made in build/reproducible/ (as root, in a directory under
# /var/tmp when nobody cannot reach build/) and removed when they agree.
set -euo pipefail
cd "$(dirname "$0")/.."
arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(amd64 armhf)
jobs=${JOBS:-$(nproc)}
top=$PWD/build/reproducible
mkdir -p build

# Whether a user other than the owner, outside the group, can enter $1 and
# every directory above it.
others_reach() {
  local p perm
  p=$(realpath "$1")
  while :; do
    perm=$(stat -c %A "$p")
    case ${perm:9:1} in x | t) ;; *) return 1 ;; esac
    [ "$p" = / ] && return 0
    p=$(dirname "$p")
  done
}
# The second build runs as nobody (below), who cannot reach a tree in a
# private directory (a home directory is 0700 on Debian): the clones are then
# made in a directory of their own under /var/tmp.
if [ "$(id -u)" = 0 ] && ! others_reach build; then
  top=$(mktemp -d /var/tmp/metricstest-reproducible.XXXXXX)
  echo "reproducible: $PWD is private; the clones are in $top"
else
  rm -rf "$top"
  mkdir -p "$top"
fi
chmod 0755 "$top"
commit=$(git rev-parse HEAD)
a=$top/a
b=$top/second-clone/in/a/longer/path
git clone -q --no-local "$PWD" "$a"
git clone -q --no-local "$PWD" "$b"
git -C "$a" checkout -q "$commit"
git -C "$b" checkout -q "$commit"

as_other=()
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup "$top/second-clone"
  as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  echo "reproducible: the second build runs as nobody"
else
  echo "reproducible: not root, so both builds run as $(id -un) (path, umask, time zone and locale differ)"
fi

echo "reproducible: building ${arches[*]} in $a"
(cd "$a" && umask 022 && env TZ=UTC LANG=C.UTF-8 JOBS="$jobs" ./scripts/release.sh "${arches[@]}") \
  >"$top/a.log" 2>&1 || { cat "$top/a.log"; exit 1; }
echo "reproducible: building ${arches[*]} in $b"
(cd "$b" && umask 077 && "${as_other[@]}" env HOME="$b" TZ=Pacific/Chatham LANG=POSIX LC_ALL= \
  JOBS="$jobs" ./scripts/release.sh "${arches[@]}") >"$top/b.log" 2>&1 || { cat "$top/b.log"; exit 1; }

fail=0
files=$(cd "$a/build/release" && find . -type f | sort)
[ "$files" = "$(cd "$b/build/release" && find . -type f | sort)" ] ||
  { echo "reproducible: the two builds wrote different files" >&2; fail=1; }
for f in $files; do
  if cmp -s "$a/build/release/$f" "$b/build/release/$f"; then
    echo "same: ${f#./}"
  else
    echo "DIFFERENT: ${f#./}" >&2
    fail=1
  fi
done
if [ "$fail" != 0 ]; then
  echo "reproducible: the release files differ between $a and $b (kept for a look, e.g. with diffoscope)" >&2
  exit 1
fi
rm -rf "$top"
echo "reproducible: the release files of ${arches[*]} are the same from both clones"
