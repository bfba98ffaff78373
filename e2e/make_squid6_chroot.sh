#!/usr/bin/env bash
# The Debian 13 chroot with Squid 6: e2e/make_squid_chroot.sh squid6.
#   e2e/make_squid6_chroot.sh [--refresh] [DIR]
exec bash "$(dirname "$0")/make_squid_chroot.sh" squid6 "$@"
