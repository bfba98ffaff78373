# The Debian packages that a script of this project needs, checked before it
# does anything else: installed when missing, or named in a message that
# stops the script. Sourced (bash) by scripts/demo.sh, scripts/test.sh and
# packaging/make-deb.sh.
#
# A requirement is PACKAGE:PROBE. The package is missing when its probe is:
# a command looked up on PATH, or (beginning with /) a file it installs.
#
#   need_packages install cmake:cmake ninja-build:ninja g++:g++
#   need_packages stop dpkg-dev:dpkg-buildflags file:file
#
# install: missing packages are installed with one `apt-get update` and one
#   `apt-get install`, through sudo when not run as root; then checked again.
#   Where that cannot be done (no apt-get; neither root nor sudo), or with
#   CACHEHELPERS_NO_INSTALL=1 in the environment, it stops as `stop` does.
# stop: names the missing packages and the command that installs them on
#   standard error, and exits with status 1.

# The packages every build needs, and those of the test suite, as
# PACKAGE:PROBE: the groups build and test of .ci/packages, the project's one
# list of packages (its group ci, CI's own, is left to CI).
CACHEHELPERS_BUILD_PACKAGES=()
CACHEHELPERS_TEST_PACKAGES=()
while read -r deps_package deps_probe deps_group _; do
  case "$deps_group" in
    build) CACHEHELPERS_BUILD_PACKAGES+=("$deps_package:$deps_probe") ;;
    test) CACHEHELPERS_TEST_PACKAGES+=("$deps_package:$deps_probe") ;;
  esac
done < <(grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/../../.ci/packages")
if [[ "${#CACHEHELPERS_BUILD_PACKAGES[@]}" -eq 0 ]]; then
  echo "${0##*/}: no build packages in .ci/packages" >&2
  exit 1
fi
# The oldest CMake that configures the project (cmake_minimum_required).
CACHEHELPERS_CMAKE_MINIMUM=3.25

deps_script="${0##*/}"

# The packages of `requirement...` whose probe fails, each once, in order.
missing_packages() {
  local requirement package probe seen=" "
  for requirement in "$@"; do
    package="${requirement%%:*}"
    probe="${requirement#*:}"
    if [[ "$probe" == /* ]]; then
      [[ -e "$probe" ]] && continue
    else
      command -v "$probe" >/dev/null 2>&1 && continue
    fi
    [[ "$seen" == *" $package "* ]] && continue
    seen+="$package "
    echo "$package"
  done
}

# Names the missing packages `$@` and the command that installs them (with
# sudo when not root and sudo is there), and exits with status 1.
deps_stop() {
  local sudo="" how="Install them"
  if [[ "$(id -u)" -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo "
    else
      how="Install them as root (sudo is not installed)"
    fi
  fi
  {
    echo "$deps_script: missing Debian packages: $*"
    echo "$how, then run $deps_script again:"
    echo "  ${sudo}apt-get update && ${sudo}apt-get install -y $*"
  } >&2
  exit 1
}

need_packages() {
  local mode="$1"
  shift
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [[ "${#missing[@]}" -eq 0 ]] && return 0
  if [[ "$mode" != install || "${CACHEHELPERS_NO_INSTALL:-}" == 1 ]] ||
    ! command -v apt-get >/dev/null 2>&1; then
    deps_stop "${missing[@]}"
  fi
  local -a as_root=()
  if [[ "$(id -u)" -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || deps_stop "${missing[@]}"
    as_root=(sudo)
  fi
  echo "== $deps_script: installing the Debian packages ${missing[*]}" >&2
  "${as_root[@]}" apt-get update >&2 || deps_stop "${missing[@]}"
  "${as_root[@]}" apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${missing[@]}" >&2 || deps_stop "${missing[@]}"
  mapfile -t missing < <(missing_packages "$@")
  if [[ "${#missing[@]}" -ne 0 ]]; then
    echo "$deps_script: still missing after apt-get install:" >&2
    deps_stop "${missing[@]}"
  fi
}

# Stops when cmake is older than the project's minimum.
need_cmake_minimum() {
  local version
  version="$(cmake --version | sed -n '1s/^cmake version \([0-9.]*\).*/\1/p')"
  if [[ -z "$version" ]] ||
    [[ "$(printf '%s\n' "$CACHEHELPERS_CMAKE_MINIMUM" "$version" | sort -V | head -n 1)" != \
      "$CACHEHELPERS_CMAKE_MINIMUM" ]]; then
    echo "$deps_script: cmake ${version:-of unknown version} is older than $CACHEHELPERS_CMAKE_MINIMUM," \
      "the oldest that builds this project (Debian 12 has 3.25.1)." >&2
    exit 1
  fi
}
