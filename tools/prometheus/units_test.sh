#!/usr/bin/env bash
# Checks the systemd units as systemd reads them: `systemd-analyze verify`
# says nothing about them (no unknown key, no bad value, the commands exist),
# `systemd-analyze security` rates the service's sandbox at most 3.0, and the
# timer spreads a fleet's runs (a random delay, fixed per machine).
#
#   units_test.sh UNIT_DIR
#
# Exit status 77 (skipped) without systemd-analyze.
set -euo pipefail
units=$1
unit=prometheus-node-exporter-metricstest
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze (package systemd): skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# verify checks that the service's program exists: the adapter of this tree
# stands in for the installed one, the rest of the unit as it is.
sed "s|^ExecStart=/usr/libexec/metricstest/metricstest-prom |ExecStart=$units/metricstest-prom |" \
  "$units/$unit.service" >"$work/$unit.service"
grep -q "^ExecStart=$units/metricstest-prom " "$work/$unit.service" ||
  { echo "the service does not run /usr/libexec/metricstest/metricstest-prom" >&2; fail=1; }
cp "$units/$unit.timer" "$work/"
if ! out=$(systemd-analyze verify --man=no "$work/$unit.service" "$work/$unit.timer" 2>&1) || [ -n "$out" ]; then
  echo "systemd-analyze verify:" >&2
  echo "$out" >&2
  fail=1
fi

security=$(systemd-analyze security --offline=true --no-pager "$units/$unit.service" 2>&1) || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }'; then
  echo "systemd-analyze security rates the service '${exposure:-?}' (want 3.0 at most):" >&2
  echo "$security" >&2
  fail=1
fi

# The spread: RandomizedDelaySec over the whole period, FixedRandomDelay so
# each machine keeps its own offset run after run.
key() { sed -n "s/^$1=//p" "$units/$unit.timer"; }
[ "$(key FixedRandomDelay)" = yes ] || { echo "the timer lacks FixedRandomDelay=yes" >&2; fail=1; }
[ "$(key RandomizedDelaySec)" = 15min ] || { echo "the timer's RandomizedDelaySec is '$(key RandomizedDelaySec)'" >&2; fail=1; }
# Two elapses of the calendar a period apart, 15 minutes: the delay covers
# it all.
times=$(systemd-analyze calendar --iterations=2 "$(key OnCalendar)" 2>&1 |
  sed -n 's/^ *\(Next elapse\|Iter\. #2\): \(.*\)$/\2/p')
if [ "$(wc -l <<<"$times")" != 2 ]; then
  echo "the timer's OnCalendar does not parse: $times" >&2
  fail=1
else
  period=$(($(date -d "$(sed -n 2p <<<"$times")" +%s) - $(date -d "$(sed -n 1p <<<"$times")" +%s)))
  [ "$period" = 900 ] || { echo "the timer's period is ${period}s, not 15 minutes" >&2; fail=1; }
fi
[ "$fail" = 0 ] && echo "units ok: verify silent, exposure $exposure, timer spread over its period"
exit "$fail"
