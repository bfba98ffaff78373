#!/usr/bin/env bash
# scripts/show-replies.sh, which demo.sh runs, with the built programs: every
# sample request line gets its reply beneath it, and a legacy program that
# stops at the scheme gate is shown stopping there.
#   show_replies_test.sh SOURCE-DIR PROGRAM-DIR WORK-DIR
set -euo pipefail
src="$1"
bin="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
show="$src/scripts/show-replies.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for program in vandrel brenvik vandrel-storeid brenvik-rewrite; do
  samples="$src/samples/$program-requests.txt"
  [[ -f "$samples" ]] || { fail "no $samples"; continue; }
  status=0
  "$show" "$bin/$program" "$samples" >"$work/$program.out" 2>"$work/$program.err" || status=$?
  [[ "$status" -eq 0 && ! -s "$work/$program.err" ]] ||
    fail "$program: status $status: $(cat "$work/$program.err")"
  # Request, reply, request, reply...: each sample line, then its reply.
  mapfile -t requests <"$samples"
  mapfile -t shown <"$work/$program.out"
  [[ "${#shown[@]}" -eq $((2 * ${#requests[@]})) ]] ||
    fail "$program: ${#shown[@]} lines shown for ${#requests[@]} requests"
  for i in "${!requests[@]}"; do
    [[ "${shown[2 * i]}" == "${requests[i]}" ]] || fail "$program: line $((2 * i + 1)) is ${shown[2 * i]}"
    reply="${shown[2 * i + 1]}"
    [[ "$reply" == "    -> "* && "$reply" != *"(no reply"* ]] || fail "$program: reply $i is $reply"
    # The current-Squid programs echo the request's channel-ID.
    if [[ "$program" == *-* ]]; then
      [[ "$reply" == "    -> ${requests[i]%% *} "* ]] || fail "$program: reply $i is $reply"
    fi
  done
  echo "ok: $program, ${#requests[@]} requests shown with their replies"
done

# What the samples show about SafeSearch's reach: a YouTube search without
# one of the listed words is not filtered; a watch page is.
grep -qxF '    -> 6 ERR   (no rule)' "$work/brenvik-rewrite.out" ||
  fail "brenvik-rewrite: the plain YouTube search is not shown unfiltered"
grep -qF 'watch?v=7f3a&safe=active" rule_=youtube_safe' "$work/brenvik-rewrite.out" ||
  fail "brenvik-rewrite: the watch page is not shown filtered"
grep -qxF '    -> 9 OK rewrite-url="forcesafesearch.google.com:443" rule_=google_tunnel' "$work/brenvik-rewrite.out" ||
  fail "brenvik-rewrite: the Google tunnel is not shown sent to its SafeSearch address"
grep -qxF '    -> 11 ERR   (no rule)' "$work/brenvik-rewrite.out" ||
  fail "brenvik-rewrite: another Google host's tunnel is not shown unchanged"

# A legacy program stops at the first line that is not a URL it passes on.
printf '%s\n' 'http://www.google.com/search?q=a 10.0.0.7/- - GET' \
  'www.google.com:443 10.0.0.7/- - CONNECT' 'http://www.bing.com/search?q=a 10.0.0.7/- - GET' \
  >"$work/gate.txt"
expected='http://www.google.com/search?q=a 10.0.0.7/- - GET
    -> http://www.google.com/search?q=a&safe=strict
www.google.com:443 10.0.0.7/- - CONNECT
    -> www.google.com:443   (unchanged; brenvik exits here)
http://www.bing.com/search?q=a 10.0.0.7/- - GET
    -> (no reply: brenvik has exited)'
got="$("$show" "$bin/brenvik" "$work/gate.txt")" || fail "brenvik at the gate: status $?"
[[ "$got" == "$expected" ]] || fail "brenvik at the gate shows:
$got"

if [[ "$failures" -ne 0 ]]; then
  echo "$failures checks failed"
  exit 1
fi
echo "show-replies.sh shows every request with its reply"
