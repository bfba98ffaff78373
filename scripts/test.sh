#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh [CMAKE_OPTION...]
# BUILD_DIR chooses the build folder (default: build). Extra arguments go to
# the CMake configure step, e.g. -DHELPERS_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"
