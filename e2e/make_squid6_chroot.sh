#!/usr/bin/env bash
# Builds the Debian 13 (trixie) chroot in which the end-to-end test runs
# Squid 6: a minimal debootstrap with squid and curl installed.
#
#   e2e/make_squid6_chroot.sh [--refresh] [DIR]
#
# DIR defaults to $CACHEHELPERS_SQUID6_CHROOT, else
# /var/cache/cachehelpers/squid6-chroot. A chroot that is already complete
# is kept as it is (a few seconds); --refresh builds a new one and swaps it
# in. The chroot is built aside (DIR.new) and renamed when complete, so DIR
# is either absent or whole. A lock (DIR.lock) keeps two builds, or a build
# and a test, from working on it at once.
#
# Needs root, debootstrap and the network access to this machine's Debian
# mirror: the one apt uses for this machine's own release, or
# $CACHEHELPERS_DEBIAN_MIRROR. It takes a few minutes and about 250 MB.
# proc is mounted in the chroot only inside a private mount namespace
# (unshare), so no mount outlives this script, however it ends.
set -euo pipefail

default_dir=/var/cache/cachehelpers/squid6-chroot
refresh=0
if [[ "${1:-}" == --refresh ]]; then
  refresh=1
  shift
fi
dir=${1:-${CACHEHELPERS_SQUID6_CHROOT:-$default_dir}}
[[ $# -le 1 && "$dir" == /* ]] || { echo "usage: make_squid6_chroot.sh [--refresh] [ABSOLUTE-DIR]" >&2; exit 2; }
dir=${dir%/}
suite=trixie
ready="$dir/.cachehelpers-squid6-ready"

[[ $(id -u) == 0 ]] || { echo "make_squid6_chroot.sh: must run as root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap unshare flock chroot; do
  command -v "$tool" >/dev/null || { echo "make_squid6_chroot.sh: $tool is missing (apt-get install -y debootstrap)" >&2; exit 1; }
done

mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock -w 900 9 || { echo "make_squid6_chroot.sh: $dir.lock is held by another run" >&2; exit 1; }

if [[ -e "$ready" && $refresh == 0 ]]; then
  echo "squid6 chroot: $dir is complete ($(cat "$ready"))"
  exit 0
fi

# The mirror of this machine's own Debian release, as apt knows it
# (sources.list or sources.list.d, either format): trixie lives there too.
mirror=${CACHEHELPERS_DEBIAN_MIRROR:-}
if [[ -z "$mirror" ]]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(apt-get indextargets --format '$(RELEASE) $(COMPONENT) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
             awk -v suite="$codename" '$1 == suite && $2 == "main" { print $3; exit }')
fi
[[ -n "$mirror" ]] || { echo "make_squid6_chroot.sh: no Debian mirror found in apt's sources; set CACHEHELPERS_DEBIAN_MIRROR" >&2; exit 1; }

# Removes a folder that may hold a chroot left by an interrupted build:
# whatever is still mounted under it (debootstrap mounts proc and sys while
# it works) is unmounted first, and rm never leaves its file system.
remove_tree() {
  local tree=$1 mount_point
  [[ -e "$tree" ]] || return 0
  while read -r mount_point; do
    umount -l "$mount_point" 2>/dev/null || true
  done < <(awk -v prefix="$tree/" 'index($2, prefix) == 1 { print $2 }' /proc/mounts | sort -r)
  rm -rf --one-file-system "$tree"
}

new="$dir.new"
remove_tree "$new"
trap 'remove_tree "$new"' EXIT

started=$SECONDS
echo "== debootstrap --variant=minbase $suite $new (apt's mirror for this machine)"
debootstrap --variant=minbase "$suite" "$new" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
  tail -n 30 "$dir.debootstrap.log"
  echo "make_squid6_chroot.sh: debootstrap failed (full log: $dir.debootstrap.log)" >&2
  exit 1
}

# No service starts inside the chroot (the squid package would start one).
printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
chmod 755 "$new/usr/sbin/policy-rc.d"
# Squid's shared memory segments: shm_open needs a world-writable /dev/shm.
mkdir -p "$new/dev/shm"
chmod 1777 "$new/dev/shm"

in_chroot() {
  unshare --mount --fork --mount-proc="$new/proc" chroot "$new" "$@"
}
# The sanitizers' runtimes let the helpers of a sanitized build (CI runs
# the tests once more under ASan and UBSan) run in the chroot too.
echo "== apt-get install squid curl libasan8 libubsan1 (in the chroot)"
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get update -q
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  squid curl libasan8 libubsan1
in_chroot apt-get clean

version=$(in_chroot /usr/sbin/squid -v | head -n 1)
[[ "$version" == *"Version 6."* ]] || { echo "make_squid6_chroot.sh: unexpected squid: $version" >&2; exit 1; }
echo "$version, built $(date -u +%Y-%m-%dT%H:%MZ)" >"$new/.cachehelpers-squid6-ready"

if [[ -e "$dir" ]]; then
  remove_tree "$dir.old"
  mv "$dir" "$dir.old"
fi
mv "$new" "$dir"
remove_tree "$dir.old"
trap - EXIT
echo "squid6 chroot: $dir ready in $((SECONDS - started)) s: $(cat "$ready")"
