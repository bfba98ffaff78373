#!/usr/bin/env bash
# Proxy benchmark smoke run: bench/proxy_bench.sh still starts Squid with no
# helper, with the shipped snippets and with Squid's own Perl store-ID helper,
# puts load through each and prints its table. One short round per mix on
# this machine's Squid; the figures go to the log only: nothing here passes
# or fails on speed.
set -euo pipefail
build="${BUILD_DIR:-build}"
cmake --preset ci -B "$build" >/dev/null
cmake --build "$build" --target proxy_load e2e_origin vandrel-storeid brenvik-rewrite docs
bash bench/proxy_bench.sh --rounds 1 --seconds 1 --connections 8 --setups "none shipped perl" \
  "$build/bin" "$build/packaging/examples"
echo "proxy bench smoke: ok"
