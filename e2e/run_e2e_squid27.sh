#!/usr/bin/env bash
# End to end with Squid 2.7 or Lusca: vandrel (storeurl_rewrite_program)
# and brenvik (url_rewrite_program) behind Squid 2.7.STABLE9 or Lusca
# LUSCA_HEAD-r14809 built from its release tarball, configured with the
# shipped squid-2.7-lusca.conf as it is (only the folder of the programs
# changes), a local origin server and curl. Everything listens on
# 127.0.0.1, and the proxy is kept offline: every request goes to the
# origin server, its "originserver" peer.
#
#   e2e/run_e2e_squid27.sh [--proxy squid27|lusca] BIN_DIR SQUID_PREFIX SNIPPET [WHY_NO_SQUID]
#     squid27|lusca  the proxy (Squid 2.7 by default); Lusca has no ufs
#                    store, its cache is aufs, and it takes URLs of up to
#                    4,095 bytes (Squid 2.7: 8,191)
#     BIN_DIR        holds vandrel, brenvik and e2e_origin
#     SQUID_PREFIX   the installed proxy (SQUID_PREFIX/sbin/squid)
#     SNIPPET        the rendered squid-2.7-lusca.conf
#     WHY_NO_SQUID   when SQUID_PREFIX is empty: why no proxy was built
#
# Twice, with the snippet pasted where an administrator may put it: above
# the site's http_access lines, as its header asks, and below them, as
# when it is appended to squid.conf. The site's lines are those of the
# proxy's own squid.conf: allow localhost, deny all.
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
# Exit status: 0 passed, 1 failed, 77 skipped (the proxy not built, curl
# missing; with CI=true or CACHEHELPERS_REQUIRE_E2E=1 that fails instead).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/e2e_lib.sh"

usage="usage: run_e2e_squid27.sh [--proxy squid27|lusca] BIN_DIR SQUID_PREFIX SNIPPET [WHY_NO_SQUID]"
proxy=squid27
if [[ "${1:-}" == --proxy ]]; then
  proxy=${2:-}
  shift 2
fi
case $proxy in
  # url_limit: the longest URL the proxy takes (MAX_URL - 1); a longer one
  # is refused before any helper sees it.
  squid27) proxy_name="Squid 2.7" store_type=ufs url_limit=8191 tarball_var=CACHEHELPERS_SQUID27_TARBALL ;;
  lusca) proxy_name=Lusca store_type=aufs url_limit=4095 tarball_var=CACHEHELPERS_LUSCA_TARBALL ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
e2e_init "helpers-e2e-$proxy" "${1:?$usage}" \
  "apt-get install -y make sharutils curl, and the $proxy_name tarball where $tarball_var says, then reconfigure"
squid_prefix=${2:-}
snippet=${3:?}

squid="$squid_prefix/sbin/squid"
[[ -n "$squid_prefix" ]] || e2e_skip "no $proxy_name was built:${4:- no reason given}"
[[ -x "$squid" ]] || e2e_skip "$proxy_name is not built ($squid is missing)"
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
mkdir -p "$run_dir/bin" "$run_dir/cache-above" "$run_dir/cache-below"
cp "$bin_dir/vandrel" "$bin_dir/brenvik" "$run_dir/bin/"
chmod 755 "$run_dir" "$run_dir/bin" "$run_dir/bin/"*
user_line=""
if [[ $(id -u) == 0 ]]; then
  id proxy >/dev/null 2>&1 || useradd --system --no-create-home proxy
  chown -R proxy "$run_dir"
  user_line="cache_effective_user proxy"
fi

e2e_start_origin

# squid.conf for placement $1 (above or below): the offline settings, and
# the snippet, with only its program folder changed, above or below the
# site's own access lines (those of the proxy's squid.conf).
write_config() {
  local placement=$1 port=$2 site_access
  site_access="acl localhost src 127.0.0.1/255.255.255.255
http_access allow localhost
http_access deny all"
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
cache_dir $store_type $run_dir/cache-$placement 20 4 4
cache_store_log none
pid_filename $run_dir/squid.pid
cache_log $run_dir/$placement-cache.log
logformat e2e %Ss/%Hs %rm %ru
access_log $run_dir/$placement-access.log e2e
coredump_dir $run_dir
EOF
    [[ $placement == below ]] && echo "$site_access"
    sed "s|$installed_dir/|$run_dir/bin/|" "$snippet"
    [[ $placement == above ]] && echo "$site_access"
  } >"$run_dir/$placement.conf"
}

