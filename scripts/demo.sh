#!/usr/bin/env bash
# Builds the helpers and pipes sample request lines through one of them, as
# the proxy would: one request per line in, one reply per line out.
#   scripts/demo.sh [vandrel|brenvik] [REQUEST-FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
program="${1:-vandrel}"
requests="${2:-samples/$program-requests.txt}"
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target "$program" >/dev/null
echo "== $program, replies to $requests:"
"$build/bin/$program" < "$requests"
