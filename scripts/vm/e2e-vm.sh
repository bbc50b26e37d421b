#!/usr/bin/env bash
# A real device in a box: boots Debian 12's own 32-bit Arm kernel under
# qemu-system-arm with simulated WiFi radios (mac80211_hwsim), hostapd access
# points and a wpa_supplicant station, runs the static armhf metricstest in
# every scenario of tests/e2e/scenarios/vm.list (scripts/vm/guest.sh) and checks its report row by row
# against what the real tools printed in the same run.
#
#   e2e-vm.sh [--binary FILE] [--scenarios "NAME..."] [--keep]
#   e2e-vm.sh --image-only
#
# --image-only builds (or finds) the cached image and stops there; `make check`
# starts it early, in the background, and boots the VM later. --scenarios
# runs and checks only the named scenarios (the others are neither run nor
# counted). The binary may be the static armhf file or the armhf build's
# program (the image has Debian's C library and libgcc_s).
#
# The VM has no network device at all (-nic none): nothing leaves it. Its root
# file system is a disk image opened as a snapshot (the guest mounts it
# read-only); the binary, the guest scripts and the results travel through a
# shared folder (virtio 9p).
#
# Cached under build/vm/image-<key>/ (the key covers the package list and the
# files that build the image): the root image, the kernel and our initrd. A
# cache miss runs mmdebstrap's extract variant (no maintainer scripts, so no
# emulation of Arm programs on the host) with Debian's packages only.
#
# Results: build/vm/run/out/<scenario>/ (the command's output, every call of
# iw, iwconfig and ping through a pass-through wrapper, the tools' outputs
# before and after the command). Ends with "N passed, M failed"; exits 0 only
# when every scenario passed. Not root: says so and exits 0 (skipped).
#
# Environment: VM_TIMEOUT (seconds for the whole VM run, default 420),
# VM_SOURCES (an apt sources file for mmdebstrap; default: the host's),
# VM_TRACE=1 (the guest script traces its commands on the console),
# VM_SCENARIOS (names separated by blanks, as --scenarios), VM_DIR (where the
# image cache and the run's folder live; default build/vm).
set -euo pipefail

SELF="$(readlink -f "${BASH_SOURCE[0]}")"
VMDIR="$(dirname "$SELF")"
REPO="$(cd "$VMDIR/../.." && pwd)"
BINARY="$REPO/build/dist/metricstest-armhf-static"
KEEP=0
IMAGE_ONLY=0
SCENARIOS="${VM_SCENARIOS:-}"
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) BINARY="$(readlink -f "$2")"; shift 2 ;;
    --scenarios) SCENARIOS="$2"; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --image-only) IMAGE_ONLY=1; shift ;;
    *) sed -n '7,8p' "$SELF" | sed 's/^# *//' >&2; exit 2 ;;
  esac
done

say() { echo "e2e-vm: $*" >&2; }
die() { say "$*"; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  say "skipped: needs root (mmdebstrap, the image and the VM's shared folder)"
  exit 0
fi
"$REPO/scripts/install-deps.sh" --with-vm
for t in qemu-system-arm mmdebstrap mke2fs depmod modprobe cpio gzip python3 timeout flock; do
  command -v "$t" >/dev/null || die "$t not found (run scripts/install-deps.sh --with-vm)"
done
[ "$IMAGE_ONLY" = 1 ] || [ -f "$BINARY" ] || die "no binary $BINARY (make static-armhf)"
for name in $SCENARIOS; do
  grep -q "^$name[[:space:]]" "$REPO/tests/e2e/scenarios/vm.list" ||
    die "unknown scenario $name (see tests/e2e/scenarios/vm.list)"
done

PACKAGES=(
  iw wireless-tools hostapd wpasupplicant iproute2 iputils-ping kmod dnsmasq-base
  linux-image-armmp wireless-regdb
  # the guest's own plumbing: dash for /bin/sh, coreutils and util-linux for
  # the guest script, busybox for the initrd and the DHCP client, base-files
  # for /etc/os-release
  dash coreutils util-linux mount grep sed busybox-static base-files
)
# Modules the initrd loads, with what they need (found with modprobe).
INITRD_MODULES=(virtio_mmio virtio_blk crc32c_generic ext4 9pnet_virtio 9p)

T0=$SECONDS
KEY="$(
  {
    printf '%s\n' "${PACKAGES[@]}" "${INITRD_MODULES[@]}"
    # what builds it, less the lines that only report progress
    sed -n '/^build_image()/,/^}/p' "$SELF" | grep -vE '^ *(say |local t=|t=\$SECONDS)'
    cat "$VMDIR/initrd-init"
  } | sha256sum | cut -c1-16
)"
VM_DIR="${VM_DIR:-$REPO/build/vm}"
CACHE="$VM_DIR/image-$KEY"
RUN="$VM_DIR/run"