squid_pid=""
stop_squid() {
  e2e_stop_pid "$squid_pid"
  squid_pid=""
}

# start_squid PLACEMENT PORT
start_squid() {
  local placement=$1 port=$2 log="$run_dir/$1-cache.log"
  write_config "$placement" "$port"
  if ! "$squid" -z -f "$run_dir/$placement.conf" >"$run_dir/squid-z.out" 2>&1; then
    echo "squid -z failed:"
    cat "$run_dir/squid-z.out"
    return 1
  fi
  rm -f "$log"
  "$squid" -N -D -f "$run_dir/$placement.conf" >"$run_dir/$placement-squid.out" 2>&1 &
  squid_pid=$!
  e2e_on_exit_kill "$squid_pid"
  for _ in $(seq 1 300); do
    grep -q "Accepting proxy HTTP connections" "$log" 2>/dev/null && return 0
    kill -0 "$squid_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_squid
  grep -q "Address already in use" "$log" 2>/dev/null && return 2
  echo "squid did not start:"
  tail -n 30 "$run_dir/$placement-squid.out" "$log" 2>/dev/null
  return 1
}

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

# The origin's log lines since the current placement's run began.
origin_lines() {
  tail -n "+$((origin_mark + 1))" "$run_dir/origin.log"
}

# What brenvik adds to a Google search ("&safe=strict"). The snippet's
# guard (http_access2, after the helpers) counts the URL as filtered: a
# search is refused when its filtered URL would reach the limit.
google_filter_length=12
# The snippet's length limits (decoded bytes): brenvik's, vandrel's.
length_acl() {
  sed -nE "s/^acl $1 url_regex \^\.\{([0-9]+)\}\$/\1/p" "$snippet"
}
brenvik_limit=$(length_acl helpers_long_url)
vandrel_limit=$(length_acl store_rewrite_long_url)
[[ -n "$brenvik_limit" && -n "$vandrel_limit" ]] ||
  { echo "FAIL: no helpers_long_url or store_rewrite_long_url length acl in $snippet"; exit 1; }

