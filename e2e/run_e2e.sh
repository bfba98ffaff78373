#!/usr/bin/env bash
# End to end: the helpers behind Debian's real squid (5.x), a local origin
# server and curl. Everything listens on 127.0.0.1 only, on free ports, and
# squid is kept offline (no DNS, no direct connections: every request goes
# to the local origin server as its "originserver" peer).
#
#   e2e/run_e2e.sh BIN_DIR     (BIN_DIR holds vandrel-storeid, brenvik,
#                               brenvik-rewrite and e2e_origin)
#
# Two proxy runs:
#   legacy:  url_rewrite_program brenvik (no concurrency),
#            store_id_program vandrel-storeid -d (no concurrency)
#   current: url_rewrite_program brenvik-rewrite -d (concurrency=4),
#            store_id_program vandrel-storeid -d (concurrency=4)
# Each run proves: a Google search reaches the origin with "&safe=strict";
# two URLs of one YouTube video on different hosts with different extra
# parameters give TCP_MISS then a hit and one origin request; another itag
# misses; a CONNECT request gets ERR from the helpers, which go on serving;
# cache.log holds none of the strings in $bad_strings.
#
# Exit status: 0 passed, 1 failed, 77 skipped (squid or curl missing; with
# CI=true or CACHEHELPERS_REQUIRE_E2E=1 that is a failure instead).
set -uo pipefail

bin_dir=${1:?usage: run_e2e.sh BIN_DIR}
bin_dir=$(cd "$bin_dir" && pwd)

required=0
if [[ "${CACHEHELPERS_REQUIRE_E2E:-}" == 1 || "${CI:-}" == true ]]; then
  required=1
fi

skip() {
  if ((required)); then
    echo "FAIL: $* (the end-to-end test is required here: CI=true or CACHEHELPERS_REQUIRE_E2E=1)"
    exit 1
  fi
  echo "SKIP: $* -- install with: apt-get install -y squid curl"
  exit 77
}

squid_bin=$(command -v squid || true)
if [[ -z "$squid_bin" && -x /usr/sbin/squid ]]; then
  squid_bin=/usr/sbin/squid
fi
[[ -n "$squid_bin" ]] || skip "squid is not installed"
command -v curl >/dev/null || skip "curl is not installed"
for program in vandrel-storeid brenvik brenvik-rewrite e2e_origin; do
  [[ -x "$bin_dir/$program" ]] || { echo "FAIL: $bin_dir/$program is missing"; exit 1; }
done
echo "squid: $("$squid_bin" -v | head -n 1)"

bad_strings=("FATAL" "assertion failed" "UPGRADE" "unexpected reply" "invalid result code"
             "crashing too rapidly" "Unsupported or unexpected from-helper annotation")

run_dir=$(mktemp -d /tmp/helpers-e2e.XXXXXX)
service="helperse2e$$"
squid_pid=""
origin_pid=""
failures=0

stop_squid() {
  if [[ -n "$squid_pid" ]]; then
    kill -TERM "$squid_pid" 2>/dev/null
    # shutdown_lifetime 0: it is gone in about two seconds.
    for _ in $(seq 1 100); do
      kill -0 "$squid_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$squid_pid" 2>/dev/null
    wait "$squid_pid" 2>/dev/null
    squid_pid=""
  fi
}

