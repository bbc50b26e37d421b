#!/usr/bin/env bash
# Checks the unstripped link output of a fully static program: it asks for no
# program interpreter and needs no shared library, and nothing in it goes
# through the C library's name-service switch (NSS: its __nss_* machinery and
# the built-in _nss_files_* and _nss_dns_* modules, which come in with any of
# getaddrinfo, gethostbyname, getpwnam, getservbyname and the like), which at
# run time reads /etc/nsswitch.conf and may load the device's libnss_*.so
# even in a static program (static/no_nss.cc).
# Usage: check-static-link.sh PROGRAM NM
set -euo pipefail
if [ "$#" != 2 ]; then
  echo "usage: check-static-link.sh PROGRAM NM" >&2
  exit 2
fi
program=$1
nm=$2
# shellcheck source=scripts/arch.sh
. "$(dirname "$0")/arch.sh"
fail=0
if arch_has_interp "$program"; then
  echo "check-static-link: $program asks for a program interpreter" >&2
  fail=1
fi
needed=$(arch_needed "$program")
if [ -n "$needed" ]; then
  echo "check-static-link: $program needs shared libraries:" $needed >&2
  fail=1
fi
nss=$("$nm" "$program" | grep -E ' _?_nss_' || true)
if [ -n "$nss" ]; then
  echo "check-static-link: the name-service switch is linked in, $(wc -l <<<"$nss") symbols, such as:" >&2
  head -5 <<<"$nss" >&2
  fail=1
fi
[ "$fail" = 0 ] || exit 1
echo "static link ok: $program needs no shared library and has no name-service switch"
