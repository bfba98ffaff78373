#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh [--preset NAME] [CMAKE_OPTION...]
# Installs what the build and the tests need first when it is missing
# (scripts/lib/deps.sh: the build tools, GoogleTest, Google Benchmark, and
# the page and package tools of the packaging tests). Squid and curl are
# not installed: the end-to-end tests skip without them, outside CI.
# NAME is a preset of CMakePresets.json that has a test preset: default
# (the default; folder build), ci (warnings are errors; build) or sanitize
# (ASan and UBSan; build-sanitize). BUILD_DIR chooses another build folder.
# Extra arguments go to the CMake configure step, e.g. -DCACHEHELPERS_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh
preset=default
case "${1:-}" in
  --preset) preset="${2:?--preset needs a name}"; shift 2 ;;
  --preset=*) preset="${1#--preset=}"; shift ;;
esac
need_packages install "${CACHEHELPERS_BUILD_PACKAGES[@]}" "${CACHEHELPERS_TEST_PACKAGES[@]}"
need_cmake_minimum

# The preset's own folder, or BUILD_DIR in its place. (CTest 3.25 ignores
# --test-dir beside --preset, so for another folder the options of the test
# presets are given here.)
configure=(cmake --preset "$preset")
build=(cmake --build --preset "$preset")
test=(ctest --preset "$preset")
if [[ -n "${BUILD_DIR:-}" ]]; then
  configure+=(-B "$BUILD_DIR")
  build=(cmake --build "$BUILD_DIR")
  test=(ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 --no-tests=error)
fi
"${configure[@]}" "$@"
"${build[@]}"
"${test[@]}" -j "$(nproc)"
