#!/usr/bin/env bash
# End to end with Squid 2.7: vandrel (storeurl_rewrite_program) and brenvik
# (url_rewrite_program) behind Squid 2.7.STABLE9 built from its release
# tarball, configured with the shipped squid-2.7-lusca.conf as it is (only
# the folder of the programs changes), a local origin server and curl.
# Everything listens on 127.0.0.1, and Squid is kept offline: every request
# goes to the origin server, its "originserver" peer.
#
#   e2e/run_e2e_squid27.sh BIN_DIR SQUID_PREFIX SNIPPET [WHY_NO_SQUID]
#     BIN_DIR        holds vandrel, brenvik and e2e_origin
#     SQUID_PREFIX   the installed Squid 2.7 (SQUID_PREFIX/sbin/squid)
#     SNIPPET        the rendered squid-2.7-lusca.conf
#     WHY_NO_SQUID   when SQUID_PREFIX is empty: why no Squid 2.7 was built
#
# Checks: store keys (two thumbnail hosts, two video hosts of one video: a
# miss, then a hit, one origin request; another itag misses); SafeSearch
# (Google and Bing searches reach the origin with their parameters, another
# URL unchanged); bursts of CONNECTs, cache-manager and other non-HTTP
# requests, URLs of 2,048 and 4,096 bytes and URLs around the snippet's
# length limits, after which every helper runs and Squid answers; no search
# at the origin without its parameter; cache.log without the strings of
# $bad_strings.
#
# Exit status: 0 passed, 1 failed, 77 skipped (Squid 2.7 not built, curl
# missing; with CI=true or CACHEHELPERS_REQUIRE_E2E=1 that fails instead).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/e2e_lib.sh"

e2e_init helpers-e2e27 "${1:?usage: run_e2e_squid27.sh BIN_DIR SQUID_PREFIX SNIPPET [WHY_NO_SQUID]}" \
  "apt-get install -y make sharutils curl, and the Squid 2.7 tarball where CACHEHELPERS_SQUID27_TARBALL says, then reconfigure"
squid_prefix=${2:-}
snippet=${3:?}

squid="$squid_prefix/sbin/squid"
[[ -n "$squid_prefix" ]] || e2e_skip "no Squid 2.7 was built:${4:- no reason given}"
[[ -x "$squid" ]] || e2e_skip "Squid 2.7 is not built ($squid is missing)"
command -v curl >/dev/null || e2e_skip "curl is not installed"
[[ -r "$snippet" ]] || { echo "FAIL: $snippet is missing"; exit 1; }
# The folder in which the snippet expects the programs.
installed_dir=$(sed -nE 's|^storeurl_rewrite_program[[:space:]]+(.*)/vandrel$|\1|p' "$snippet")
[[ -n "$installed_dir" ]] || { echo "FAIL: no storeurl_rewrite_program line in $snippet"; exit 1; }
for program in vandrel brenvik e2e_origin; do
  [[ -x "$bin_dir/$program" ]] || { echo "FAIL: $bin_dir/$program is missing"; exit 1; }
done
echo "squid: $("$squid" -v | head -n 1)"

bad_strings=("exited" "crashing too rapidly" "FATAL" "assertion" "unexpected")

# As root, Squid runs as user proxy (cache_effective_user): the run folder
# and the program copies in it must be reachable by proxy.
mkdir -p "$run_dir/bin" "$run_dir/cache"
cp "$bin_dir/vandrel" "$bin_dir/brenvik" "$run_dir/bin/"
chmod 755 "$run_dir" "$run_dir/bin" "$run_dir/bin/"*
user_line=""
if [[ $(id -u) == 0 ]]; then
  id proxy >/dev/null 2>&1 || useradd --system --no-create-home proxy
  chown -R proxy "$run_dir"
  user_line="cache_effective_user proxy"
fi

e2e_start_origin

