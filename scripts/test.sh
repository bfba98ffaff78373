#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh [CMAKE_OPTION...]
# Installs what the build and the tests need first when it is missing
# (scripts/lib/deps.sh: the build tools, GoogleTest, Google Benchmark, and
# the page and package tools of the packaging tests). Squid and curl are
# not installed: the end-to-end tests skip without them, outside CI.
# BUILD_DIR chooses the build folder (default: build). Extra arguments go to
# the CMake configure step, e.g. -DCACHEHELPERS_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh
need_packages install "${CACHEHELPERS_BUILD_PACKAGES[@]}" "${CACHEHELPERS_TEST_PACKAGES[@]}"
need_cmake_minimum

build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja -DCACHEHELPERS_BUILD_TESTS=ON "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)"
