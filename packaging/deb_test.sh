#!/usr/bin/env bash
# Builds the Debian package with cpack, unpacks it with dpkg -x into a
# scratch root (no installation, no root needed) and checks it as an
# administrator would meet it: the control fields, the exact file list, and
# every installed program run from there (version switch, one request line,
# the examples of its manual page), the copyright file's licence, and the
# removal script postrm on fake configuration trees.
#   deb_test.sh BUILD-DIR WORK-DIR PACKAGE PROGRAM...
# The helpers are in /usr/lib/squid, the administrators' tools
# (vandrel-report) in /usr/bin.
# Exit status: 0 good, 1 a check failed, 77 cpack, dpkg-deb, dpkg-shlibdeps
# or file is missing (CI installs them: .ci/packages).
set -euo pipefail
build="$(cd "$1" && pwd)"
work="$2"
package="$3"
shift 3
programs=("$@")
here="$(cd "$(dirname "$0")" && pwd)"
tools=(vandrel-report)
is_tool() { [[ " ${tools[*]} " == *" $1 "* ]]; }
# The folder of a program in the package.
dir_of() { if is_tool "$1"; then echo usr/bin; else echo usr/lib/squid; fi; }

for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (Debian packages: cmake, dpkg-dev, file)"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=("$work"/out/*.deb)
if [[ "${#debs[@]}" -ne 1 || ! -f "${debs[0]}" ]]; then
  echo "FAIL: cpack made ${#debs[@]} .deb files: ${debs[*]}"
  exit 1
fi
deb="${debs[0]}"
echo "== $(basename "$deb")"

# Control fields.
info="$(dpkg-deb --info "$deb")"
field() { dpkg-deb --field "$deb" "$1"; }
echo "$info" | sed -n '/Package:/,$p'
[[ "$(field Package)" == "$package" ]] || fail "Package is $(field Package)"
[[ "$(field Section)" == "web" ]] || fail "Section is $(field Section)"
[[ "$(field Priority)" == "optional" ]] || fail "Priority is $(field Priority)"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] || fail "Architecture is $(field Architecture)"
[[ -n "$(field Maintainer)" ]] || fail "no Maintainer"
[[ -n "$(field Description)" ]] || fail "no Description"
# Computed by dpkg-shlibdeps from the programs: the C and C++ libraries.
depends="$(field Depends)"
[[ "$depends" == *"libc6 (>="* ]] || fail "Depends lacks a versioned libc6: $depends"
[[ "$depends" == *"libstdc++6 (>="* ]] || fail "Depends lacks a versioned libstdc++6: $depends"

# The file list, exactly.
root="$work/root"
dpkg-deb -x "$deb" "$root"
expected=()
for program in "${programs[@]}"; do
  expected+=("./$(dir_of "$program")/$program" "./usr/share/man/man8/$program.8.gz")
done
doc="./usr/share/doc/$package"
expected+=("$doc/copyright" "$doc/changelog.Debian.gz" "$doc/examples/README"
           "$doc/examples/squid-2.7-lusca.conf" "$doc/examples/cachehelpers-log.conf"
           "$doc/examples/cachehelpers-https.conf")
[[ " ${programs[*]} " == *" vandrel-storeid "* ]] &&
  expected+=("$doc/examples/vandrel-storeid.conf" "$doc/examples/vandrel-storeid.rules"
             "$doc/examples/vandrel-fleet-parents.sh")
[[ " ${programs[*]} " == *" brenvik-rewrite "* ]] && expected+=("$doc/examples/brenvik-rewrite.conf")
actual_list="$(cd "$root" && find . ! -type d | LC_ALL=C sort)"
expected_list="$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)"
echo "== files"
echo "$actual_list"
if [[ "$actual_list" != "$expected_list" ]]; then
  fail "file list differs (< expected, > in the package):"
  diff <(echo "$expected_list") <(echo "$actual_list") || true
