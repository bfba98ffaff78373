#!/usr/bin/env bash
# The dependency checks of scripts/demo.sh, scripts/test.sh and
# packaging/make-deb.sh (scripts/lib/deps.sh), as on a fresh machine: each
# is run with a PATH that lacks some tools, and with stand-ins for apt-get,
# sudo and id that only record how they were called. Nothing is installed
# and nothing is built: every case stops before the build.
#   deps_test.sh SOURCE-DIR WORK-DIR
set -euo pipefail
src="$(cd "$1" && pwd)"
work="$2"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The programs on PATH, each once (the first of its name), as links in one
# folder; the real apt-get and sudo are never among them.
all_tools="$work/all-tools"
mkdir -p "$all_tools"
IFS=: read -r -a path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
  for program in "$dir"/*; do
    name="${program##*/}"
    [[ -f "$program" && -x "$program" && ! -e "$all_tools/$name" ]] || continue
    ln -s "$program" "$all_tools/$name"
  done
done
rm -f "$all_tools/apt-get" "$all_tools/sudo"

# case NAME UID [--apt] [--sudo] [--without TOOL...]: a bin folder for one
# case in $work/NAME/bin with every tool but those; `id -u` prints UID; with
# --apt and --sudo, stand-ins that append their command line to
# $work/NAME/calls.
setup_case() {
  local name="$1" uid="$2"
  shift 2
  local bin="$work/$name/bin"
  mkdir -p "$bin"
  cp -a "$all_tools/." "$bin/"
  # (Removed first: a link would write the stand-in over the real program.)
  rm -f "$bin/id"
  printf '#!/bin/sh\necho %s\n' "$uid" >"$bin/id"
  : >"$work/$name/calls"
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --apt)
        rm -f "$bin/apt-get"
        printf '#!/bin/sh\necho "apt-get $*" >>"%s"\n' "$work/$name/calls" >"$bin/apt-get"
        ;;
      --sudo)
        rm -f "$bin/sudo"
        printf '#!/bin/sh\necho "sudo $*" >>"%s"\nexec "$@"\n' "$work/$name/calls" >"$bin/sudo"
        ;;
      --without)
        shift
        while [[ $# -gt 0 ]]; do
          rm -f "$bin/$1"
          shift
        done
        break
        ;;
    esac
    shift
  done
  chmod +x "$bin"/id "$bin"/apt-get "$bin"/sudo 2>/dev/null || true
}

# run_case NAME SCRIPT [ARG...]: runs it on the case's PATH, with the
# assignments in `case_env` too; status and output in $work/NAME.
case_env=()
run_case() {
  local name="$1" script="$2" status=0
  shift 2
  (cd "$src" && env PATH="$work/$name/bin" BUILD_DIR="$work/$name/build" "${case_env[@]}" \
    bash "$script" "$@" >"$work/$name/out" 2>"$work/$name/err") || status=$?
  echo "$status" >"$work/$name/status"
}

# expect NAME STATUS TEXT...: the status, each text in the messages, no
# build folder made.
expect() {
  local name="$1" status="$2"
  shift 2
  local got err
  got="$(cat "$work/$name/status")"
  err="$(cat "$work/$name/out" "$work/$name/err")"
  [[ "$got" == "$status" ]] || fail "$name: status $got, not $status: $err"
  for text in "$@"; do
    [[ "$err" == *"$text"* ]] || fail "$name: no '$text' in: $err"
  done
  [[ ! -e "$work/$name/build" ]] || fail "$name: made its build folder"
  echo "ok: $name (status $got): $(head -n 1 <<<"$err")"
}

calls() { cat "$work/$1/calls"; }

# make-deb.sh never installs: it stops and names the package of each
# missing tool, even where apt-get and sudo are at hand.
setup_case deb-no-dpkg-dev 1000 --apt --sudo --without dpkg-buildflags dpkg-shlibdeps
run_case deb-no-dpkg-dev packaging/make-deb.sh
expect deb-no-dpkg-dev 1 "make-deb.sh: missing Debian packages: dpkg-dev" \
  "sudo apt-get update && sudo apt-get install -y dpkg-dev"
[[ -z "$(calls deb-no-dpkg-dev)" ]] || fail "make-deb.sh ran: $(calls deb-no-dpkg-dev)"

# (Where this machine lacks more than the case removes, the lists name
# those packages too: the checks below look for each name.)
setup_case deb-as-root 0 --without ninja g++ file
run_case deb-as-root packaging/make-deb.sh
expect deb-as-root 1 "missing Debian packages: " " ninja-build" " g++" " file" \
  "  apt-get update && apt-get install -y "

# demo.sh installs: one apt-get update, then apt-get install of what is
# missing, through sudo when not root. (The stand-ins install nothing, so it
# then stops, naming what is still missing.)
setup_case demo-sudo 1000 --apt --sudo --without cmake
run_case demo-sudo scripts/demo.sh
expect demo-sudo 1 "still missing after apt-get install" "missing Debian packages: cmake"
[[ "$(calls demo-sudo)" == "sudo apt-get update
apt-get update
sudo apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake" ]] ||
  fail "demo-sudo: calls were: $(calls demo-sudo)"

setup_case test-root 0 --apt --sudo --without ninja mandoc
run_case test-root scripts/test.sh
expect test-root 1 "missing Debian packages: " " ninja-build" " mandoc"
mapfile -t test_root_calls < <(calls test-root)
[[ "${#test_root_calls[@]}" -eq 2 && "${test_root_calls[0]}" == "apt-get update" &&
   "${test_root_calls[1]}" == "apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "* &&
   " ${test_root_calls[1]} " == *" ninja-build "* && " ${test_root_calls[1]} " == *" mandoc "* ]] ||
  fail "test-root: calls were: $(calls test-root)"

# Not root and no sudo: it stops at once, with the command to run as root.
setup_case demo-no-sudo 1000 --apt --without cmake sudo
run_case demo-no-sudo scripts/demo.sh vandrel
expect demo-no-sudo 1 "Install them as root (sudo is not installed)" \
  "  apt-get update && apt-get install -y cmake"
[[ -z "$(calls demo-no-sudo)" ]] || fail "demo-no-sudo: calls were: $(calls demo-no-sudo)"

# No apt-get (not a Debian machine), or CACHEHELPERS_NO_INSTALL=1: it stops.
setup_case test-no-apt 0 --without g++
run_case test-no-apt scripts/test.sh
expect test-no-apt 1 "missing Debian packages: g++"
setup_case demo-no-install 0 --apt --without ninja
case_env=(CACHEHELPERS_NO_INSTALL=1)
run_case demo-no-install scripts/demo.sh
case_env=()
expect demo-no-install 1 "missing Debian packages: ninja-build"
[[ -z "$(calls demo-no-install)" ]] || fail "demo-no-install: calls were: $(calls demo-no-install)"

# An install that works, of a cmake older than the project's minimum.
setup_case demo-old-cmake 0 --without cmake
printf '#!/bin/sh\necho "apt-get $*" >>"%s"\n[ "$1" = install ] || exit 0\n%s\n' \
  "$work/demo-old-cmake/calls" \
  "rm -f \"$work/demo-old-cmake/bin/cmake\"; printf '#!/bin/sh\\necho \"cmake version 3.20.0\"\\n' >\"$work/demo-old-cmake/bin/cmake\"; chmod +x \"$work/demo-old-cmake/bin/cmake\"" \
  >"$work/demo-old-cmake/bin/apt-get"
chmod +x "$work/demo-old-cmake/bin/apt-get"
run_case demo-old-cmake scripts/demo.sh
expect demo-old-cmake 1 "cmake 3.20.0 is older than 3.25"
[[ "$(calls demo-old-cmake)" == *"apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 cmake" ]] ||
  fail "demo-old-cmake: calls were: $(calls demo-old-cmake)"

if [[ "$failures" -ne 0 ]]; then
  echo "$failures checks failed"
  exit 1
fi
rm -rf "$work"
echo "every dependency check stops or installs as it should"
