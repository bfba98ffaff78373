#!/usr/bin/env bash
# Builds the Debian package cachehelpers: a release build for the
# prefix /usr without the test suite, then cpack. Prints the .deb's path.
#   packaging/make-deb.sh [CMAKE_OPTION...]
# BUILD_DIR chooses the build folder (default: build-deb); extra arguments
# go to the CMake configure step (e.g. -DVANDREL_BANNER_HOST=ads.example.org).
# Needs: cmake ninja-build g++ dpkg-dev file.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-deb}"
# Debian's hardening flags, as a Debian package build would use them
# (fortified libc calls, stack protector, read-only relocations, bind now).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DHELPERS_BUILD_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" "$@" >/dev/null
cmake --build "$build" -j 2 >/dev/null
rm -f "$build"/*.deb
if ! (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log"
  exit 1
fi
ls "$PWD/$build"/*.deb
