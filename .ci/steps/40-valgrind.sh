#!/usr/bin/env bash
# Valgrind memcheck on short runs of vandrel, brenvik, vandrel-storeid and
# brenvik-rewrite: no
# invalid access, no leak, no uninitialised value. Each run must also exit 0,
# write nothing on standard error and answer exactly as the same program
# without valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${VALGRIND_BUILD_DIR:-build}"
cmake --preset ci -B "$build" >/dev/null
programs=(vandrel brenvik vandrel-storeid brenvik-rewrite)
cmake --build "$build" --target "${programs[@]}" make_corpus -j 2 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Input: the samples, generated lines with hostile bytes, the protocol's edge
# cases, a long line (the reader's buffer grows and shrinks), and a stop at
# the scheme gate with lines behind it.
{
  cat samples/vandrel-requests.txt samples/brenvik-requests.txt
  "$build/bin/make_corpus" hostile 2000 7
  printf 'http://h\nhttp://\nhttp://h/x\tfield\r\nhttp://i.ytimg.com/vi/a\0b.jpg 1.2.3.4\n'
  printf 'https://www.google.com/search?q=x 10.0.0.1/- - GET\nftp://h/f\n'
  printf 'http://www.google.com/search?q='; head -c 300000 /dev/zero | tr '\0' 'a'; printf '\n'
  printf 'http://r4---sn-abc.googlevideo.com/videoplayback?id=7f3a&itag=22\n'
  printf 'gopher://h/\nhttp://never.read/\n'
} >"$work/input"

memcheck=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --error-exitcode=1)
status=0
check() {  # name program [args...] < input
  local name="$1"; shift
  local expected="$work/$name.expected"
  "$@" <"$work/stdin" >"$expected"
  if "${memcheck[@]}" --log-file="$work/$name.valgrind" "$@" <"$work/stdin" >"$work/$name.out" 2>"$work/$name.err" \
      && [ ! -s "$work/$name.err" ] && cmp -s "$expected" "$work/$name.out"; then
    echo "ok: $name ($(wc -l <"$work/$name.out") reply lines) $(grep -E 'ERROR SUMMARY' "$work/$name.valgrind" | sed 's/^==[0-9]*== //')"
  else
    status=1
    echo "FAILED: $name"
    cat "$work/$name.valgrind"
    head -c 2000 "$work/$name.err"
  fi
}
for program in "${programs[@]}"; do
  cp "$work/input" "$work/stdin"
  check "$program" "$build/bin/$program"
  : >"$work/stdin"
  check "$program-version" "$build/bin/$program" -v
  check "$program-empty-input" "$build/bin/$program"
done
# With an administrator's rule file (PCRE2 and its JIT) in front of the
# built-in rules. Under valgrind a request's matching runs many times
# slower, so the time bound of a request can leave a rule undecided where the
# same program decides it at full speed: that answer is then the safe one
# (ERR, or the built-in SafeSearch) and standard error says so. So here the
# answers must be as many, and standard error may hold those notes only.
check_bounded() {  # name program [args...] < input
  local name="$1"; shift
  local expected="$work/$name.expected"
  "$@" <"$work/stdin" >"$expected"
  if "${memcheck[@]}" --log-file="$work/$name.valgrind" "$@" <"$work/stdin" >"$work/$name.out" 2>"$work/$name.err" \
      && ! grep -qv "could not decide .*(the request's matching time is spent)" "$work/$name.err" \
      && [ "$(wc -l <"$expected")" = "$(wc -l <"$work/$name.out")" ]; then
    echo "ok: $name ($(wc -l <"$work/$name.out") reply lines, $(awk 'NR == FNR { a[FNR] = $0; next } a[FNR] != $0 { n++ } END { print n + 0 }' "$expected" "$work/$name.out") answers differ where time ran out) $(grep -E 'ERROR SUMMARY' "$work/$name.valgrind" | sed 's/^==[0-9]*== //')"
  else
    status=1
    echo "FAILED: $name"
    cat "$work/$name.valgrind"
    head -c 2000 "$work/$name.err"
  fi
}
cp "$work/input" "$work/stdin"
for program in vandrel-storeid brenvik-rewrite; do
  check_bounded "$program-rules" "$build/bin/$program" --rules rules/testdata/community.rules
done
exit "$status"
