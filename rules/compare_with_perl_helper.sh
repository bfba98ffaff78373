#!/usr/bin/env bash
# Runs Squid's own file-based store-ID helper (a Perl script, from Debian's
# squid package) and vandrel-storeid --no-builtin on the same rule file and
# the same URLs, and compares the store IDs: they must be the same bytes,
# and a URL that one answers ERR the other must answer ERR too.
#   compare_with_perl_helper.sh VANDREL-STOREID RULES URLS
# The URLs are sent without the extras that Squid appends (that helper
# matches the whole line, extras included) and hold no "%" escapes in what
# becomes the key (Squid URL-decodes that helper's unquoted keys). Exit
# status: 0 the same, 1 they differ, 77 perl or the helper is missing.
set -euo pipefail
program="$1"
rules="$2"
urls="$3"
helper=/usr/lib/squid/storeid_file_rewrite
if ! command -v perl >/dev/null || [[ ! -r "$helper" ]]; then
  echo "SKIP: perl or $helper is missing (Debian packages: perl, squid)"
  exit 77
fi

# That helper answers "OK store-id=KEY"; ours "OK store-id=\"KEY\" rule_=...",
# KEY with \ and " escaped. Both are brought to "OK KEY" or "ERR".
theirs="$(perl "$helper" "$rules" <"$urls" 2>/dev/null | sed -e 's/^OK store-id=/OK /')"
ours="$("$program" --no-builtin --rules "$rules" <"$urls" |
  sed -e 's/^OK store-id="\(.*\)" rule_=[^ ]*$/OK \1/' -e 's/\\\(.\)/\1/g')"

count="$(wc -l <"$urls")"
for answers in "$theirs" "$ours"; do
  if [[ "$(printf '%s\n' "$answers" | wc -l)" -ne "$count" ]]; then
    echo "FAIL: not one answer per URL ($count URLs):"
    printf '%s\n' "$answers"
    exit 1
  fi
done

status=0
paste -d '\n' "$urls" <(printf '%s\n' "$theirs") <(printf '%s\n' "$ours") | {
  n=0
  while IFS= read -r url && IFS= read -r a && IFS= read -r b; do
    n=$((n + 1))
    if [[ "$a" == "$b" ]]; then
      echo "same: $url -> $a"
    else
      echo "DIFFERENT: $url"
      echo "  Squid's helper: $a"
      echo "  vandrel-storeid: $b"
      status=1
    fi
  done
  echo "$n URLs compared"
  exit "$status"
}