build_image() {
  local tmp="$CACHE.tmp" root sources="${VM_SOURCES:-/etc/apt/sources.list.d/debian.sources}"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  root="$tmp/root"
  [ -f "$sources" ] || die "no apt sources file $sources (set VM_SOURCES)"
  say "building the Debian 12 armhf root file system (mmdebstrap, extract variant)"
  local t=$SECONDS
  mmdebstrap --quiet --variant=extract --architectures=armhf --mode=root \
    --include="$(IFS=,; echo "${PACKAGES[*]}")" \
    bookworm "$root" "$sources" >"$tmp/mmdebstrap.log" 2>&1 ||
    { tail -20 "$tmp/mmdebstrap.log" >&2; die "mmdebstrap failed"; }
  say "packages downloaded and unpacked in $((SECONDS - t)) s"

  local kver
  kver="$(ls "$root/lib/modules")"
  [ "$(echo "$kver" | wc -l)" = 1 ] || die "expected one kernel in the image, found: $kver"
  depmod -b "$root" "$kver"

  # What the extract variant leaves to maintainer scripts, done by hand.
  ln -sfn /run "$root/var/run"
  ln -sfn dash "$root/bin/sh"
  ln -sfn regulatory.db-debian "$root/lib/firmware/regulatory.db"
  ln -sfn regulatory.db.p7s-debian "$root/lib/firmware/regulatory.db.p7s"
  printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
  mkdir -p "$root/mnt/share" "$root/etc/netns" "$root/root" "$root/proc" "$root/sys" \
    "$root/dev" "$root/run" "$root/tmp"
  : >"$root/etc/resolv.conf"
  printf 'vm-device\n' >"$root/etc/hostname"
  rm -rf "$root/usr/share/doc" "$root/usr/share/man" "$root/usr/share/locale" \
    "$root/var/cache/apt" "$root/var/lib/apt/lists"

  # Our initrd: static busybox, the modules for the disk and the shared
  # folder, and initrd-init.
  local ird="$tmp/initrd" m line
  mkdir -p "$ird/bin" "$ird/modules" "$ird/proc" "$ird/sys" "$ird/dev" "$ird/newroot"
  cp "$root/bin/busybox" "$ird/bin/busybox"
  cp "$VMDIR/initrd-init" "$ird/init"
  chmod 755 "$ird/init"
  : >"$ird/modules/order"
  for m in "${INITRD_MODULES[@]}"; do
    while read -r line; do
      case "$line" in
        insmod\ *)
          line="${line#insmod }"
          line="${line%% *}"
          local base="${line##*/}"
          if ! grep -qx "$base" "$ird/modules/order"; then
            cp "$line" "$ird/modules/$base"
            echo "$base" >>"$ird/modules/order"
          fi
          ;;
      esac
    done < <(modprobe -d "$root" -S "$kver" --show-depends "$m")
  done
  (cd "$ird" && find . | cpio -o -H newc --quiet | gzip -6) >"$tmp/initrd.img"
  cp "$root/boot/vmlinuz-$kver" "$tmp/vmlinuz"

  # The root image: ext4 filled from the directory (no mount needed).
  local size_mb
  size_mb=$(($(du -sm "$root" | cut -f1) * 5 / 4 + 64))
  t=$SECONDS
  mke2fs -q -t ext4 -L vmroot -d "$root" "$tmp/rootfs.img" "${size_mb}M"
  say "root image (${size_mb} MB) made in $((SECONDS - t)) s"
  rm -rf "$root" "$ird"
  rm -rf "$CACHE"
  mv "$tmp" "$CACHE"
}