fi
# The Debian changelog's latest entry is this version.
changelog_head="$(zcat "$root/usr/share/doc/$package/changelog.Debian.gz" | head -1)"
[[ "$changelog_head" == "$package ($(field Version)) "* ]] ||
  fail "changelog.Debian.gz begins '$changelog_head', not version $(field Version)"
# The copyright file (machine-readable) grants the MIT licence of LICENSE,
# word for word.
copyright="$root/usr/share/doc/$package/copyright"
grep -qx 'License: MIT' "$copyright" || fail "copyright does not say License: MIT"
# (The stand-alone License paragraph: its continuation lines, unfolded.)
licence_text="$(awk 'p && /^ / { print; next } { p = 0 } prev == "" && /^License: MIT$/ { p = 1 }
  { prev = $0 }' "$copyright" | sed -e 's/^ //' -e 's/^\.$//')"
[[ "$licence_text" == "$(sed -n '/^Permission is hereby granted/,$p' "$here/../LICENSE")" ]] ||
  fail "the licence text of copyright differs from LICENSE"
# Owned by root, as dpkg will install them.
if dpkg-deb --contents "$deb" | awk '{print $2}' | grep -v '^root/root$' | grep -q .; then
  fail "files not owned by root/root"
fi

# The programs, run from the scratch root.
lib="$root/usr/lib/squid"
for program in "${programs[@]}"; do
  path="$root/$(dir_of "$program")/$program"
  [[ -x "$path" ]] || { fail "$program is not executable"; continue; }
  file "$path" | grep -q 'ELF.*stripped' && ! file "$path" | grep -q 'not stripped' ||
    fail "$program is not a stripped ELF program: $(file -b "$path")"
done

# The version switch must print something beginning with `first_line`, and
# one request line, as Squid writes it, must get `reply`.
check_program() {
  local program="$1" switch="$2" first_line="$3" request="$4" reply="$5"
  [[ -x "$lib/$program" ]] || return 0
  local version
  version="$("$lib/$program" "$switch" </dev/null)" || fail "$program $switch exits with $?"
  [[ -n "$version" && "$version" == "$first_line"* ]] || fail "$program $switch: $(head -1 <<<"$version")"
  local answer
  answer="$(printf '%s\n' "$request" | "$lib/$program")" || fail "$program exits with $?"
  if [[ "$answer" == "$reply" ]]; then
    echo "ok: $program $switch; $request -> $answer"
  else
    fail "$program: '$request' -> '$answer', not '$reply'"
  fi
}
thumb="http://i1.ytimg.com/vi/7f3a/hqdefault.jpg"
thumb_key="http://youtube.thumbnail.vandrel/vi/7f3a/hqdefault.jpg"
search="http://www.google.com/search?q=cats"
echo "== programs"
check_program vandrel -v "vandrel v.5" "$thumb 10.0.0.7/- - GET" "$thumb_key"
check_program brenvik -v "Brenvik v1" "$search 10.0.0.7/- - GET" "$search&safe=strict"
# The current-Squid programs name themselves and the package version first.
upstream_version="$(field Version)"
upstream_version="${upstream_version%-*}"
check_program vandrel-storeid --version "vandrel-storeid (cachehelpers $upstream_version): banner host " \
  "7 $thumb 10.0.0.7/- - GET" "7 OK store-id=\"$thumb_key\" rule_=youtube_thumbnail"
check_program brenvik-rewrite --version "brenvik-rewrite (cachehelpers $upstream_version): edufilter token " \
  "7 $search 10.0.0.7/- - GET" \
  "7 OK rewrite-url=\"$search&safe=strict\" rule_=google_safe"