cleanup() {
  stop_squid
  if [[ -n "$origin_pid" ]]; then
    kill -KILL "$origin_pid" 2>/dev/null
    wait "$origin_pid" 2>/dev/null
  fi
  rm -f /dev/shm/"$service"-*
  [[ -n "${KEEP_E2E:-}" ]] && echo "kept $run_dir" || rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

pass() {
  echo "ok: $*"
}

# As root, squid runs its helpers as user proxy: the run directory and the
# helper copies in it must be reachable by proxy (a checkout under /root is not).
mkdir -p "$run_dir/bin"
cp "$bin_dir/vandrel-storeid" "$bin_dir/brenvik" "$bin_dir/brenvik-rewrite" "$run_dir/bin/"
chmod 755 "$run_dir" "$run_dir/bin" "$run_dir/bin/"*
if [[ $(id -u) == 0 ]] && id proxy >/dev/null 2>&1; then
  chown -R proxy:proxy "$run_dir"
fi

"$bin_dir/e2e_origin" "$run_dir/origin.port" "$run_dir/origin.log" &
origin_pid=$!
for _ in $(seq 1 50); do
  [[ -s "$run_dir/origin.port" ]] && break
  sleep 0.1
done
origin_port=$(cat "$run_dir/origin.port" 2>/dev/null)
[[ -n "$origin_port" ]] || { echo "FAIL: the origin server did not start"; exit 1; }
echo "origin server: 127.0.0.1:$origin_port"

# Writes the squid.conf of run $1; $2 holds the helper lines.
write_config() {
  local name=$1 helpers=$2 port=$3
  cat >"$run_dir/$name.conf" <<EOF
http_port 127.0.0.1:$port
visible_hostname helpers-e2e
cache_peer 127.0.0.1 parent $origin_port 0 no-query no-digest originserver name=origin
never_direct allow all
http_access allow all
hosts_file /dev/null
dns_nameservers 127.0.0.1
udp_incoming_address 127.0.0.1
udp_outgoing_address 127.0.0.1
shutdown_lifetime 0 seconds
pinger_enable off
strip_query_terms off
cache_mem 8 MB
maximum_object_size_in_memory 64 KB
pid_filename $run_dir/$name.pid
cache_log $run_dir/$name-cache.log
logformat e2e %Ss/%>Hs %rm %ru rule=%{rule_}note
access_log stdio:$run_dir/$name-access.log logformat=e2e
coredump_dir $run_dir
netdb_filename none
acl connect_method method CONNECT
$helpers
store_id_bypass off
EOF
}

# Starts squid for run $1 and waits until it accepts connections. Status 2
# when its port was taken meanwhile (it was free when chosen).
start_squid() {
  local name=$1 log="$run_dir/$1-cache.log"
  rm -f "$log"
  "$squid_bin" -N -f "$run_dir/$name.conf" -n "$service" >"$run_dir/$name-squid.out" 2>&1 &
  squid_pid=$!
  for _ in $(seq 1 300); do
    if grep -q "Accepting HTTP Socket connections" "$log" 2>/dev/null; then
      return 0
    fi
    if ! kill -0 "$squid_pid" 2>/dev/null || grep -q FATAL "$log" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  stop_squid
  if grep -q "Address already in use" "$log" 2>/dev/null; then
    return 2
  fi
  echo "FAIL: squid ($name) did not start"
  cat "$run_dir/$name-squid.out" "$log" 2>/dev/null | tail -n 40
  return 1
}

# The whole test stays well under CTest's time-out (which would kill it
# without cleaning up): past this many seconds, no more requests are made.
deadline=120

# Fetches URL $2 through the proxy on port $1; prints the X-Cache header.
fetch() {
  if ((SECONDS > deadline)); then
    echo "(not fetched: past the ${deadline} s deadline) $2" >&2
    return 1
  fi
  curl -s -o /dev/null -D - --max-time 5 -x "http://127.0.0.1:$1" "$2" |
    tr -d '\r' | grep -i '^X-Cache:' | head -n 1
}

origin_count() {
  grep -cF -- "$1" "$run_dir/origin.log"
}

# run_case NAME HELPER_LINES [OTHER HELPER THAT SEES CONNECT]
run_case() {
  local name=$1 helpers=$2 connect_also=${3:-}
  local port attempt status=1
  for attempt in 1 2 3; do
    port=$("$bin_dir/e2e_origin" --free-port)
    echo "== run $name: squid on 127.0.0.1:$port"
    write_config "$name" "$helpers" "$port"
    start_squid "$name"
    status=$?
    ((status == 2)) || break
  done
  if ((status != 0)); then
    fail "$name: squid did not start"
    return
  fi

  # SafeSearch: the origin sees the lengthened search.
  fetch "$port" "http://www.google.com/search?q=cats$name" >/dev/null
  if [[ $(origin_count "GET /search?q=cats$name&safe=strict host=www.google.com") == 1 ]]; then
    pass "$name: Google search reached the origin with &safe=strict"
  else
    fail "$name: Google search without &safe=strict at the origin"
  fi

  # A CONNECT request: the helpers answer ERR and go on.
  curl -s -o /dev/null --max-time 5 -p -x "http://127.0.0.1:$port" "https://www.example.com:443/" >/dev/null

  # One video, two hosts, different extra parameters: one origin request.
  local video="id=vid$name&itag=22&range=0-999"
  local first second third
  first=$(fetch "$port" "http://r4---sn-abc.googlevideo.com/videoplayback?$video&sig=aaa&ip=1")
  second=$(fetch "$port" "http://www.youtube.com/videoplayback?sparams=x&$video&sig=bbb&cpn=2")
  third=$(fetch "$port" "http://r7---sn-xyz.googlevideo.com/videoplayback?id=vid$name&itag=18&range=0-999")
  echo "   X-Cache: first [$first] second [$second] other itag [$third]"

  # Store keys with a double quote or a backslash, and keys that differ
  # only in percent-encoding, as squid reads them from the quoted value: the
  # same key hits, a different one misses (an unquoted value would be
  # URL-decoded, merging q%22 with q" and a%2F with a/).
  local quoting=(
    "TCP_MISS     http://www.youtube.com/videoplayback?id=q\"$name&itag=22"
    "TCP_MEM_HIT  http://r1---sn-q.googlevideo.com/videoplayback?id=q\"$name&itag=22&cpn=1"
    "TCP_MISS     http://www.youtube.com/videoplayback?id=q%22$name&itag=22"
    "TCP_MISS     http://www.youtube.com/videoplayback?id=q\\$name&itag=22"
    "TCP_MEM_HIT  http://r2---sn-q.googlevideo.com/videoplayback?id=q\\$name&itag=22&cpn=2"
    "TCP_MISS     http://www.youtube.com/videoplayback?id=a%2F$name&itag=22"
    "TCP_MISS     http://www.youtube.com/videoplayback?id=a/$name&itag=22"
  )
  local row
  for row in "${quoting[@]}"; do
    fetch "$port" "${row##* }" >/dev/null
  done

  stop_squid  # flushes access.log

  local access="$run_dir/$name-access.log" cache="$run_dir/$name-cache.log"
  echo "   access.log:"
  sed 's/^/     /' "$access"
  local video_lines
  video_lines=$(grep -F "id=vid$name&" "$access")
  if [[ $(sed -n 1p <<<"$video_lines") == TCP_MISS/200\ GET\ *itag=22*rule=youtube_video* ]] &&
     [[ $(sed -n 2p <<<"$video_lines") =~ ^TCP_(MEM_)?HIT/200\ GET\ .*itag=22.*rule=youtube_video ]]; then
    pass "$name: same video on two hosts: TCP_MISS then hit"
  else
    fail "$name: expected TCP_MISS then a hit for the same video"
  fi
  if [[ $(sed -n 3p <<<"$video_lines") == TCP_MISS/200\ GET\ *itag=18* ]]; then
    pass "$name: another itag misses"
  else
    fail "$name: another itag did not miss"
  fi
  local at_origin
  at_origin=$(grep -cF "id=vid$name&itag=22" "$run_dir/origin.log")
  if [[ "$at_origin" == 1 ]]; then
    pass "$name: one origin request for the two URLs of the video"
  else
    fail "$name: $at_origin origin requests for the two URLs of the video (want 1)"
  fi

  # The helpers' -d lines (in cache.log) show the CONNECT line and its ERR.
  local helper
  for helper in vandrel-storeid $connect_also; do
    if grep -Eq "$helper: request \"([0-9]+ )?www\.example\.com:443 [^\"]*CONNECT[^\"]*\" rule - reply ([0-9]+ )?ERR\$" "$cache"; then
      pass "$name: $helper answered the CONNECT line with ERR"
    else
      fail "$name: no ERR reply of $helper to the CONNECT line in cache.log"
    fi
  done
  # No helper ended during the run: squid restarts ended helpers with
  # "Starting new helpers" (and logs their exit).
  if grep -Eq 'Starting new helpers|#Hlpr[0-9]+ exited' "$cache"; then
    fail "$name: a helper process ended during the run"
    grep -E 'Starting new helpers|#Hlpr[0-9]+ exited' "$cache" | head -n 5
  else
    pass "$name: the helpers served every request without ending"
  fi
  local i=0 want got_status before=$failures
  for row in "${quoting[@]}"; do
    want=${row%% *}
    i=$((i + 1))
    got_status=$(grep -F " ${row##* } " "$access" | cut -d/ -f1)
    if [[ "$got_status" != "$want" && ! ("$want" == TCP_MEM_HIT && "$got_status" == TCP_HIT) ]]; then
      fail "$name: quoted key $i: $got_status for ${row##* } (want $want)"
    fi
  done
  if ((failures == before)); then
    pass "$name: keys with quotes, backslashes and %-escapes hit and miss as distinct keys"
  fi
  local bad
  for bad in "${bad_strings[@]}"; do
    if grep -qF -- "$bad" "$cache"; then
      fail "$name: cache.log holds \"$bad\""
      grep -F -- "$bad" "$cache" | head -n 5
    fi
  done
  echo "   helper lines in cache.log:"
  grep -E 'vandrel-storeid:|brenvik-rewrite:' "$cache" | sed 's/^/     /' | head -n 20
}

run_case legacy "
url_rewrite_program $run_dir/bin/brenvik
url_rewrite_children 2 startup=1 idle=1
url_rewrite_access deny connect_method
store_id_program $run_dir/bin/vandrel-storeid -d
store_id_children 2 startup=1 idle=1"

run_case current "
url_rewrite_program $run_dir/bin/brenvik-rewrite -d
url_rewrite_children 2 startup=1 idle=1 concurrency=4
store_id_program $run_dir/bin/vandrel-storeid -d
store_id_children 2 startup=1 idle=1 concurrency=4" brenvik-rewrite

echo "origin requests:"
sed 's/^/  /' "$run_dir/origin.log"
if ((failures > 0)); then
  echo "FAILED: $failures check(s)"
  exit 1
fi
echo "PASSED"
