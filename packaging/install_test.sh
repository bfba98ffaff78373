#!/usr/bin/env bash
# cmake --install with a prefix of its own, DESTDIR and --strip: every file
# lands under DESTDIR/PREFIX, the programs are stripped (as in the package),
# and the pages and snippets name the programs where that prefix puts them.
#   install_test.sh BUILD-DIR WORK-DIR PROGRAM...
# The helpers go to lib/squid, the administrators' tools (vandrel-report)
# to bin.
set -euo pipefail
build="$1"
work="$2"
shift 2
prefix=/opt/helpers-install-test
rm -rf "$work"
mkdir -p "$work"
DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
outside="$(cd "$work/root" && find . ! -type d ! -path ".$prefix/*")"
[[ -z "$outside" ]] || fail "installed outside DESTDIR/PREFIX: $outside"
tools=(vandrel-report)
for program in "$@"; do
  dir=lib/squid
  [[ " ${tools[*]} " == *" $program "* ]] && dir=bin
  [[ -x "$work/root$prefix/$dir/$program" ]] || fail "no $dir/$program"
  if command -v file >/dev/null; then
    description="$(file -b "$work/root$prefix/$dir/$program")"
    [[ "$description" == *ELF*stripped* && "$description" != *"not stripped"* ]] ||
      fail "$dir/$program is not stripped: $description"
  fi
  page="$work/root$prefix/share/man/man8/$program.8"
  [[ -f "$page.gz" ]] && page_text="$(zcat "$page.gz")" || page_text="$(cat "$page" 2>/dev/null || true)"
  grep -q "^\.B $prefix/$dir/${program//-/\\\\-}\$" <<<"$page_text" ||
    fail "$program.8 does not show $prefix/$dir/$program in its synopsis"
done
grep -q "^storeurl_rewrite_program $prefix/lib/squid/vandrel\$" \
  "$work/root$prefix/share/doc/cachehelpers/examples/squid-2.7-lusca.conf" ||
  fail "the Squid 2.7 snippet does not name $prefix/lib/squid/vandrel"
if [[ "$failures" -ne 0 ]]; then
  find "$work/root" ! -type d
  exit 1
fi
echo "installed under DESTDIR$prefix: $(cd "$work/root" && find . ! -type d | wc -l) files"
