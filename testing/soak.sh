#!/usr/bin/env bash
# Soak runs of the helpers as whole processes, measured by GNU time
# (/usr/bin/time, Debian package "time"); the input comes from make_corpus.
#
#   testing/soak.sh [BUILD_DIR]      the long soak, minutes (default folder: build)
#       vandrel, brenvik, vandrel-storeid and brenvik-rewrite each answer
#       SOAK_LINES/10 and SOAK_LINES (default 10000000) hostile generated
#       lines, streamed (nothing is stored on disk): the two peak resident
#       sizes show whether memory grows with the number of requests. Then
#       single request lines of SOAK_MIB MiB (default 100), answered whole.
#   testing/soak.sh lines MAKE_CORPUS PROGRAM COUNT
#       One run on COUNT hostile lines (make_corpus hostile COUNT, seed 1).
#   testing/soak.sh long MAKE_CORPUS PROGRAM MIB PREFIX [SUFFIX]
#       One line of MIB MiB (PREFIX, then "a" bytes, then SUFFIX), then one
#       short request. Its peak resident size must stay below 4 times the
#       line plus 16 MiB: the line, its reply and the reader's buffer.
#
# Every run must give one reply line per request line, nothing on standard
# error, and exit status 0.
set -euo pipefail

if [ "${1:-}" = lines ] || [ "${1:-}" = long ]; then
  mode="$1"
  make_corpus="$2"
  program="$3"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # Runs PROGRAM on standard input; counts its replies, measures it.
  run() {
    set +e
    /usr/bin/time -v -o "$work/time" "$program" 2>"$work/err" | wc -lc >"$work/count"
    status=${PIPESTATUS[0]}
    set -e
    read -r replies reply_bytes <"$work/count"
    peak=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/time")
    cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$work/time")
    wall=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  }
  failures=()
  if [ "$mode" = lines ]; then
    count="$4"
    run < <("$make_corpus" hostile "$count")
    echo "$program: $count request lines, $replies reply lines ($reply_bytes bytes);" \
      "peak RSS $peak KiB, CPU $cpu s, wall $wall"
    [ "$replies" -eq "$count" ] || failures+=("not one reply per request line")
  else
    mib="$4"
    prefix="$5"
    suffix="${6:-}"
    total=$((mib * 1024 * 1024))
    filler=$((total - ${#prefix} - ${#suffix}))
    run < <(
      printf '%s' "$prefix"
      head -c "$filler" /dev/zero | tr '\0' a
      printf '%s\nhttp://www.example.org/next\n' "$suffix"
    )
    echo "$program: one line of $total bytes and one short line, $replies reply lines" \
      "($reply_bytes bytes); peak RSS $peak KiB = $(awk "BEGIN {printf \"%.2f\", $peak * 1024 / $total}") x the line"
    [ "$replies" -eq 2 ] || failures+=("not one reply per request line")
    # Answered whole: every filler byte of the line is back in the reply.
    [ "$reply_bytes" -gt "$filler" ] || failures+=("the long line's reply is cut")
    # (Not under AddressSanitizer, whose shadow memory and quarantine of
    # freed blocks count in the resident size: SOAK_NO_PEAK_BOUND=1.)
    if [ -z "${SOAK_NO_PEAK_BOUND:-}" ] && [ "$peak" -gt $((4 * total / 1024 + 16384)) ]; then
      failures+=("peak RSS above 4 x the line + 16 MiB")
    fi
  fi
  [ ! -s "$work/err" ] || failures+=("$(wc -c <"$work/err") bytes on standard error")
  [ "$status" -eq 0 ] || failures+=("exit status $status")
  if [ "${#failures[@]}" -gt 0 ]; then
    printf 'FAIL: %s\n' "${failures[@]}"
    exit 1
  fi
  echo OK
  exit 0
fi

cd "$(dirname "$0")/.."
build="${1:-build}"
lines="${SOAK_LINES:-10000000}"
mib="${SOAK_MIB:-100}"
cmake -S . -B "$build" -G Ninja >/dev/null
programs=(vandrel brenvik vandrel-storeid brenvik-rewrite)
cmake --build "$build" --target "${programs[@]}" make_corpus -j 2 >/dev/null
soak=(bash testing/soak.sh)
corpus="$build/bin/make_corpus"

status=0
for program in "${programs[@]}"; do
  echo "== $program: $((lines / 10)), then $lines generated request lines"
  "${soak[@]}" lines "$corpus" "$build/bin/$program" "$((lines / 10))" || status=1
  "${soak[@]}" lines "$corpus" "$build/bin/$program" "$lines" || status=1
done

echo "== vandrel: one line of $mib MiB, a YouTube video URL (its id becomes the store key)"
"${soak[@]}" long "$corpus" "$build/bin/vandrel" "$mib" \
  "http://r4---sn-abc.googlevideo.com/videoplayback?id=" "&itag=22" || status=1
echo "== vandrel: one line of $mib MiB that no rule serves"
"${soak[@]}" long "$corpus" "$build/bin/vandrel" "$mib" "http://www.example.org/" || status=1
echo "== brenvik: one line of $mib MiB, a search (answered with its suffix)"
"${soak[@]}" long "$corpus" "$build/bin/brenvik" "$mib" "http://www.google.com/search?q=" || status=1
exit "$status"
