#!/usr/bin/env bash
# Soak runs of the helpers as whole processes (not part of ctest: minutes).
#   fuzz/soak.sh [BUILD_DIR]          default build folder: build
# For vandrel, brenvik, vandrel-storeid and brenvik-rewrite: SOAK_LINES (default 10000000) generated request
# lines streamed into the program's standard input (nothing is stored on
# disk), with its peak and current resident size printed after 1, 2, 5 and
# 10 million replies; then single request lines of SOAK_MIB MiB (default 100)
# answered whole, with the peak resident size as a multiple of the line and
# the resident size after one short request more.
# Every run must give one reply line per request line, nothing on standard
# error, and exit status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
lines="${SOAK_LINES:-10000000}"
mib="${SOAK_MIB:-100}"
cmake -S . -B "$build" -G Ninja >/dev/null
programs=(vandrel brenvik vandrel-storeid brenvik-rewrite)
cmake --build "$build" --target "${programs[@]}" soak_run -j 2 >/dev/null

checkpoints=()
for c in 1000 100000 1000000 2000000 5000000 10000000; do
  [ "$c" -le "$lines" ] && checkpoints+=("$c")
done

status=0
for program in "${programs[@]}"; do
  echo "== $program: $lines generated request lines"
  "$build/bin/soak_run" lines "$build/bin/$program" "$lines" "${checkpoints[@]}" || status=1
done

echo "== vandrel: one line of $mib MiB, a YouTube video URL (its id becomes the store key)"
"$build/bin/soak_run" long "$build/bin/vandrel" "$mib" \
  "http://r4---sn-abc.googlevideo.com/videoplayback?id=" "&itag=22" || status=1
echo "== vandrel: one line of $mib MiB that no rule serves"
"$build/bin/soak_run" long "$build/bin/vandrel" "$mib" "http://www.example.org/" || status=1
echo "== brenvik: one line of $mib MiB, a search (answered with its suffix)"
"$build/bin/soak_run" long "$build/bin/brenvik" "$mib" "http://www.google.com/search?q=" || status=1
exit "$status"
