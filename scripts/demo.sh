#!/usr/bin/env bash
# The main job in one command: builds the helpers (without the test suite)
# and shows what each answers to sample request lines, as the proxy sends
# them: each request line with its reply beneath it.
#   scripts/demo.sh [PROGRAM [REQUEST-FILE]]
# PROGRAM: vandrel, brenvik, vandrel-storeid or brenvik-rewrite (default:
# all four, each with samples/PROGRAM-requests.txt). Installs cmake,
# ninja-build and g++ first when they are missing (scripts/lib/deps.sh).
# BUILD_DIR chooses the build folder (default: build-demo, the folder of
# the preset demo in CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/deps.sh

all_programs=(vandrel vandrel-storeid brenvik brenvik-rewrite)
programs=("${all_programs[@]}")
requests=""
if [[ $# -ge 1 ]]; then
  if [[ " ${all_programs[*]} " != *" $1 "* ]]; then
    echo "usage: ${0##*/} [vandrel|brenvik|vandrel-storeid|brenvik-rewrite [REQUEST-FILE]]" >&2
    exit 2
  fi
  programs=("$1")
  requests="${2:-}"
fi
build="${BUILD_DIR:-build-demo}"

need_packages install "${CACHEHELPERS_BUILD_PACKAGES[@]}"
need_cmake_minimum

# Quiet unless something fails; then the whole log.
run_logged() {
  local log="$build/demo-build.log"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "$deps_script: failed: $*" >&2
    exit 1
  fi
}
mkdir -p "$build"
echo "== building ${programs[*]} (without the tests) into $build/bin/"
run_logged cmake --preset demo -B "$build"
run_logged cmake --build "$build" --target "${programs[@]}"

declare -A role=(
  [vandrel]="store keys, for Squid 2.7 and Lusca (storeurl_rewrite_program)"
  [vandrel-storeid]="store keys, for Squid 3.4 and later (store_id_program)"
  [brenvik]="SafeSearch, for Squid 2.7 and Lusca (url_rewrite_program)"
  [brenvik-rewrite]="SafeSearch, for Squid 3.4 and later (url_rewrite_program)"
)
for program in "${programs[@]}"; do
  file="${requests:-samples/$program-requests.txt}"
  echo
  echo "== $program: ${role[$program]}; the requests of $file"
  scripts/show-replies.sh "$build/bin/$program" "$file"
done