# squid.conf: the offline setting, then the snippet with only its program
# folder changed, then the site's own access rule (after the snippet's, as
# the snippet asks).
write_config() {
  local port=$1
  {
    cat <<EOF
http_port 127.0.0.1:$port
visible_hostname helpers-e2e27
# Squid 2.7 has no built-in "all".
acl all src 0.0.0.0/0.0.0.0
$user_line
cache_peer 127.0.0.1 parent $origin_port 0 no-query no-digest originserver name=origin
never_direct allow all
hosts_file /dev/null
dns_nameservers 127.0.0.1
icp_port 0
shutdown_lifetime 0 seconds
strip_query_terms off
cache_mem 8 MB
maximum_object_size_in_memory 64 KB
cache_dir ufs $run_dir/cache 20 4 4
cache_store_log none
pid_filename $run_dir/squid.pid
cache_log $run_dir/cache.log
logformat e2e %Ss/%Hs %rm %ru
access_log $run_dir/access.log e2e
coredump_dir $run_dir
EOF
    sed "s|$installed_dir/|$run_dir/bin/|" "$snippet"
    echo "http_access allow all"
  } >"$run_dir/squid.conf"
}

squid_pid=""
stop_squid() {
  e2e_stop_pid "$squid_pid"
  squid_pid=""
}

start_squid() {
  local port=$1
  write_config "$port"
  if ! "$squid" -z -f "$run_dir/squid.conf" >"$run_dir/squid-z.out" 2>&1; then
    echo "squid -z failed:"
    cat "$run_dir/squid-z.out"
    return 1
  fi
  rm -f "$run_dir/cache.log"
  "$squid" -N -D -f "$run_dir/squid.conf" >"$run_dir/squid.out" 2>&1 &
  squid_pid=$!
  e2e_on_exit_kill "$squid_pid"
  for _ in $(seq 1 300); do
    grep -q "Accepting proxy HTTP connections" "$run_dir/cache.log" 2>/dev/null && return 0
    kill -0 "$squid_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_squid
  grep -q "Address already in use" "$run_dir/cache.log" 2>/dev/null && return 2
  echo "squid did not start:"
  tail -n 30 "$run_dir/squid.out" "$run_dir/cache.log" 2>/dev/null
  return 1
}

if ! e2e_on_free_port start_squid; then
  echo "FAIL: Squid 2.7 did not start"
  exit 1
fi
echo "squid 2.7: 127.0.0.1:$port"

# The helper processes, by program: "NAME PID" lines, sorted.
helper_processes() {
  local status
  for status in /proc/[0-9]*/status; do
    awk -v parent="$squid_pid" '$1 == "Name:" { name = $2 } $1 == "PPid:" { ppid = $2 }
      END { if (ppid == parent && (name == "vandrel" || name == "brenvik")) print name, FILENAME }' \
      "$status" 2>/dev/null
  done | sed 's|/proc/||; s|/status||' | sort
}

# Decoded length, as url_regex counts: %XX (XX hex, not 00) is one byte.
decoded_length() {
  local decoded
  decoded=$(sed -E 's/%([0-9A-Fa-f][1-9A-Fa-f]|[1-9A-Fa-f]0)/#/g' <<<"$1")
  echo "${#decoded}"
}

# --- Store keys -----------------------------------------------------------
declare -A got
store_cases=(
  "thumb1 http://i1.ytimg.com/vi/e2ethumb/default.jpg"
  "thumb2 http://i2.ytimg.com/vi/e2ethumb/default.jpg"
  "video1 http://r4---sn-abc.googlevideo.com/videoplayback?id=e2evid&itag=22&range=0-999&sig=aaa"
  "video2 http://www.youtube.com/videoplayback?sparams=x&id=e2evid&itag=22&range=0-999&sig=bbb"
  "video3 http://r7---sn-xyz.googlevideo.com/videoplayback?id=e2evid&itag=18&range=0-999"
)
for row in "${store_cases[@]}"; do
  got[${row%% *}]=$(e2e_fetch "$port" "${row#* }")
  # let the first copy reach the store before the second request
  sleep 0.3
done
for pair in "thumb1 thumb2 /vi/e2ethumb/default.jpg" "video1 video2 id=e2evid&itag=22"; do
  read -r first second text <<<"$pair"
  echo "   X-Cache: $first [${got[$first]}] $second [${got[$second]}]"
  if [[ "${got[$first]}" == "200 MISS"* && "${got[$second]}" == "200 HIT"* ]]; then
    e2e_pass "$first, $second: a miss, then a hit"
  else
    e2e_fail "$first, $second: want a miss then a hit"
  fi
  count=$(e2e_origin_count "$text")
  if [[ "$count" == 1 ]]; then
    e2e_pass "$first, $second: one origin request"
  else
    e2e_fail "$first, $second: $count origin requests (want 1)"
  fi
