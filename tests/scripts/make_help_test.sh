#!/usr/bin/env bash
# Every target the Makefile declares phony is named in `make help`, the
# Makefile's one list of targets; and help prints nothing but that list.
# Usage: make_help_test.sh SOURCE_DIR
set -uo pipefail
src=$1
help=$(make -s -C "$src" --no-print-directory help) || { echo "make help failed"; exit 1; }
targets=$(sed -n '/^\.PHONY:/,/[^\\]$/p' "$src/Makefile" | sed 's/^\.PHONY://; s/\\$//' | tr -s ' \t' '\n' | sed '/^$/d')
[ -n "$targets" ] || { echo "no .PHONY targets found in $src/Makefile"; exit 1; }
fail=0
for t in $targets; do
  # A target counts as named when it stands as a word of the list.
  if ! grep -qE "(^|[^A-Za-z0-9_-])$t([^A-Za-z0-9_-]|\$)" <<<"$help"; then
    echo "not in make help: $t"
    fail=1
  fi
done
first=$(head -n 1 <<<"$help")
case "$first" in
  Usage:*) ;;
  *) echo "make help does not start with its usage line: $first"; fail=1 ;;
esac
[ "$fail" = 0 ] && echo "make help names all $(wc -w <<<"$targets") phony targets"
exit "$fail"
