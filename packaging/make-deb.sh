#!/usr/bin/env bash
# Builds the Debian package cachehelpers: a release build for the
# prefix /usr without the test suite (the preset deb of CMakePresets.json),
# with Debian's hardening flags, then cpack. Prints the .deb's path.
#   packaging/make-deb.sh [CMAKE_OPTION...]
# BUILD_DIR chooses the build folder (default: build-deb); extra arguments
# go to the CMake configure step (e.g. -DVANDREL_BANNER_HOST=ads.example.org).
# Needs the Debian packages cmake ninja-build g++ dpkg-dev file: when one is
# missing it stops at once and names them (it installs nothing itself).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh
# dpkg-buildflags gives the hardening flags; cpack's DEB generator computes
# the package's Depends with dpkg-shlibdeps and finds the programs with file;
# gzip compresses the pages and the changelog.
need_packages stop "${CACHEHELPERS_BUILD_PACKAGES[@]}" cmake:cpack dpkg-dev:dpkg-buildflags \
  dpkg-dev:dpkg-shlibdeps file:file gzip:gzip
need_cmake_minimum

build="${BUILD_DIR:-build-deb}"
# Debian's hardening flags, as a Debian package build would use them
# (fortified libc calls, stack protector, read-only relocations, bind now).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cppflags="$(flags CPPFLAGS)"
cxxflags="$(flags CXXFLAGS)"
ldflags="$(flags LDFLAGS)"
mkdir -p "$build"
log="$build/make-deb.log"
if ! cmake --preset deb -B "$build" \
  "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "$@" >"$log" 2>&1 ||
  ! cmake --build "$build" -j 2 >>"$log" 2>&1; then
  cat "$log" >&2
  echo "make-deb.sh: the build failed (log above, also in $log)" >&2
  exit 1
fi
rm -f "$build"/*.deb
if ! (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log" >&2
  echo "make-deb.sh: cpack failed (log above, also in $build/cpack.log)" >&2
  exit 1
fi
ls "$PWD/$build"/*.deb
