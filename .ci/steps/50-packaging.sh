#!/usr/bin/env bash
# The packaging tests skip when their tools are missing (a developer's
# machine); in CI they must run. Re-runs them in the main build and fails
# if any was skipped: every test labelled "packaging" (man page lint and
# examples, the snippets' access lists and Squid's parse of them, the
# install tree, the .deb built, unpacked and run, and the scripts'
# dependency checks).
set -euo pipefail
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# The test preset packaging, in its folder (build) or in BUILD_DIR (CTest
# 3.25 ignores --test-dir beside --preset: its options are given here).
if [[ -n "${BUILD_DIR:-}" ]]; then
  ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -L packaging | tee "$log"
else
  ctest --preset packaging | tee "$log"
fi
if grep -q 'Skipped' "$log"; then
  echo "packaging tests were skipped: their tools are missing (see .ci/packages)"
  exit 1
fi