# The programs for current Squid: --help, and an unknown option, as their
# pages say: from a terminal (script gives one) refused with one line on
# standard error and status 2; started as the proxy starts them (standard
# input a pipe) answered in emergency mode.
for program in vandrel-storeid brenvik-rewrite; do
  [[ -x "$lib/$program" ]] || continue
  "$lib/$program" --help </dev/null | grep -q . || fail "$program --help prints nothing"
  status=0
  err="$(script -qec "'$lib/$program' --no-such-option 2>&1 >/dev/null" /dev/null </dev/null)" ||
    status=$?
  err=${err//$'\r'/}
  [[ "$status" -eq 2 && "$(wc -l <<<"$err")" -eq 1 ]] ||
    fail "$program --no-such-option from a terminal: status $status, message '$err'"
  reply="$(echo "7 $search" | "$lib/$program" --no-such-option 2>/dev/null)"
  [[ "$reply" == "7 "*" rule_=emergency"* ]] ||
    fail "$program --no-such-option under the proxy: '$reply' (want emergency mode)"
done

# The maintainer script postrm: on removal, a warning (on standard error,
# status 0) for each line of Squid's configuration that still names one of
# the programs or snippets; silent otherwise, never failing, never writing.
# It is run on fake configuration trees through DPKG_ROOT, as dpkg would
# run it for another root.
echo "== postrm"
control="$work/control"
dpkg-deb --control "$deb" "$control"
postrm="$control/postrm"
if [[ ! -f "$postrm" ]]; then
  fail "the package has no postrm"
else
  [[ "$(stat -c %a "$postrm")" == 755 ]] || fail "postrm has mode $(stat -c %a "$postrm")"
  [[ "$(head -1 "$postrm")" == "#!/bin/sh" ]] || fail "postrm begins $(head -1 "$postrm")"
  # POSIX sh: dash, Debian's /bin/sh, and bash in its POSIX mode.
  dash -n "$postrm" || fail "postrm: dash -n"
  fake="$work/fake-root"
  examples="$root/usr/share/doc/$package/examples"
  # run_postrm NAME ARG... : runs it with dash on $fake; output in $work/postrm.NAME.*
  run_postrm() {
    local name="$1" status=0
    shift
    DPKG_ROOT="$fake" dash "$postrm" "$@" >"$work/postrm.$name.out" 2>"$work/postrm.$name.err" ||
      status=$?
    [[ "$status" -eq 0 ]] || fail "postrm $* ($name): status $status"
    [[ ! -s "$work/postrm.$name.out" ]] || fail "postrm $* ($name) wrote on standard output"
  }
  quiet() {  # name: nothing on standard error
    [[ ! -s "$work/postrm.$1.err" ]] || fail "postrm ($1) warns: $(cat "$work/postrm.$1.err")"
  }
  # No /etc/squid at all; /etc/squid a plain file.
  rm -rf "$fake"
  mkdir -p "$fake/etc"
  run_postrm no-squid remove
  quiet no-squid
  touch "$fake/etc/squid"
  run_postrm squid-is-a-file remove
  quiet squid-is-a-file
  # A configuration without any of the programs.
  rm -rf "$fake"
  mkdir -p "$fake/etc/squid/conf.d"
  printf '%s
' 'http_port 3128' 'include /etc/squid/conf.d/*.conf' \
    '#url_rewrite_program /usr/lib/squid/brenvik-rewrite' >"$fake/etc/squid/squid.conf"
  printf '%s
' 'url_rewrite_program /usr/lib/squid/brenvik-rewrite-local' \
    '# store_id_program /usr/lib/squid/vandrel-storeid' >"$fake/etc/squid/conf.d/other.conf"
  run_postrm clean remove
  quiet clean
  # The snippets copied as the README says, an include of one in place, and
  # a binary file and a folder with a blank in its name.
  cp "$examples/vandrel-storeid.conf" "$examples/brenvik-rewrite.conf" "$fake/etc/squid/conf.d/"
  mkdir -p "$fake/etc/squid/old files"
  printf 'include %s/squid-2.7-lusca.conf\n' "/usr/share/doc/$package/examples" \
    >"$fake/etc/squid/old files/legacy.conf"
  printf 'store_id_program /usr/lib/squid/vandrel-storeid\0\n' >"$fake/etc/squid/cache.bin"
  before="$(cd "$fake" && find . -printf '%p %s %T@ %m\n' | sort)"
  run_postrm snippets remove
  err="$(cat "$work/postrm.snippets.err")"
  for expect in "WARNING" \
      "etc/squid/conf.d/vandrel-storeid.conf:$(grep -n '^store_id_program' "$examples/vandrel-storeid.conf" | cut -d: -f1):store_id_program /usr/lib/squid/vandrel-storeid" \
      "etc/squid/conf.d/brenvik-rewrite.conf:$(grep -n '^url_rewrite_program' "$examples/brenvik-rewrite.conf" | cut -d: -f1):url_rewrite_program /usr/lib/squid/brenvik-rewrite" \
      "etc/squid/old files/legacy.conf:1:include /usr/share/doc/$package/examples/squid-2.7-lusca.conf" \
      "squid -k parse 2>&1 | grep -E 'FATAL|ERROR'"; do
    [[ "$err" == *"$expect"* ]] || fail "postrm's warning lacks '$expect': $err"
  done
  for unexpected in other.conf squid.conf cache.bin; do
    [[ "$err" != *"$unexpected"* ]] || fail "postrm's warning names $unexpected: $err"
  done
  [[ "$(cd "$fake" && find . -printf '%p %s %T@ %m\n' | sort)" == "$before" ]] ||
    fail "postrm changed the configuration tree"
  echo "$err"
  # Upgrades and purges say nothing; a closed standard error does not fail it.
  for arg in upgrade purge failed-upgrade abort-install; do
    run_postrm "$arg" "$arg" 1.0.0-1
    quiet "$arg"
  done
  status=0
  DPKG_ROOT="$fake" dash "$postrm" remove 2>&- >/dev/null || status=$?
  [[ "$status" -eq 0 ]] || fail "postrm remove with standard error closed: status $status"
  rm -rf "$fake"
fi

# The example rule file passes the installed program's check.
if [[ -x "$lib/vandrel-storeid" ]]; then
  rules="$root/usr/share/doc/$package/examples/vandrel-storeid.rules"
  report="$("$lib/vandrel-storeid" --check --rules "$rules" </dev/null)" ||
    fail "vandrel-storeid --check --rules examples/vandrel-storeid.rules exits with $?"
  [[ "$report" == *" rules from $rules" ]] || fail "vandrel-storeid --check: '$report'"
fi

# vandrel-report: its version, and a one-record log on standard input.
report="$root/usr/bin/vandrel-report"
if [[ -x "$report" ]]; then
  "$report" --version </dev/null | grep -q '^vandrel-report (cachehelpers ' || fail "vandrel-report --version"
  out="$(printf '%s\n' "1700000001.000 120 10.0.0.1 TCP_MISS/200 5000 GET $thumb - HIER_DIRECT/192.0.2.1 image/jpeg" |
    "$report" - 2>&1)" || fail "vandrel-report - exits with $?"
  grep -q '^  requests  *1 ' <<<"$out" && echo "ok: vandrel-report reads a log" ||
    fail "vandrel-report -: $(head -5 <<<"$out")"
fi

# The installed pages render cleanly and their examples hold for the
# installed programs.
echo "== manual pages"
for program in "${programs[@]}"; do
  page="$root/usr/share/man/man8/$program.8.gz"
  [[ -f "$page" ]] || continue
  zcat "$page" >"$work/$program.8"
  # (77: the page tools are missing, which the page tests report.)
  status=0
  "$here/lint_man_page.sh" "$work/$program.8" || status=$?
  [[ "$status" -eq 0 || "$status" -eq 77 ]] || fail "$program.8 has warnings"
  status=0
  "$here/check_man_examples.sh" "$page" "$root/$(dir_of "$program")" "/$(dir_of "$program")" || status=$?
  [[ "$status" -eq 0 || "$status" -eq 77 ]] || fail "$program.8 examples"
done

if [[ "$failures" -ne 0 ]]; then
  echo "$failures checks failed"
  exit 1
fi
echo "the package is good: $(basename "$deb")"
