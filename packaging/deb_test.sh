#!/usr/bin/env bash
# Builds the Debian package with cpack, unpacks it with dpkg -x into a
# scratch root (no installation, no root needed) and checks it as an
# administrator would meet it: the control fields, the exact file list, and
# every installed program run from there (version switch, one request line,
# the examples of its manual page).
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
           "$doc/examples/squid-2.7-lusca.conf")
[[ " ${programs[*]} " == *" vandrel-storeid "* ]] && expected+=("$doc/examples/vandrel-storeid.conf")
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
check_program vandrel-storeid --version "vandrel v.5" "7 $thumb 10.0.0.7/- - GET" \
  "7 OK store-id=\"$thumb_key\" rule_=youtube_thumbnail"
check_program brenvik-rewrite --version "Brenvik v1" "7 $search 10.0.0.7/- - GET" \
  "7 OK rewrite-url=\"$search&safe=strict\" rule_=google_safe"

# The programs for current Squid: --help, and an unknown option refused
# with one line on standard error and status 2, as their pages say.
for program in vandrel-storeid brenvik-rewrite; do
  [[ -x "$lib/$program" ]] || continue
  "$lib/$program" --help </dev/null | grep -q . || fail "$program --help prints nothing"
  status=0
  err="$("$lib/$program" --no-such-option </dev/null 2>&1 >/dev/null)" || status=$?
  [[ "$status" -eq 2 && "$(wc -l <<<"$err")" -eq 1 ]] ||
    fail "$program --no-such-option: status $status, message '$err'"
done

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
