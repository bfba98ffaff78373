#!/usr/bin/env bash
# Renders a manual page as man does and fails on any warning:
#   groff -ww -man -Tutf8 (every warning category), and mandoc -T lint
#   (warnings and errors) where mandoc is installed.
#   lint_man_page.sh PAGE
# Exit status: 0 clean, 1 warnings (printed), 77 neither tool is installed.
set -euo pipefail
page="$1"
tools=0
status=0

if command -v groff >/dev/null; then
  tools=$((tools + 1))
  warnings="$(groff -ww -z -man -Tutf8 "$page" 2>&1)" || true
  if [[ -n "$warnings" ]]; then
    echo "groff -ww warns about $page:"
    echo "$warnings"
    status=1
  fi
fi

if command -v mandoc >/dev/null; then
  tools=$((tools + 1))
  warnings="$(mandoc -T lint -W warning "$page" 2>&1)" || true
  if [[ -n "$warnings" ]]; then
    echo "mandoc -T lint warns about $page:"
    echo "$warnings"
    status=1
  fi
fi

if [[ "$tools" -eq 0 ]]; then
  echo "SKIP: neither groff nor mandoc is installed"
  exit 77
fi
[[ "$status" -ne 0 ]] || echo "$page: no warnings ($tools tools)"
exit "$status"
