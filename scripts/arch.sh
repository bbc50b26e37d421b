#!/usr/bin/env bash
# The architectures metricstest is built for, in one table, and the checks of
# a built file's ELF headers that every script shares. Sourced by
# scripts/release.sh, test-release.sh, check-static.sh, check-arm-static.sh,
# check-deb.sh and bench/run.sh; run as a command it prints one field, for
# the Makefile:
#
#   scripts/arch.sh FIELD ARCH     e.g. scripts/arch.sh strip armhf
#
# After `arch_load ARCH`:
#   ARCH_TRIPLET   the GNU triplet (the cross tools' prefix, the multiarch
#                  directory)
#   ARCH_STRIP, ARCH_NM, ARCH_READELF   the binutils for its files
#   ARCH_MACHINE   readelf -h's Machine: line
#   ARCH_PLATFORM  the platform the program's summary line names
#   ARCH_QEMU      the qemu-user program that runs its files here (empty:
#                  they run natively); the build trees' test runs take theirs
#                  from the toolchain files (CMAKE_CROSSCOMPILING_EMULATOR)
#   ARCH_CPUS      the oldest processors its static file claims, for qemu's
#                  -cpu (native for amd64)
#   ARCH_STATIC_CAP  the size cap of its stripped static file, in bytes
#   ARCH_STATIC_PIE  yes where its C library can link a static program
#                  position-independent (Debian ships rcrt1.o for amd64 and
#                  arm64, not for the 32-bit Arm C libraries)
#   ARCH_SECURITY  yes where Debian's security archive carries its packages
#                  (not for armel in Debian 12)

ARCHES=(amd64 armhf armel arm64)

arch_load() {
  ARCH_QEMU=""
  ARCH_SECURITY=yes
  case "$1" in
    amd64)
      ARCH_TRIPLET=x86_64-linux-gnu ARCH_MACHINE='Advanced Micro Devices X86-64'
      ARCH_PLATFORM=linux/amd64 ARCH_CPUS=(native) ARCH_STATIC_CAP=2600000 ARCH_STATIC_PIE=yes
      ;;
    armhf)
      ARCH_TRIPLET=arm-linux-gnueabihf ARCH_MACHINE=ARM ARCH_PLATFORM=linux/arm
      ARCH_QEMU=qemu-arm-static ARCH_CPUS=(cortex-a7) ARCH_STATIC_CAP=1600000 ARCH_STATIC_PIE=no
      ;;
    armel)
      ARCH_TRIPLET=arm-linux-gnueabi ARCH_MACHINE=ARM ARCH_PLATFORM=linux/arm
      ARCH_QEMU=qemu-arm-static ARCH_CPUS=(arm926 arm1176) ARCH_STATIC_CAP=2100000 ARCH_STATIC_PIE=no
      ARCH_SECURITY=no
      ;;
    arm64)
      ARCH_TRIPLET=aarch64-linux-gnu ARCH_MACHINE=AArch64 ARCH_PLATFORM=linux/arm64
      ARCH_QEMU=qemu-aarch64-static ARCH_CPUS=(cortex-a53) ARCH_STATIC_CAP=2400000 ARCH_STATIC_PIE=yes
      ;;
    *)
      echo "unknown architecture '$1' (${ARCHES[*]})" >&2
      return 2
      ;;
  esac
  ARCH_STRIP=$ARCH_TRIPLET-strip
  ARCH_NM=$ARCH_TRIPLET-nm
  ARCH_READELF=readelf
}

# arch_check_elf ARCH FILE: FILE is an executable for ARCH (its machine, for
# armhf the hard-float calling convention, for armel soft float) and
# stripped. Prints what is wrong, one line each; returns 1 if anything is.
arch_check_elf() {
  local arch=$1 file=$2 bad=0
  arch_load "$arch" || return 2
  if ! readelf -h "$file" 2>/dev/null | grep -q "Machine: *$ARCH_MACHINE\$"; then
    echo "$file is not a $arch file"
    bad=1
  fi
  case "$arch" in
    armhf)
      readelf -A "$file" | grep -q 'Tag_ABI_VFP_args: VFP registers' || {
        echo "$file does not use the hard-float calling convention"
        bad=1
      }
      ;;
    armel)
      # Soft float: no floating-point registers in calls, no FPU needed. (The
      # file's Tag_CPU_arch may say v7: libatomic brings ARMv7 variants that
      # it picks at run time only on such a core.)
      if readelf -A "$file" | grep -qE 'Tag_ABI_VFP_args: VFP registers|Tag_FP_arch'; then
        echo "$file needs a floating-point unit (not armel's soft float)"
        bad=1
      fi
      ;;
  esac
  if readelf -S "$file" | grep -qE '\.(symtab|debug_info)\b'; then
    echo "$file is not stripped"
    bad=1
  fi
  return "$bad"
}

# arch_needed FILE: the shared libraries FILE needs, one a line.
arch_needed() {
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
}

# arch_has_interp FILE: whether FILE asks for a program interpreter.
arch_has_interp() {
  readelf -l "$1" | grep -q 'INTERP'
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ "$#" != 2 ]; then
    echo "usage: scripts/arch.sh FIELD ARCH (FIELD: triplet strip nm machine platform qemu cpus static-cap static-pie security)" >&2
    exit 2
  fi
  arch_load "$2"
  case "$1" in
    triplet) echo "$ARCH_TRIPLET" ;;
    strip) echo "$ARCH_STRIP" ;;
    nm) echo "$ARCH_NM" ;;
    machine) echo "$ARCH_MACHINE" ;;
    platform) echo "$ARCH_PLATFORM" ;;
    qemu) echo "$ARCH_QEMU" ;;
    cpus) echo "${ARCH_CPUS[*]}" ;;
    static-cap) echo "$ARCH_STATIC_CAP" ;;
    static-pie) echo "$ARCH_STATIC_PIE" ;;
    security) echo "$ARCH_SECURITY" ;;
    *) echo "scripts/arch.sh: unknown field $1" >&2; exit 2 ;;
  esac
fi