mkdir -p "$VM_DIR"
# One image build at a time (make check builds it in the background while
# make e2e-vm may be waiting for it); 15 minutes at most.
exec 9>"$VM_DIR/.image.lock"
flock -w 900 9 || die "another image build holds $VM_DIR/.image.lock"
if [ ! -f "$CACHE/rootfs.img" ]; then
  # The host's package sources: Debian 12's deb822 file, else the one-line list.
  if [ -z "${VM_SOURCES:-}" ] && [ ! -f /etc/apt/sources.list.d/debian.sources ] &&
    [ -s /etc/apt/sources.list ]; then
    VM_SOURCES=/etc/apt/sources.list
  fi
  # A failed build leaves nothing half made behind (its log went to stderr).
  trap 'rm -rf "$CACHE.tmp"' EXIT
  build_image
  trap - EXIT
  say "image built in $((SECONDS - T0)) s ($CACHE)"
else
  say "image cached ($CACHE)"
fi
exec 9>&-
[ "$IMAGE_ONLY" = 1 ] && exit 0

# The shared folder: the binary, the guest scripts, the results.
rm -rf "$RUN"
mkdir -p "$RUN/out"
cp "$BINARY" "$RUN/metricstest"
cp "$VMDIR/guest.sh" "$RUN/guest.sh"
cp "$REPO/tests/e2e/scenarios/vm.list" "$RUN/vm.list"
cp "$VMDIR/udhcpc.script" "$RUN/udhcpc.script"
chmod 755 "$RUN/metricstest" "$RUN/udhcpc.script"
[ "${VM_TRACE:-0}" = 1 ] && : >"$RUN/trace"
# shellcheck disable=SC2086 # names separated by blanks
if [ -n "$SCENARIOS" ]; then printf '%s\n' $SCENARIOS >"$RUN/scenarios"; fi

T1=$SECONDS
say "booting the VM (console log: $RUN/console.log)"
# -nic none: the VM has no network device; its only network is the simulated
# radios inside it. The disk is a snapshot: the image never changes.
# If this script is stopped, the VM stops with it (timeout passes the signal
# on to qemu).
rc=0
timeout -k 10 "${VM_TIMEOUT:-420}" qemu-system-arm -M virt -cpu cortex-a15 -smp 1 -m 768 \
  -nographic -monitor none -serial "file:$RUN/console.log" -no-reboot -nic none \
  -kernel "$CACHE/vmlinuz" -initrd "$CACHE/initrd.img" \
  -append "console=ttyAMA0 panic=-1 quiet loglevel=4" \
  -drive "if=none,id=root,file=$CACHE/rootfs.img,format=raw,snapshot=on" \
  -device virtio-blk-device,drive=root \
  -fsdev "local,id=share,path=$RUN,security_model=none" \
  -device virtio-9p-device,fsdev=share,mount_tag=share </dev/null &
vm=$!
trap 'kill -TERM "$vm" 2>/dev/null; wait "$vm"; exit 143' TERM INT HUP
wait "$vm" || rc=$?
trap - TERM INT HUP
say "VM ran $((SECONDS - T1)) s (qemu status $rc)"
if [ "$rc" = 124 ]; then
  tail -30 "$RUN/console.log" >&2
  die "the VM did not finish within ${VM_TIMEOUT:-420} s"
fi
if [ ! -f "$RUN/out/guest.done" ]; then
  tail -30 "$RUN/console.log" >&2
  die "the guest did not finish its scenarios"
fi

say "total $((SECONDS - T0)) s"
rc=0
# shellcheck disable=SC2086 # names separated by blanks
python3 "$VMDIR/check.py" "$RUN/out" $SCENARIOS || rc=$?
[ "$KEEP" = 1 ] || rm -f "$RUN/metricstest"
exit "$rc"