done
if [[ "${got[video3]}" == "200 MISS"* ]]; then
  e2e_pass "another itag misses"
else
  e2e_fail "another itag: [${got[video3]}] (want a miss)"
fi

# --- SafeSearch -----------------------------------------------------------
e2e_fetch "$port" "http://www.google.com/search?q=e2ecats" >/dev/null
e2e_fetch "$port" "http://www.bing.com/search?q=e2edogs" >/dev/null
e2e_fetch "$port" "http://www.example.com/e2eplain?x=1" >/dev/null
for want in "GET /search?q=e2ecats&safe=strict host=www.google.com" \
            "GET /search?q=e2edogs&ADLT=STRICT&filt=all host=www.bing.com" \
            "GET /e2eplain?x=1 host=www.example.com"; do
  if grep -qxF -- "$want" "$run_dir/origin.log"; then
    e2e_pass "at the origin: $want"
  else
    e2e_fail "not at the origin: $want"
  fi
done

helpers_before=$(helper_processes)
echo "   helpers: $(tr '\n' ' ' <<<"$helpers_before")"

# --- Bursts ---------------------------------------------------------------
# Requests made in parallel, 20 at a time: "ARGS..." per line for curl.
burst() {
  local list=$1
  xargs -P 20 -L 1 -a "$list" \
    curl -s -o /dev/null --max-time 15 -x "http://127.0.0.1:$port" 2>/dev/null
}
bursts="$run_dir/bursts.txt"
: >"$bursts"
for i in $(seq 1 30); do
  echo "-p https://www.youtube.com:443/ https://www.google.com:443/e2econnect$i" >>"$bursts"
  echo "--request-target cache_object://127.0.0.1/info http://127.0.0.1/mgr$i" >>"$bursts"
done
for target in gopher://www.example.com/1e2e whois://www.example.com/e2e urn:e2e:1 \
              cache_object://www.youtube.com/menu; do
  for i in $(seq 1 5); do
    echo "--request-target $target http://127.0.0.1/other$i" >>"$bursts"
  done
done

# Searches and other URLs by length. Each search carries a token, so the
# origin log shows whether it arrived and with which parameter.
search_head="http://www.google.com/search?e2e=TOKEN&q="
long_cases="$run_dir/long-cases.txt"
: >"$long_cases"
# KIND TOKEN URL [HOST]: KIND search (filtered or refused), plain or store
# (served); with HOST the URL is sent as it is, for curl would rewrite it.
add_case() {
  echo "$1 $2 $3" >>"$long_cases"
  if [[ -n "${4:-}" ]]; then
    echo "--request-target \"$3\" http://$4/" >>"$bursts"
  else
    echo "$3" >>"$bursts"
  fi
}
n=0
# exactly 2,048 and 4,096 bytes: searches, a YouTube video, a plain URL
for length in 2048 4096 8000; do
  n=$((n + 1)); add_case search "L$n" "$(e2e_url_of_length "$length" "${search_head/TOKEN/L$n}" '%61')"
  n=$((n + 1)); add_case plain "L$n" "$(e2e_url_of_length "$length" "http://www.example.com/p?e2e=L$n&a=")"
  n=$((n + 1)); add_case store "L$n" "$(e2e_url_of_length "$length" "http://www.youtube.com/videoplayback?itag=5&e2e=L$n&id=")"
