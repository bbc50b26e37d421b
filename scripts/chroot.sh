# Shell functions for the package checks' Debian 12 (bookworm) chroots
# (scripts/piuparts.sh, autopkgtest.sh, buildd.sh), sourced by them:
#
#   debian_mirror           the first Debian archive of this machine's apt
#                           sources (MIRROR overrides it)
#   debian_security_mirror  its security archive
#   chroot_need_root WHAT  exits 0, saying WHAT was skipped, unless root
#   chroot_fresh DIR        DIR emptied (what a killed run left; never across
#                           a mount) and the minbase tarball unpacked into it;
#                           piuparts.sh makes the tarball once
#   chroot_mount DIR        /proc, /sys, /dev and the resolver configuration
#                           in DIR; called in a mount namespace of the
#                           caller's own, so nothing stays mounted when the
#                           run ends or is killed
#
# The root directory of the tree is $root, set by the caller.

# The first archive of this machine's apt sources (deb822 .sources, else
# one-line sources.list) whose address matches (`~`) or does not match (`!~`)
# "security".
apt_archive() {
  { cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
      awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i '"$1"' /security/) { print $i; exit } }'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\// && $i '"$1"' /security/) { print $i; exit } }'
  } | head -n 1 || true
}

debian_mirror() {
  local m=${MIRROR:-$(apt_archive '!~')}
  echo "${m:-http://deb.debian.org/debian}"
}

debian_security_mirror() {
  local m
  m=$(apt_archive '~')
  echo "${m:-http://security.debian.org/debian-security}"
}

# Exits 0 with "[  SKIPPED ] WHAT needs root (a chroot); not run" unless root.
chroot_need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "[  SKIPPED ] $1 needs root (a chroot); not run"
    exit 0
  fi
}

chroot_fresh() {
  bash "$root/scripts/piuparts.sh" --base
  mkdir -p "$(dirname "$1")"
  rm -rf --one-file-system "$1"
  mkdir "$1"
  tar -x -C "$1" -f "$root/build/piuparts/bookworm-base.tar.gz"
}

chroot_mount() {
  mount -t proc proc "$1/proc"
  mount -t sysfs sysfs "$1/sys"
  mount --rbind /dev "$1/dev"
  cp /etc/resolv.conf "$1/etc/resolv.conf"
}
