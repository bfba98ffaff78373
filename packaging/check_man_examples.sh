#!/usr/bin/env bash
# Runs the shell examples of a manual page and compares what the programs
# answer with what the page shows.
#   check_man_examples.sh PAGE PROGRAM-DIR INSTALLED-DIR
# The page is rendered as man shows it (groff -man -Tutf8). An example is a
# rendered line
#   $ echo 'LINE' | INSTALLED-DIR/PROGRAM [OPTION...]
#   $ printf '%s\n' 'LINE' 'LINE'... | INSTALLED-DIR/PROGRAM [OPTION...]
#   $ INSTALLED-DIR/PROGRAM [OPTION...]                  (no input)
# followed by the expected output, up to the next blank line or "$ " line.
# The program is run from PROGRAM-DIR. Output holding tabs (--explain) is
# compared with each run of blanks as one space, as the page lays tabs out
# as spaces. Exit status: 0 all examples agree, 1 one does not (or the page
# has none), 77 groff is missing.
set -euo pipefail
page="$1"
program_dir="$2"
installed_dir="${3%/}"

if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed"
  exit 77
fi

# -P-c: overstrike instead of escape sequences, then the overstrikes removed.
mapfile -t lines < <(
  if [[ "$page" == *.gz ]]; then zcat -- "$page"; else cat -- "$page"; fi |
    groff -man -Tutf8 -P-c 2>/dev/null | sed -e 's/.\x08//g' -e 's/^ *//' -e 's/ *$//')

squeeze() { tr -s ' \t' '  '; }

checked=0
failed=0
q="'"
producer_re="^((echo|printf ${q}%s\\\\n${q})( ${q}[^${q}]*${q})+) [|] (.*)\$"
for ((i = 0; i < ${#lines[@]}; i++)); do
  line="${lines[i]}"
  [[ "$line" == '$ '* ]] || continue
  command="${line#\$ }"
  producer=""
  if [[ "$command" =~ $producer_re ]]; then
    producer="${BASH_REMATCH[1]}"
    command="${BASH_REMATCH[4]}"
  fi
  read -r -a words <<<"$command"
  path="${words[0]}"
  if [[ "$path" != "$installed_dir"/* ]]; then
    continue  # not a helper command (squid -k parse, cp ...)
  fi
  program="$program_dir/${path##*/}"
  if [[ ! -x "$program" ]]; then
    echo "not built, not checked: $line"
    continue
  fi
  expected=()
  for ((j = i + 1; j < ${#lines[@]}; j++)); do
    [[ -n "${lines[j]}" && "${lines[j]}" != '$ '* ]] || break
    expected+=("${lines[j]}")
  done
  if [[ -n "$producer" ]]; then
    # The producer is an echo or printf of single-quoted literals (checked
    # above), so evaluating it runs nothing else.
    actual="$(eval "$producer" | "$program" "${words[@]:1}")"
  else
    actual="$("$program" "${words[@]:1}" </dev/null)"
  fi
  want="$(printf '%s\n' "${expected[@]}")"
  if [[ "$actual" == *$'\t'* ]]; then
    actual="$(squeeze <<<"$actual")"
    want="$(squeeze <<<"$want")"
  fi
  checked=$((checked + 1))
  if [[ "$actual" != "$want" ]]; then
    failed=$((failed + 1))
    echo "FAIL: $line"
    echo "  page shows:"
    printf '    %s\n' "${expected[@]}"
    echo "  program answers:"
    printf '%s\n' "$actual" | sed 's/^/    /'
  fi
done

echo "$page: $checked examples checked, $failed differ"
if [[ "$checked" -eq 0 ]]; then
  echo "FAIL: no example of a built program found"
  exit 1
fi
[[ "$failed" -eq 0 ]]