# run_placement above|below: every check, with the snippet pasted there.
run_placement() {
  local placement=$1 p="$1: " cache_log="$run_dir/$1-cache.log"
  echo "== $proxy_name, the snippet pasted $placement the site's http_access lines (at $SECONDS s)"
  if ! e2e_on_free_port start_squid "$placement"; then
    e2e_fail "${p}$proxy_name did not start"
    return
  fi
  origin_mark=$(wc -l <"$run_dir/origin.log")
  echo "$proxy: 127.0.0.1:$port"

  # --- Store keys ---------------------------------------------------------
  local -A got
  local store_cases=(
    "thumb1 http://i1.ytimg.com/vi/e2ethumb/default.jpg"
    "thumb2 http://i2.ytimg.com/vi/e2ethumb/default.jpg"
    "video1 http://r4---sn-abc.googlevideo.com/videoplayback?id=e2evid&itag=22&range=0-999&sig=aaa"
    "video2 http://www.youtube.com/videoplayback?sparams=x&id=e2evid&itag=22&range=0-999&sig=bbb"
    "video3 http://r7---sn-xyz.googlevideo.com/videoplayback?id=e2evid&itag=18&range=0-999"
  )
  local row pair first second text count
  for row in "${store_cases[@]}"; do
    got[${row%% *}]=$(e2e_fetch "$port" "${row#* }")
    # let the first copy reach the store before the second request
    sleep 0.3
  done
  for pair in "thumb1 thumb2 /vi/e2ethumb/default.jpg" "video1 video2 id=e2evid&itag=22"; do
    read -r first second text <<<"$pair"
    echo "   X-Cache: $first [${got[$first]}] $second [${got[$second]}]"
    if [[ "${got[$first]}" == "200 MISS"* && "${got[$second]}" == "200 HIT"* ]]; then
      e2e_pass "${p}$first, $second: a miss, then a hit"
    else
      e2e_fail "${p}$first, $second: want a miss then a hit"
    fi
    count=$(origin_lines | grep -cF -- "$text")
    if [[ "$count" == 1 ]]; then
      e2e_pass "${p}$first, $second: one origin request"
    else
      e2e_fail "${p}$first, $second: $count origin requests (want 1)"
    fi
  done
  if [[ "${got[video3]}" == "200 MISS"* ]]; then
    e2e_pass "${p}another itag misses"
  else
    e2e_fail "${p}another itag: [${got[video3]}] (want a miss)"
  fi

  # --- SafeSearch ---------------------------------------------------------
  e2e_fetch "$port" "http://www.google.com/search?q=e2ecats" >/dev/null
  e2e_fetch "$port" "http://www.bing.com/search?q=e2edogs" >/dev/null
  e2e_fetch "$port" "http://www.example.com/e2eplain?x=1" >/dev/null
  local want
  for want in "GET /search?q=e2ecats&safe=strict host=www.google.com" \
              "GET /search?q=e2edogs&ADLT=STRICT&filt=all host=www.bing.com" \
              "GET /e2eplain?x=1 host=www.example.com"; do
    if origin_lines | grep -qxF -- "$want"; then
      e2e_pass "${p}at the origin: $want"
    else
      e2e_fail "${p}not at the origin: $want"
    fi
  done

  local helpers_before
  helpers_before=$(helper_processes)
  echo "   helpers: $(tr '\n' ' ' <<<"$helpers_before")"

  # --- Bursts -------------------------------------------------------------
  # Requests made in parallel, 20 at a time: "ARGS..." per line for curl.
  local bursts="$run_dir/$placement-bursts.txt" i target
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
  local search_head="http://www.google.com/search?e2e=TOKEN&q="
  local long_cases="$run_dir/$placement-long-cases.txt" n=0 length decoded fill head url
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
  # exactly 2,048 and 4,096 bytes: searches, a YouTube video, a plain URL
  for length in 2048 4096 8000; do
    n=$((n + 1)); add_case search "L$n" "$(e2e_url_of_length "$length" "${search_head/TOKEN/L$n}" '%61')"
    n=$((n + 1)); add_case plain "L$n" "$(e2e_url_of_length "$length" "http://www.example.com/p?e2e=L$n&a=")"
    n=$((n + 1)); add_case store "L$n" "$(e2e_url_of_length "$length" "http://www.youtube.com/videoplayback?itag=5&e2e=L$n&id=")"
  done
  # around the limits, counted after decoding: brenvik's and vandrel's, and
  # 2,700 (what brenvik's answers in Squid 2.7 alone would allow), in plain
  # bytes and in %XX escapes (three times as long)
  for decoded in $(printf '%s\n' $((brenvik_limit - 1)) "$brenvik_limit" $((vandrel_limit - 1)) \
                     "$vandrel_limit" 2699 2700 | sort -nu); do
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
  # searches whose filtered URL ends just under the limit, and just at it
  for decoded in $((brenvik_limit - 1 - google_filter_length)) $((brenvik_limit - google_filter_length)); do
    for fill in b '%62'; do
      n=$((n + 1))
      head="${search_head/TOKEN/L$n}"
      add_case search "L$n" "$(e2e_url_of_length $((${#head} + (decoded - ${#head}) * ${#fill})) "$head" "$fill")"
    done
  done
  # the longest URL the proxy takes, and one byte more
  for length in $url_limit $((url_limit + 1)); do
    n=$((n + 1)); add_case plain "L$n" "$(e2e_url_of_length "$length" "http://www.example.com/p?e2e=L$n&a=")"
    n=$((n + 1)); add_case search "L$n" "$(e2e_url_of_length "$length" "${search_head/TOKEN/L$n}" '%61')"
  done
  # a user name with a space
  n=$((n + 1)); add_case search "L$n" "http://.google.q= x@www.google.com/search?e2e=L$n&q=spaced" www.google.com

  shuf --random-source=<(yes) "$bursts" -o "$bursts"
  echo "   bursts: $(wc -l <"$bursts") requests, 20 at a time"
  burst "$bursts"
  # and the same again, to leave no doubt that the helpers keep running
  burst "$bursts"

  # The proxy and every helper are still there, and the proxy answers.
  if kill -0 "$squid_pid" 2>/dev/null; then
    e2e_pass "${p}$proxy_name is running after the bursts"
  else
    e2e_fail "${p}$proxy_name ended during the bursts"
  fi
  local helpers_after
  helpers_after=$(helper_processes)
  if [[ "$helpers_after" == "$helpers_before" && -n "$helpers_after" ]]; then
    e2e_pass "${p}the same helper processes run after the bursts"
  else
    e2e_fail "${p}helper processes changed: before [$(tr '\n' ' ' <<<"$helpers_before")] after [$(tr '\n' ' ' <<<"$helpers_after")]"
  fi
  local after
  after=$(e2e_fetch "$port" "http://www.google.com/search?q=e2eafter")
  if [[ "$after" == 200* ]] && origin_lines | grep -qxF "GET /search?q=e2eafter&safe=strict host=www.google.com"; then
    e2e_pass "${p}a search after the bursts is filtered"
  else
    e2e_fail "${p}a search after the bursts: [$after], or not filtered at the origin"
  fi

  # No search at the origin without its parameter; the plain URLs unchanged.
  local unfiltered
  unfiltered=$(origin_lines | grep -E '[?&]q=' | grep -vE '&safe=strict host=|&ADLT=STRICT&filt=all host=')
  if [[ -z "$unfiltered" ]]; then
    e2e_pass "${p}no search reached the origin without its parameter"
  else
    e2e_fail "${p}searches at the origin without their parameter:"
    cut -c1-160 <<<"$unfiltered" | head -n 5
  fi
  local kind token at_origin before=$failures counts=""
  declare -A outcome=()
  while read -r kind token url; do
    at_origin=$(origin_lines | grep -cF "e2e=$token&")
    decoded=$(decoded_length "$url")
    if ((${#url} > url_limit)); then
      # refused by the proxy itself, whatever it is
      outcome[too_long]=$((${outcome[too_long]:-0} + 1))
      ((at_origin == 0)) || e2e_fail "${p}$kind URL $token (${#url} bytes) reached the origin past the URL limit"
      continue
    fi
    case $kind in
      search)
        # filtered (at the origin with the parameter) while brenvik can take
        # it and its filtered URL stays under the limit, refused beyond
        if ((decoded + google_filter_length < brenvik_limit)) && [[ "$url" != *" "* ]]; then
          outcome[filtered]=$((${outcome[filtered]:-0} + 1))
          [[ $(origin_lines | grep -F "e2e=$token&" | grep -c '&safe=strict host=') -ge 1 ]] ||
            e2e_fail "${p}search $token (${#url} bytes, $decoded decoded) was not filtered"
        else
          outcome[refused]=$((${outcome[refused]:-0} + 1))
          ((at_origin == 0)) || e2e_fail "${p}search $token (${#url} bytes, $decoded decoded) reached the origin"
        fi ;;
      plain | store)
        outcome[served]=$((${outcome[served]:-0} + 1))
        ((at_origin >= 1)) || e2e_fail "${p}$kind URL $token (${#url} bytes) did not reach the origin" ;;
    esac
  done <"$long_cases"
  if ((failures == before)); then
    e2e_pass "${p}long URLs: ${outcome[filtered]} searches filtered, ${outcome[refused]} refused, ${outcome[served]} other URLs served, ${outcome[too_long]:-0} over the URL limit of $url_limit bytes refused"
  fi

  # What a client gets for a search that brenvik cannot take, and for one
  # whose filtered URL would reach the limit.
  local refused
  refused=$(e2e_fetch "$port" "$(e2e_url_of_length $((brenvik_limit + 100)) "http://www.google.com/search?e2e=refused&q=")")
  if [[ "$refused" == 403* ]] && grep -q "ERR_TOO_BIG" <(curl -s --max-time 10 -x "http://127.0.0.1:$port" \
      -D - -o /dev/null "$(e2e_url_of_length $((brenvik_limit + 101)) "http://www.google.com/search?e2e=refused&q=")") &&
     grep -q "ERR_TOO_BIG" <(curl -s --max-time 10 -x "http://127.0.0.1:$port" \
      -D - -o /dev/null "$(e2e_url_of_length $((brenvik_limit - 5)) "http://www.google.com/search?e2e=refused&q=")"); then
    e2e_pass "${p}a search over the limit gets 403 and $proxy_name's ERR_TOO_BIG page"
  else
    e2e_fail "${p}a search over the limit: [$refused] (want 403, ERR_TOO_BIG)"
  fi

  cp "$cache_log" "$run_dir/$placement-cache-before-stop.log"
  stop_squid  # flushes access.log

  e2e_check_cache_log "$run_dir/$placement-cache-before-stop.log" "$p"
  echo "   origin requests: $(origin_lines | wc -l)"
}

burst() {
  local list=$1
  xargs -P 20 -L 1 -a "$list" \
    curl -s -o /dev/null --max-time 15 -x "http://127.0.0.1:$port" 2>/dev/null
}

run_placement above
run_placement below
e2e_finish "$proxy_name, $SECONDS s"
