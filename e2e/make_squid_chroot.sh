#!/usr/bin/env bash
# Builds a Debian chroot in which the end-to-end test runs a Squid that
# this machine's Debian does not ship: a minimal debootstrap with Squid
# built with OpenSSL (squid-openssl, for SSL-bump and peeking at the TLS
# handshake) and curl installed.
#
#   e2e/make_squid_chroot.sh PROXY [--refresh] [DIR]
#
#   squid6  Debian 13 (trixie), Squid 6.13
#   squid7  Debian sid, Squid 7 (7.7 when this was written)
#
# DIR defaults to $CACHEHELPERS_SQUID6_CHROOT (or ..._SQUID7_CHROOT), else
# /var/cache/cachehelpers/PROXY-chroot. A chroot that is already complete
# (its Squid built with OpenSSL: an older chroot with the GnuTLS build is
# rebuilt) is kept as it is (a few seconds); --refresh builds a new one
# and swaps it in. The chroot is built aside (DIR.new) and renamed when
# complete, so DIR is either absent or whole. A lock (DIR.lock) keeps two
# builds, or a build and a test, from working on it at once.
#
# Needs root, debootstrap and the network access to this machine's Debian
# mirror: the one apt uses for this machine's own release, or
# $CACHEHELPERS_DEBIAN_MIRROR. It takes a few minutes and about 250 MB.
# sid's Release file may be served past its Valid-Until date by a mirror
# that lags; apt inside the sid chroot (and only there) accepts it.
# proc is mounted in the chroot only inside a private mount namespace
# (unshare), so no mount outlives this script, however it ends.
set -euo pipefail

me=make_squid_chroot.sh
usage="usage: $me squid6|squid7 [--refresh] [ABSOLUTE-DIR]"
proxy=${1:-}
case "$proxy" in
  squid6) suite=trixie major=6 dir_from_env=${CACHEHELPERS_SQUID6_CHROOT:-} ;;
  squid7) suite=sid major=7 dir_from_env=${CACHEHELPERS_SQUID7_CHROOT:-} ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
shift
default_dir=/var/cache/cachehelpers/$proxy-chroot
refresh=0
if [[ "${1:-}" == --refresh ]]; then
  refresh=1
  shift
fi
dir=${1:-${dir_from_env:-$default_dir}}
[[ $# -le 1 && "$dir" == /* ]] || { echo "$usage" >&2; exit 2; }
dir=${dir%/}
ready="$dir/.cachehelpers-$proxy-ready"

[[ $(id -u) == 0 ]] || { echo "$me: must run as root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap unshare flock chroot; do
  command -v "$tool" >/dev/null || { echo "$me: $tool is missing (apt-get install -y debootstrap)" >&2; exit 1; }
done

mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock -w 900 9 || { echo "$me: $dir.lock is held by another run" >&2; exit 1; }

# Complete: built to the end (the ready file) with the OpenSSL build of
# Squid, whose certificate generator only that build ships. A chroot of an
# older version of this script, with the GnuTLS build, is rebuilt.
certgen=usr/lib/squid/security_file_certgen
if [[ -e "$ready" && $refresh == 0 ]]; then
  if [[ -x "$dir/$certgen" ]]; then
    echo "$proxy chroot: $dir is complete ($(cat "$ready"))"
    exit 0
  fi
  echo "$proxy chroot: $dir has no Squid built with OpenSSL (no /$certgen): rebuilding it"
fi

# The mirror of this machine's own Debian release, as apt knows it
# (sources.list or sources.list.d, either format): trixie and sid live
# there too.
mirror=${CACHEHELPERS_DEBIAN_MIRROR:-}
if [[ -z "$mirror" ]]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  mirror=$(apt-get indextargets --format '$(RELEASE) $(COMPONENT) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
             awk -v suite="$codename" '$1 == suite && $2 == "main" { print $3; exit }')
fi
[[ -n "$mirror" ]] || { echo "$me: no Debian mirror found in apt's sources; set CACHEHELPERS_DEBIAN_MIRROR" >&2; exit 1; }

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
  echo "$me: debootstrap failed (full log: $dir.debootstrap.log)" >&2
  exit 1
}

# No service starts inside the chroot (the squid package would start one).
printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
chmod 755 "$new/usr/sbin/policy-rc.d"
# Squid's shared memory segments: shm_open needs a world-writable /dev/shm.
mkdir -p "$new/dev/shm"
chmod 1777 "$new/dev/shm"
if [[ $suite == sid ]]; then
  echo 'Acquire::Check-Valid-Until "false";' >"$new/etc/apt/apt.conf.d/80cachehelpers-sid-valid-until"
fi

in_chroot() {
  unshare --mount --fork --mount-proc="$new/proc" chroot "$new" "$@"
}
# The sanitizers' runtimes let the helpers of a sanitized build (CI runs
# the tests once more under ASan and UBSan) run in the chroot too.
echo "== apt-get install squid-openssl curl libasan8 libubsan1 (in the chroot)"
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get update -q
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  squid-openssl curl libasan8 libubsan1
in_chroot apt-get clean

version=$(in_chroot /usr/sbin/squid -v | head -n 1)
[[ "$version" == *"Version $major."* ]] || { echo "$me: unexpected squid: $version" >&2; exit 1; }
[[ -x "$new/$certgen" ]] || { echo "$me: squid-openssl installed no /$certgen" >&2; exit 1; }
echo "$version, built $(date -u +%Y-%m-%dT%H:%MZ)" >"$new/.cachehelpers-$proxy-ready"

if [[ -e "$dir" ]]; then
  remove_tree "$dir.old"
  mv "$dir" "$dir.old"
fi
mv "$new" "$dir"
remove_tree "$dir.old"
trap - EXIT
echo "$proxy chroot: $dir ready in $((SECONDS - started)) s: $(cat "$ready")"
