#!/usr/bin/env bash
# Runs one helper program on a file of request lines, as the proxy would
# send them, and prints each request line with the reply it got beneath it.
#   scripts/show-replies.sh PROGRAM REQUEST-FILE
# PROGRAM is a path to vandrel, brenvik, vandrel-storeid or brenvik-rewrite
# (built or installed). The programs for current Squid are run with
# --explain, which also names the rule that decided; the legacy programs
# answer with the URL alone, and stop at the first line that is not an
# http://, https:// or ftp:// URL, as the proxy expects of them.
# Exit status: the program's (0), or 2 for a usage error.
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: ${0##*/} PROGRAM REQUEST-FILE" >&2
  exit 2
fi
program="$1"
requests="$2"
name="${program##*/}"
mapfile -t lines <"$requests"

status=0
case "$name" in
  vandrel-storeid* | brenvik-rewrite*)
    # --explain: URL<TAB>rule<TAB>reply, one line per request line.
    mapfile -t answers < <("$program" --explain <"$requests") || true
    wait $! || status=$?
    for i in "${!lines[@]}"; do
      echo "${lines[i]}"
      if [[ $i -lt ${#answers[@]} ]]; then
        IFS=$'\t' read -r _ rule reply <<<"${answers[i]}"
        if [[ "$rule" == - ]]; then
          echo "    -> $reply   (no rule)"
        elif [[ "$reply" == *ERR ]]; then
          echo "    -> $reply   (rule $rule, no change)"
        else
          echo "    -> $reply"
        fi
      else
        echo "    -> (no reply)"
      fi
    done
    ;;
  *)
    mapfile -t answers < <("$program" <"$requests") || true
    wait $! || status=$?
    for i in "${!lines[@]}"; do
      echo "${lines[i]}"
      if [[ $i -ge ${#answers[@]} ]]; then
        echo "    -> (no reply: $name has exited)"
        continue
      fi
      url="${lines[i]%% *}"
      if [[ "${answers[i]}" != "$url" ]]; then
        echo "    -> ${answers[i]}"
      elif [[ "$url" == http://* || "$url" == https://* || "$url" == ftp://* ]]; then
        echo "    -> ${answers[i]}   (unchanged)"
      else
        echo "    -> ${answers[i]}   (unchanged; $name exits here)"
      fi
    done
    ;;
esac
if [[ "$status" -ne 0 ]]; then
  echo "$name exited with status $status" >&2
fi
exit "$status"
