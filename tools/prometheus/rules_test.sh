#!/bin/sh
# Checks the alerting rules with promtool: their syntax, then the cases of
# metricstest.rules.test.yml (which alert fires when, with which labels and
# texts). Exit status 77 (skipped) without promtool.
#
#   rules_test.sh PROMTOOL RULES_DIR
set -eu
promtool=$1
cd "$2"
[ -x "$promtool" ] || { echo "no $promtool (scripts/prometheus-tools.sh unpacks it): skipped"; exit 77; }
"$promtool" check rules metricstest.rules.yml
"$promtool" test rules metricstest.rules.test.yml