done
# around the limits, counted after decoding: 2,700 (brenvik) and 1,360
# (vandrel), in plain bytes and in %XX escapes (three times as long)
for decoded in 1359 1360 2699 2700; do
  for fill in b '%62'; do
    n=$((n + 1))
    head="${search_head/TOKEN/L$n}"
    url=$(e2e_url_of_length $((${#head} + (decoded - ${#head}) * ${#fill})) "$head" "$fill")
    add_case search "L$n" "$url"
    n=$((n + 1))
    head="http://r1---sn-e2e.googlevideo.com/videoplayback?itag=5&e2e=L$n&id="
    add_case store "L$n" "$(e2e_url_of_length $((${#head} + (decoded - ${#head}) * ${#fill})) "$head" "$fill")"
    n=$((n + 1))
    # the longest key: a user name with "?" puts the path into the offset
    # parameter's value as well, so the key holds the path twice
    head="http://porn?@a.xvideos.com/e2e=L$n&fs="
    url=$(e2e_url_of_length $((${#head} + (decoded - 5 - ${#head}) * ${#fill})) "$head" "$fill").flv?
    add_case store "L$n" "$url" a.xvideos.com
  done
done
# a user name with a space
n=$((n + 1)); add_case search "L$n" "http://.google.q= x@www.google.com/search?e2e=L$n&q=spaced" www.google.com

shuf --random-source=<(yes) "$bursts" -o "$bursts"
echo "   bursts: $(wc -l <"$bursts") requests, 20 at a time"
burst "$bursts"
# and the same again, to leave no doubt that the helpers keep running
burst "$bursts"

# Squid and every helper are still there, and Squid answers.
if kill -0 "$squid_pid" 2>/dev/null; then
  e2e_pass "Squid is running after the bursts"
else
  e2e_fail "Squid ended during the bursts"
fi
helpers_after=$(helper_processes)
if [[ "$helpers_after" == "$helpers_before" && -n "$helpers_after" ]]; then
  e2e_pass "the same helper processes run after the bursts"
else
  e2e_fail "helper processes changed: before [$(tr '\n' ' ' <<<"$helpers_before")] after [$(tr '\n' ' ' <<<"$helpers_after")]"
fi
after=$(e2e_fetch "$port" "http://www.google.com/search?q=e2eafter")
if [[ "$after" == 200* ]] && grep -qxF "GET /search?q=e2eafter&safe=strict host=www.google.com" "$run_dir/origin.log"; then
  e2e_pass "a search after the bursts is filtered"
else
  e2e_fail "a search after the bursts: [$after], or not filtered at the origin"
fi

# No search at the origin without its parameter; the plain URLs unchanged.
unfiltered=$(grep -E '[?&]q=' "$run_dir/origin.log" | grep -vE '&safe=strict host=|&ADLT=STRICT&filt=all host=')
if [[ -z "$unfiltered" ]]; then
  e2e_pass "no search reached the origin without its parameter"
else
  e2e_fail "searches at the origin without their parameter:"
  cut -c1-160 <<<"$unfiltered" | head -n 5
fi
while read -r kind token url; do
  at_origin=$(grep -cF "e2e=$token" "$run_dir/origin.log")
  decoded=$(decoded_length "$url")
  case $kind in
    search)
      # filtered (at the origin with the parameter) while brenvik can take
      # it, refused beyond the limit
      if ((decoded < 2700)) && [[ "$url" != *" "* ]]; then
        [[ $(grep -F "e2e=$token" "$run_dir/origin.log" | grep -c '&safe=strict host=') -ge 1 ]] ||
          e2e_fail "search $token (${#url} bytes, $decoded decoded) was not filtered"
      else
        ((at_origin == 0)) || e2e_fail "search $token (${#url} bytes, $decoded decoded) reached the origin"
      fi ;;
    plain | store)
      ((at_origin >= 1)) || e2e_fail "$kind URL $token (${#url} bytes) did not reach the origin" ;;
  esac
done <"$long_cases"
e2e_pass "long URLs: searches filtered or refused, the other URLs served"

# What a client gets for a search that brenvik cannot take.
refused=$(e2e_fetch "$port" "$(e2e_url_of_length 2800 "http://www.google.com/search?e2e=refused&q=")")
if [[ "$refused" == 403* ]] && grep -q "ERR_TOO_BIG" <(curl -s --max-time 10 -x "http://127.0.0.1:$port" \
    -D - -o /dev/null "$(e2e_url_of_length 2801 "http://www.google.com/search?e2e=refused&q=")"); then
  e2e_pass "a search over the limit gets 403 and Squid's ERR_TOO_BIG page"
else
  e2e_fail "a search over the limit: [$refused] (want 403, ERR_TOO_BIG)"
fi

cp "$run_dir/cache.log" "$run_dir/cache-before-stop.log"
stop_squid  # flushes access.log

e2e_check_cache_log "$run_dir/cache-before-stop.log"
echo "   origin requests: $(wc -l <"$run_dir/origin.log")"
e2e_finish
