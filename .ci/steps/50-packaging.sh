#!/usr/bin/env bash
# The packaging tests skip when their tools are missing (a developer's
# machine); in CI they must run. Re-runs them in the main build and fails
# if any was skipped: every test labelled "packaging" (man page lint and
# examples, the snippets' access lists and Squid's parse of them, the
# install tree, the .deb built, unpacked and run, and the scripts'
# dependency checks).
set -euo pipefail
build="${BUILD_DIR:-build}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --preset packaging --test-dir "$build" | tee "$log"
if grep -q 'Skipped' "$log"; then
  echo "packaging tests were skipped: their tools are missing (see .ci/packages)"
  exit 1
fi
