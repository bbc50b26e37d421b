#!/usr/bin/env bash
# Checks the manual page: it renders without a single groff warning, its
# ENVIRONMENT section documents every environment variable that the program's
# sources read (a new setting without a page entry fails here), and its
# READING THE RESULTS section, like the README's "Reading the results", has
# an entry for every check row, by id and label (the rows are those of
# cmd/metricstest/testdata/report_layout.json, which the tests hold to the
# program's own list).
# Usage: check_manpage.sh PAGE SOURCE_ROOT
set -euo pipefail
page=$1
root=$2
fail=0

if ! command -v groff >/dev/null; then
  echo "groff is not installed (package groff-base)" >&2
  exit 1
fi
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || { echo "$warnings"; exit 1; }
if [ -n "$warnings" ]; then
  echo "groff warnings for $page:" >&2
  echo "$warnings" >&2
  fail=1
fi

# The variable names of the ENVIRONMENT section: its ".B NAME" tag lines.
documented=$(awk '/^\.SH /{env = ($2 == "ENVIRONMENT")} env && prev == ".TP" && /^\.B [A-Z_0-9]+$/ {print $2} {prev = $0}' "$page" | sort -u)

# Variables named in the program's sources (tests and fixtures left out), and
# the ones the program is known to read.
from_sources=$(cd "$root" && grep -rhoE '"(LUMOR_[A-Z0-9_]+|LOG_RETENTION_FILE_COUNT|AGENT_ID)"' \
    --include='*.cc' --include='*.h' --exclude='*_test.cc' cmd internal logging pkg 2>/dev/null |
  tr -d '"' | sort -u || true)
known="LUMOR_HOME LUMOR_DATA LUMOR_DIR_DIST LUMOR_SUPERVISOR_HOME LUMOR_DIR_IPERF
LUMOR_DIR_MTR LUMOR_ENV LUMOR_HTTP_USER_AGENT AGENT_ID LUMOR_PLATFORM
LUMOR_DOWNLOAD_URL LUMOR_WEBTEST_DOWNLOAD_TIMEOUT LUMOR_WEBTEST_DOWNLOAD_URL
LUMOR_LOGFILES_UPLOAD LOG_RETENTION_FILE_COUNT LUMOR_MAX_DELAY_ARTIFACTS
LUMOR_PRIVATE_IPV4"
for name in $known $from_sources; do
  if ! grep -qx "$name" <<<"$documented"; then
    echo "$page: ENVIRONMENT does not document $name" >&2
    fail=1
  fi
done

# One entry per check row: in the page a tag line '.B "ID  LABEL"' (the em
# dash of the labels written \(em), in the README a list item '- **ID LABEL**:'.
layout="$root/cmd/metricstest/testdata/report_layout.json"
readme="$root/README.md"
rows=$(grep -oE '"id": "[^"]+",[[:space:]]*"metric": "[^"]+"' "$layout" |
  sed -E 's/"id": "([^"]+)",[[:space:]]*"metric": "([^"]+)"/\1\t\2/')
page_rows=$(awk '/^\.SH /{on = ($0 == ".SH READING THE RESULTS")} on && prev == ".TP" && /^\.B "/ {print} {prev = $0}' "$page")
readme_rows=$(awk '/^## /{on = ($0 == "## Reading the results")} on && /^- \*\*[0-9]/ {print}' "$readme")
count=0
while IFS=$'\t' read -r id metric; do
  count=$((count + 1))
  if ! grep -qxF ".B \"$id  ${metric//—/\\(em}\"" <<<"$page_rows"; then
    echo "$page: READING THE RESULTS has no entry for $id ($metric)" >&2
    fail=1
  fi
  if ! grep -qF -- "- **$id $metric**: " <<<"$readme_rows"; then
    echo "$readme: \"Reading the results\" has no entry for $id ($metric)" >&2
    fail=1
  fi
done <<<"$rows"
if [ "$count" != 38 ]; then
  echo "$layout: $count check rows found, 38 expected" >&2
  fail=1
fi

if [ "$fail" = 0 ]; then
  echo "manual page ok: $(wc -w <<<"$documented") variables documented, $count rows explained (and in the README)"
fi
exit "$fail"
