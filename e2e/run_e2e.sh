#!/usr/bin/env bash
# End to end: the current-Squid helpers behind a real Squid, a local origin
# server and curl. Everything listens on 127.0.0.1 only, on free ports, and
# Squid is kept offline (no DNS, no direct connections: every request goes
# to the local origin server as its "originserver" peer).
#
#   e2e/run_e2e.sh [--proxy squid5|squid6|squid7] [--snippets DIR]
#                  [--suite helpers|broken-rules|tunnels|fleet|https|hostile|access] BIN_DIR
#
# BIN_DIR holds vandrel-storeid, brenvik, brenvik-rewrite and e2e_origin
# (and e2e_sni_server for the tunnels suite);
# DIR the rendered configuration snippets (default BIN_DIR/../packaging/examples).
#
# The proxy:
#   squid5  Debian's squid of this machine (5.7 on Debian 12), the default.
#   squid6  Debian 13's Squid 6 in the chroot that
#           e2e/make_squid_chroot.sh squid6 builds
#           ($CACHEHELPERS_SQUID6_CHROOT, default
#           /var/cache/cachehelpers/squid6-chroot). Needs root. The chroot
#           shares this machine's network.
#   squid7  Debian sid's Squid 7 (7.7 when written) in the chroot that
#           e2e/make_squid_chroot.sh squid7 builds
#           ($CACHEHELPERS_SQUID7_CHROOT, default
#           /var/cache/cachehelpers/squid7-chroot), as for squid6. Squid 7
#           has no cache_object:// scheme (it is one more foreign URL
#           there), no squidclient (the manager is /squid-internal-mgr/),
#           kills a helper that writes while no request is pending ("an
#           unexpected read", in $bad_strings), and numbers the channels
#           with a counter from 1, beyond the concurrency.
# As root, Squid runs in its own mount and PID namespaces (unshare): proc is
# mounted for it inside that mount namespace only, so no mount is ever left
# behind, and every process of the proxy (helpers included) ends with the
# namespace, however the test ends.
#
# Four proxy runs, each with the same checks on either proxy:
#   bare:    brenvik-rewrite -d and vandrel-storeid -d (concurrency=4) with
#            no access list, so CONNECT and manager requests reach them too.
#            A Google search reaches the origin with "&safe=strict"; two URLs
#            of one YouTube video on different hosts give TCP_MISS then a hit
#            and one origin request; another itag misses; CONNECT lines get
#            ERR; store keys holding quotes, backslashes and %-escapes stay
#            distinct keys; floods of CONNECT and non-HTTP requests end no
#            helper.
#   shipped: the shipped snippets as they are (vandrel-storeid.conf,
#            brenvik-rewrite.conf, and cachehelpers-log.conf with its lines
#            uncommented as an administrator would), then floods of CONNECT,
#            manager and other non-HTTP requests, URLs of exactly 2,048 and
#            4,096 bytes, URLs around the proxy's 8,191-byte URL limit and
#            Google and Bing searches whose filtered URL would not fit in it.
#            Afterwards every helper process is still the same process,
#            Squid still serves, no search has reached the origin without
#            its filter parameter, access.log got every request and the rule
#            log the rules' names.
#   rules:   vandrel-storeid --rules FILE (a rule file written here), by the
#            shipped snippet's --rules line, with .files.example added to its
#            storeid_hosts: two URLs of one file on different hosts give
#            TCP_MISS then a hit and one origin request under the file's
#            rule, and so does a video of a built-in rule that the file
#            overrides (each logged with the file's rule name); and
#            brenvik-rewrite --rules FILE with the snippet's commented lines
#            for it enabled: a page of the file's rule with no query string
#            is rewritten, a search still filtered.
#   legacy:  why legacy brenvik is for Squid 2.7 and Lusca only. Squid 5
#            and 6: one URL of exactly 2,048 bytes, echoed as its bare reply,
#            makes this Squid abort (assertion failed). Bounded: one request,
#            then Squid is gone or stopped; core dumps are off. Squid 7
#            (7.6 fixed its reading of bare replies): URLs of 2,048 and
#            4,096 bytes are served and Squid stays up, but a Google search
#            of 8,180 bytes (or more: its filtered URL reaches 8,192) reaches
#            the origin without &safe=strict.
# In the bare, shipped and rules runs cache.log holds none of $bad_strings.
#
# With --suite broken-rules, one run instead (run_broken_rules): both
# programs with rule files (3 children each, concurrency=4), the files and
# options broken and repaired under the running proxy, each followed by a
# reconfigure (SIGHUP, what "squid -k reconfigure" sends).
#
# The tunnels suite (--suite tunnels; the runs above are the helpers suite,
# the default) runs brenvik-rewrite's shipped snippet as it is, and again
# with its --youtube moderate line enabled, with https servers of its own
# (e2e_sni_server): the hosts file maps each SafeSearch address and each
# search host to its own 127.0.0.x, where a server logs the host name (SNI)
# that each TLS ClientHello offers. Each search host's tunnel must reach
# its engine's SafeSearch address with the original SNI; other hosts (a
# Google host that is not a search host, Yahoo, Ask, www.example.com) and an
# IP address reach their own servers; the helper gets exactly the search
# hosts' tunnels (Squid's url_rewriter counters); floods of tunnels end no
# helper; cache.log stays clean.
#
# The https suite (--suite https, e2e/suite_https.sh; needs e2e_tls_origin in
# BIN_DIR and a Squid built with OpenSSL): SSL-bump behind the shipped
# snippets, cachehelpers-https.conf's CA commands run as written there.
#
# Exit status: 0 passed, 1 failed, 2 usage, 77 skipped (a tool or the chroot
# missing, or not root for squid6 or squid7; with CI=true or CACHEHELPERS_REQUIRE_E2E=1
# that is a failure instead).
set -uo pipefail

usage() {
  echo "usage: run_e2e.sh [--proxy squid5|squid6|squid7] [--snippets DIR] [--suite helpers|broken-rules|tunnels|fleet|https|hostile|access] BIN_DIR" >&2
  exit 2
}
proxy=squid5
snippet_dir=""
suite=helpers
while (($# > 0)); do
  case $1 in
    --proxy) (($# >= 2)) || usage; proxy=$2; shift 2 ;;
    --suite) (($# >= 2)) || usage; suite=$2; shift 2 ;;
    --snippets) (($# >= 2)) || usage; snippet_dir=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# == 1)) && [[ $proxy == squid5 || $proxy == squid6 || $proxy == squid7 ]] || usage
[[ $suite == helpers || $suite == broken-rules || $suite == tunnels || $suite == fleet || $suite == https || $suite == hostile || $suite == access ]] || usage
bin_dir=$(cd "$1" && pwd) || usage
snippet_dir=${snippet_dir:-$bin_dir/../packaging/examples}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/e2e_lib.sh"

# The proxy's file system root as seen from here ("" for this machine's
# own) and its program there.
root=""
case $proxy in
  squid5)
    squid_bin=$(command -v squid || true)
    if [[ -z "$squid_bin" && -x /usr/sbin/squid ]]; then
      squid_bin=/usr/sbin/squid
    fi
    [[ -n "$squid_bin" ]] || e2e_skip "squid is not installed" "install with: apt-get install -y squid-openssl curl"
    ;;
  squid6 | squid7)
    major=${proxy#squid}
    chroot_var=CACHEHELPERS_SQUID${major}_CHROOT
    chroot_dir=${!chroot_var:-/var/cache/cachehelpers/$proxy-chroot}
    build_hint="build it as root with: e2e/make_squid_chroot.sh $proxy $chroot_dir"
    [[ $(id -u) == 0 ]] || e2e_skip "Squid $major runs in a chroot, which needs root" "run the test as root"
    command -v unshare >/dev/null || e2e_skip "unshare is missing" "install with: apt-get install -y util-linux"
    if [[ ! -e "$chroot_dir/.cachehelpers-$proxy-ready" ]]; then
      command -v debootstrap >/dev/null ||
        e2e_skip "no Squid $major chroot at $chroot_dir and debootstrap is not installed" \
             "apt-get install -y debootstrap, then $build_hint"
      e2e_skip "no Squid $major chroot at $chroot_dir" "$build_hint"
    fi
    # Shared: runs of this test may overlap; a rebuild of the chroot waits.
    exec 8>>"$chroot_dir.lock"
    flock -s -w 120 8 || { echo "FAIL: $chroot_dir.lock stays held (the chroot is being rebuilt)"; exit 1; }
    root=$chroot_dir
    squid_bin=/usr/sbin/squid
    ;;
esac

# Processes started here end when this script ends, however it ends (even
# killed outright): "${e2e_die_with_me[@]}" gives them a parent-death signal.
# How squid starts. As root, in its own mount and PID namespaces (unshare),
# under a shell that never changes user: the shell is the namespace's first
# process, and when it ends (with squid, or by --kill-child when unshare
# ends) every process of the namespace ends. (Squid itself switches to user
# proxy, which clears a parent-death signal of its own.) proc is mounted
# there in the private mount namespace only, so no mount outlives the test.
# The chroots need this; squid5 without root runs squid directly.
namespaced=0
squid_cmd=("${e2e_die_with_me[@]}" "$squid_bin")
if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null; then
  squid_cmd=("${e2e_die_with_me[@]}" unshare --mount --pid --fork --kill-child --mount-proc="$root/proc")
  [[ -n "$root" ]] && squid_cmd+=(chroot "$root")
  squid_cmd+=(/bin/sh -c 'squid=$1; shift; "$squid" "$@" & wait $!' sh "$squid_bin")
  namespaced=1
  if ! probe=$("${squid_cmd[@]}" -v 2>&1); then
    if [[ -n "$root" ]]; then
      e2e_skip "cannot start squid in its own mount and PID namespaces here: $probe" \
           "run on a machine (or privileged container) where unshare works"
    fi
    squid_cmd=("${e2e_die_with_me[@]}" "$squid_bin")
    namespaced=0
  fi
fi
command -v curl >/dev/null || e2e_skip "curl is not installed" "install with: apt-get install -y curl"
for program in vandrel-storeid brenvik brenvik-rewrite e2e_origin; do
  [[ -x "$bin_dir/$program" ]] || { echo "FAIL: $bin_dir/$program is missing"; exit 1; }
done
for snippet in vandrel-storeid.conf brenvik-rewrite.conf cachehelpers-log.conf; do
  [[ -f "$snippet_dir/$snippet" ]] || { echo "FAIL: $snippet_dir/$snippet is missing"; exit 1; }
done
squid_version=$("${squid_cmd[@]}" -v | head -n 1)
echo "proxy $proxy: $squid_version${root:+ (chroot $root)}$( ((namespaced)) && echo ", in its own namespaces")"

bad_strings=("FATAL" "assertion" "exited" "crashing too rapidly" "unexpected" "UPGRADE"
             "invalid result code")

# The run folder: $run as the proxy sees it, $run_dir from here.
e2e_init helpers-e2e "$bin_dir" "install with: apt-get install -y squid-openssl curl" "$root"
service="helperse2e$$"
squid_pid=""

# Host PID of the squid process itself (in namespaces, the child of the
# child of unshare) that PID ($squid_pid by default) started.
squid_main_pid() {
  local pid=${1:-$squid_pid}
  if ((namespaced)); then
    pid=$(pgrep -P "$pid" | head -n 1)
    [[ -n "$pid" ]] && pid=$(pgrep -P "$pid" | head -n 1)
  fi
  echo "$pid"
}

# The helper processes of this run, as "PROGRAM:PID" lines (found by their
# executable, so whatever squid names them).
helper_pids() {
  local proc exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    [[ "$exe" == "$run_dir/bin/"* ]] && echo "${exe##*/}:${proc#/proc/}"
  done | sort
}

# stop_squid_at PID...: stops the squids that the PIDs (commands started in
# the background) run, all at once, and the PIDs with them.
stop_squid_at() {
  local wrapper alive mains=()
  for wrapper in "$@"; do
    mains+=($(squid_main_pid "$wrapper"))
  done
  ((${#mains[@]} == 0)) || kill -TERM "${mains[@]}" 2>/dev/null
  # shutdown_lifetime 0: they are gone in about two seconds.
  for _ in $(seq 1 100); do
    alive=0
    for wrapper in "$@"; do
      kill -0 "$wrapper" 2>/dev/null && alive=1
    done
    ((alive)) || break
    sleep 0.1
  done
  # Whatever is left: squid, unshare and with it (--kill-child) the namespace.
  kill -KILL "${mains[@]}" "$@" 2>/dev/null
  wait "$@" 2>/dev/null
}

stop_squid() {
  [[ -n "$squid_pid" ]] || return 0
  stop_squid_at "$squid_pid"
  squid_pid=""
}

# On exit (after the library has stopped the origin server, before it
# removes the run folder).
stop_proxy() {
  stop_squid
  # Whatever is left: curl jobs of a flood, helpers of a killed squid.
  local job pid
  for job in $(jobs -p); do
    kill -KILL "$job" 2>/dev/null
  done
  for pid in $(helper_pids | cut -d: -f2); do
    kill -KILL "$pid" 2>/dev/null
  done
  rm -f "$root/dev/shm/$service"-*
}
e2e_on_exit stop_proxy

# As root, squid runs its helpers as user proxy: the run folder and the
# helper copies in it must be reachable by proxy (a checkout under /root is not).
mkdir -p "$run_dir/bin" "$run_dir/rules-logs"
cp "$bin_dir/vandrel-storeid" "$bin_dir/brenvik" "$bin_dir/brenvik-rewrite" "$run_dir/bin/"
chmod 755 "$run_dir" "$run_dir/bin" "$run_dir/bin/"*
if [[ -n "$root" ]]; then
  chroot "$root" chown -R proxy:proxy "$run"
elif [[ $(id -u) == 0 ]] && id proxy >/dev/null 2>&1; then
  chown -R proxy:proxy "$run_dir"
fi
if [[ -n "$root" ]]; then
  # This build's programs, with the chroot's libraries (a sanitized build
  # needs the sanitizers' runtimes there, which the chroot script installs).
  for program in vandrel-storeid brenvik-rewrite; do
    reply=$(echo "http://www.example.com/" |
              unshare --mount --fork --mount-proc="$root/proc" chroot "$root" "$run/bin/$program" 2>&1)
    if [[ "$reply" != ERR ]]; then
      echo "FAIL: $program does not run in the chroot: $reply"
      echo "      (rebuild the chroot: e2e/make_squid_chroot.sh $proxy --refresh $root)"
      exit 1
    fi
  done
fi

e2e_start_origin
origin_log="$run_dir/origin.log"

# Squid looks up the name of a URL's IP address when it checks a dstdomain
# list against it (the snippets' store_id_access does, for a manager request
# to 127.0.0.1): the hosts file answers at once, as a resolver would. With
# no answer at all (this proxy has no DNS), such a request would wait for
# the DNS time-out.
echo "127.0.0.1 localhost" >"$run_dir/hosts"

# Writes the squid.conf of run $1: $2 holds the helper (and log) lines.
write_config() {
  local name=$1 helpers=$2 port=$3
  cat >"$run_dir/$name.conf" <<EOF
http_port 127.0.0.1:$port
visible_hostname helpers-e2e
cache_peer 127.0.0.1 parent $origin_port 0 no-query no-digest originserver name=origin
never_direct allow all
# The helpers' (and snippets') lines come first, as Debian 12's squid.conf
# includes /etc/squid/conf.d/ before its http_access allow lines.
$helpers
http_access allow all
hosts_file $run/hosts
dns_nameservers 127.0.0.1
udp_incoming_address 127.0.0.1
udp_outgoing_address 127.0.0.1
shutdown_lifetime 0 seconds
pinger_enable off
strip_query_terms off
cache_mem 8 MB
maximum_object_size_in_memory 64 KB
pid_filename $run/$name.pid
cache_log $run/$name-cache.log
coredump_dir $run
netdb_filename none
store_id_bypass off
EOF
}

# Starts squid for run $1 and waits until it accepts connections. Status 2
# when its port was taken meanwhile (it was free when chosen). Core dumps
# are off (a limit of 1 also stops a core_pattern pipe).
start_squid() {
  local name=$1 log="$run_dir/$1-cache.log"
  rm -f "$log"
  (ulimit -c 1; exec "${squid_cmd[@]}" -N -f "$run/$name.conf" -n "$service") \
    >"$run_dir/$name-squid.out" 2>&1 &
  squid_pid=$!
  for _ in $(seq 1 300); do
    if grep -qE "Accepting (SSL bumped )?HTTP Socket connections" "$log" 2>/dev/null; then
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

# configure_and_start NAME HELPER_LINES PORT
configure_and_start() {
  echo "== run $1: squid on 127.0.0.1:$3 (at $SECONDS s)"
  write_config "$1" "$2" "$3"
  start_squid "$1"
}

# begin_run NAME HELPER_LINES: writes the configuration and starts squid on
# a free port ($port). Status 1 when it did not start.
begin_run() {
  if ! e2e_on_free_port configure_and_start "$1" "$2"; then
    e2e_fail "$1: squid did not start"
    return 1
  fi
  origin_mark=$(wc -l <"$origin_log")
}

# The origin's log lines since the current run began.
origin_lines() {
  tail -n "+$((origin_mark + 1))" "$origin_log"
}

# The whole test stays well under CTest's time-out (which would kill it
# without cleaning up): past this many seconds, no more requests are made.
# A quiet machine needs well under half of it; a busy one (a parallel
# build, the sanitizer build's slower programs) may need more.
e2e_deadline=400

# Fetches URL $1 through the proxy; prints its status and cache status.
fetch() {
  e2e_fetch "$port" "$1"
}

# request URL [CURL-OPTION...]: prints the status code of the reply (000:
# none, or past the deadline).
request() {
  local url=$1
  shift
  if e2e_past_deadline "$url"; then
    echo 000
    return 1
  fi
  curl -s -o /dev/null -w '%{http_code}' --max-time 10 -x "http://127.0.0.1:$port" "$@" "$url"
}

# flood COUNT CURL-ARGUMENT...: COUNT requests at once; returns when every
# one has ended (each within 10 s).
flood() {
  local count=$1 i pids=()
  shift
  e2e_past_deadline "flood $*" && return 1
  for ((i = 0; i < count; i++)); do
    curl -s -o /dev/null --max-time 10 -x "http://127.0.0.1:$port" "$@" 2>/dev/null &
    pids+=($!)
  done
  wait "${pids[@]}" 2>/dev/null
}

# Floods of requests that carry no http:// URL: CONNECT tunnels (to hosts
# of both helpers' rules), manager requests in both forms, and other schemes.
non_http_floods() {
  local target
  for target in www.youtube.com:443 www.google.com:443 i1.ytimg.com:443 www.example.com:443; do
    flood 15 -p "https://$target/"
  done
  flood 20 --request-target cache_object://127.0.0.1/info http://127.0.0.1/
  flood 20 --request-target cache_object://127.0.0.1/menu http://127.0.0.1/
  flood 20 "http://127.0.0.1:$port/squid-internal-mgr/info"
  for target in gopher://www.google.com/1search whois://www.youtube.com/ ftp://ftp.example.com/pub/ \
                urn:x-vandrel:search; do
    flood 5 --request-target "$target" http://www.google.com/
  done
}

# Searches that reached the origin without their filter parameter, among
# the origin's log lines on standard input.
unfiltered_searches() {
  awk '($3 == "host=www.google.com" && $2 ~ /^\/search\?/ && $2 !~ /&safe=strict/) ||
       ($3 == "host=www.bing.com" && $2 ~ /^\/search\?/ && $2 !~ /&ADLT=STRICT/)'
}

# The checks of a run's cache.log: no string of $bad_strings.
check_cache_log() {
  e2e_check_cache_log "$run_dir/$1-cache.log" "$1: "
}

# One Google search, one YouTube video on two hosts and another itag of
# it; $1 names the run (and keeps its URLs apart from other runs').
basic_requests() {
  local name=$1 video="id=vid$1&itag=22&range=0-999" first second third
  fetch "http://www.google.com/search?q=cats$name" >/dev/null
  if [[ $(origin_lines | grep -cF "GET /search?q=cats$name&safe=strict host=www.google.com") == 1 ]]; then
    e2e_pass "$name: Google search reached the origin with &safe=strict"
  else
    e2e_fail "$name: Google search without &safe=strict at the origin"
  fi
  first=$(fetch "http://r4---sn-abc.googlevideo.com/videoplayback?$video&sig=aaa&ip=1")
  second=$(fetch "http://www.youtube.com/videoplayback?sparams=x&$video&sig=bbb&cpn=2")
  third=$(fetch "http://r7---sn-xyz.googlevideo.com/videoplayback?id=vid$name&itag=18&range=0-999")
  echo "   cache status: first [$first] second [$second] other itag [$third]"
}

# The checks of basic_requests, on a log whose lines hold the cache result
# (%Ss/...), method, URL and rule note in this order (fields may precede).
check_basic_requests() {
  local name=$1 log=$2
  check_miss_then_hit "$name" "$log" "id=vid$name&itag=22" youtube_video "same video on two hosts"
  if [[ $(grep -F "id=vid$name&itag=18" "$log" | grep -oE 'TCP_[A-Z_]+/[0-9]+ .*') == TCP_MISS/200\ * ]]; then
    e2e_pass "$name: another itag misses"
  else
    e2e_fail "$name: another itag did not miss"
  fi
}

# check_miss_then_hit NAME LOG TEXT RULE WHAT: the two requests whose URLs
# hold TEXT are, in LOG (as for check_basic_requests), a TCP_MISS then a
# hit, both under RULE, and the origin saw one request holding TEXT.
check_miss_then_hit() {
  local name=$1 log=$2 text=$3 rule=$4 what=$5 lines at_origin
  lines=$(grep -F -- "$text" "$log" | grep -oE 'TCP_[A-Z_]+/[0-9]+ .*')
  if [[ $(wc -l <<<"$lines") == 2 ]] &&
     [[ $(sed -n 1p <<<"$lines") =~ ^TCP_MISS/200\ .*GET\ .*\ $rule ]] &&
     [[ $(sed -n 2p <<<"$lines") =~ ^TCP_(MEM_)?HIT/200\ .*GET\ .*\ $rule ]]; then
    e2e_pass "$name: $what: TCP_MISS then hit, under $rule"
  else
    e2e_fail "$name: $what: expected TCP_MISS then a hit under $rule, got:"
    cut -c 1-200 <<<"$lines"
  fi
  at_origin=$(origin_lines | grep -cF -- "$text")
  if [[ "$at_origin" == 1 ]]; then
    e2e_pass "$name: $what: one origin request"
  else
    e2e_fail "$name: $what: $at_origin origin requests (want 1)"
  fi
}

# --- bare: the helpers with no access list --------------------------------
run_bare() {
  local name=bare
  begin_run $name "
logformat e2e %Ss/%>Hs %rm %ru rule= %{rule_}note
access_log stdio:$run/$name-access.log logformat=e2e
url_rewrite_program $run/bin/brenvik-rewrite -d
url_rewrite_children 2 startup=1 idle=1 concurrency=4
store_id_program $run/bin/vandrel-storeid -d
store_id_children 2 startup=1 idle=1 concurrency=4" || return

  basic_requests $name
  # A CONNECT request: the helpers answer ERR and go on.
  curl -s -o /dev/null --max-time 10 -p -x "http://127.0.0.1:$port" "https://www.example.com:443/" >/dev/null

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
    fetch "${row##* }" >/dev/null
  done

  local before_floods
  before_floods=$(helper_pids)
  non_http_floods
  local after_floods
  after_floods=$(helper_pids)
  if [[ -n "$before_floods" ]] && [[ -z $(comm -23 <(echo "$before_floods") <(echo "$after_floods")) ]]; then
    e2e_pass "$name: floods of CONNECT and non-HTTP requests: every helper process still running"
  else
    e2e_fail "$name: a helper process ended during the floods (before: $(echo $before_floods); after: $(echo $after_floods))"
  fi

  stop_squid  # flushes access.log

  local access="$run_dir/$name-access.log" cache="$run_dir/$name-cache.log"
  echo "   access.log (first lines):"
  head -n 12 "$access" | sed 's/^/     /'
  check_basic_requests $name "$access"

  # The helpers' -d lines (in cache.log) show the CONNECT line and its ERR.
  local helper
  for helper in vandrel-storeid brenvik-rewrite; do
    if grep -Eq "$helper: request \"([0-9]+ )?www\.example\.com:443 [^\"]*CONNECT[^\"]*\" rule - reply ([0-9]+ )?ERR\$" "$cache"; then
      e2e_pass "$name: $helper answered the CONNECT line with ERR"
    else
      e2e_fail "$name: no ERR reply of $helper to the CONNECT line in cache.log"
    fi
  done
  # No helper ended during the run: squid restarts ended helpers with
  # "Starting new helpers" (and logs their exit).
  if grep -Eq 'Starting new helpers|#Hlpr[0-9]+ exited' "$cache"; then
    e2e_fail "$name: a helper process ended during the run"
    grep -E 'Starting new helpers|#Hlpr[0-9]+ exited' "$cache" | head -n 5
  else
    e2e_pass "$name: the helpers served every request without ending"
  fi
  local i=0 want got_status before=$failures
  for row in "${quoting[@]}"; do
    want=${row%% *}
    i=$((i + 1))
    got_status=$(grep -F " ${row##* } " "$access" | cut -d/ -f1)
    if [[ "$got_status" != "$want" && ! ("$want" == TCP_MEM_HIT && "$got_status" == TCP_HIT) ]]; then
      e2e_fail "$name: quoted key $i: $got_status for ${row##* } (want $want)"
    fi
  done
  if ((failures == before)); then
    e2e_pass "$name: keys with quotes, backslashes and %-escapes hit and miss as distinct keys"
  fi
  check_cache_log $name
  echo "   helper lines in cache.log:"
  grep -E 'vandrel-storeid:|brenvik-rewrite:' "$cache" | sed 's/^/     /' | head -n 12 | cut -c 1-200
}

# The snippets on standard input as installed, but for where the programs are.
with_run_programs() {
  sed -E "s#^((store_id|url_rewrite)_program)[[:space:]]+[^[:space:]]*/([^/[:space:]]+)#\\1 $run/bin/\\3#"
}

# The log snippet with its lines uncommented, its logs' names starting
# with $1 (in the run folder) instead of /var/log/squid/.
log_snippet() {
  sed -E -e 's/^#((logformat|access_log)[[:space:]])/\1/' -e "s#/var/log/squid/#$1#g" \
    "$snippet_dir/cachehelpers-log.conf"
}

# log_files NAME: the access_log files of run NAME's squid.conf, as the
# proxy sees them.
log_files() {
  awk '$1 == "access_log" { sub(/^[a-z]+:/, "", $2); print $2 }' "$run_dir/$1.conf"
}

# --- shipped: the snippets as they are installed ---------------------------
run_shipped() {
  local name=shipped
  # The helper snippets as shipped, but for where the programs are; the log
  # snippet with its lines uncommented, logging into the run folder.
  local helpers
  helpers=$(cat "$snippet_dir/vandrel-storeid.conf" "$snippet_dir/brenvik-rewrite.conf" | with_run_programs
            log_snippet "$run/")
  begin_run $name "$helpers" || return
  local access_log rule_log
  access_log=$(log_files $name | grep '/access\.log$')
  rule_log=$(log_files $name | grep -v '/access\.log$')
  if [[ "$access_log" == "$run/access.log" && -n "$rule_log" && $(wc -l <<<"$rule_log") == 1 ]]; then
    e2e_pass "$name: cachehelpers-log.conf names the standard access.log and one rule log ($rule_log)"
  else
    e2e_fail "$name: cachehelpers-log.conf, uncommented, gives access.log [$access_log] and rule logs [$rule_log]"
  fi

  basic_requests $name
  local helpers_before
  helpers_before=$(helper_pids)
  echo "   helper processes: $(echo $helpers_before)"

  non_http_floods

  # URLs of exactly 2,048 and 4,096 bytes: a search, a video (store key)
  # and an unrelated URL. Each is served.
  local length prefix url status statuses=""
  for length in 2048 4096; do
    for prefix in "http://www.google.com/search?q=len$length-" \
                  "http://r4---sn-abc.googlevideo.com/videoplayback?itag=22&id=len$length-" \
                  "http://www.example.com/len$length-"; do
      url=$(e2e_url_of_length $length "$prefix")
      status=$(request "$url")
      statuses+=" $status"
      [[ "$status" == 200 ]] || e2e_fail "$name: $status for a URL of $length bytes: ${prefix}..."
    done
  done
  echo "   URLs of 2,048 and 4,096 bytes:$statuses"

  # URLs around the client URL limit (8,191 bytes): whatever the proxy
  # answers, it answers, and the helpers stay.
  statuses=""
  for length in 8185 8190 8191 8192 8193 8200; do
    for prefix in "http://www.example.com/len$length-" \
                  "http://r4---sn-abc.googlevideo.com/videoplayback?itag=22&id=len$length-"; do
      statuses+=" $length:$(request "$(e2e_url_of_length $length "$prefix")")"
    done
  done
  echo "   URLs around the limit (length:status):$statuses"

  # Searches whose filtered URL would not fit in the proxy's limit
  # (Google's parameter adds 12 bytes, Bing's 21): each either reaches the
  # origin filtered or is refused (any answer but 200, a redirect
  # included); none reaches the origin unfiltered.
  local searches=() engine
  for length in $(seq 8170 8193); do
    searches+=("http://www.google.com/search?q=long$length-")
  done
  for length in 8160 8170 8171 8180 8191; do
    searches+=("http://www.bing.com/search?q=long$length-")
  done
  local filtered=0 refused=0 refused_statuses="" unfiltered_lengths="" marker at_origin
  for prefix in "${searches[@]}"; do
    length=${prefix##*long}
    length=${length%-}
    engine=${prefix#http://www.}
    engine=${engine%%.*}
    status=$(request "$(e2e_url_of_length "$length" "$prefix")")
    marker="q=long$length-"
    at_origin=$(origin_lines | grep -F "host=www.$engine.com" | grep -F -- "$marker")
    if [[ -n "$at_origin" && -z $(unfiltered_searches <<<"$at_origin") && "$status" == 200 ]]; then
      filtered=$((filtered + 1))
    elif [[ -z "$at_origin" && "$status" != 200 && "$status" != 000 ]]; then
      refused=$((refused + 1))
      refused_statuses+=" $engine/$length:$status"
    elif [[ -n "$at_origin" && -n $(unfiltered_searches <<<"$at_origin") ]]; then
      unfiltered_lengths+=" $engine/$length:$status"  # failed below, with every other
    else
      e2e_fail "$name: a $engine search of $length bytes: client got $status, origin saw ${#at_origin} bytes of it"
    fi
  done
  echo "   long searches: $filtered filtered at the origin, $refused refused:$refused_statuses"
  [[ -z "$unfiltered_lengths" ]] ||
    echo "   long searches UNFILTERED at the origin (engine/length:client status):$unfiltered_lengths"

  # Afterwards: the same helper processes, and Squid serving.
  local helpers_after missing main
  helpers_after=$(helper_pids)
  missing=$(comm -23 <(echo "$helpers_before") <(echo "$helpers_after"))
  if [[ -n "$helpers_before" && -z "$missing" ]]; then
    e2e_pass "$name: after the bursts every helper process is still running (same PIDs: $(echo $helpers_before))"
  else
    e2e_fail "$name: helper processes gone after the bursts: $(echo $missing) (now: $(echo $helpers_after))"
  fi
  main=$(squid_main_pid)
  if [[ -n "$main" ]] && kill -0 "$main" 2>/dev/null &&
     [[ $(request "http://www.google.com/search?q=after$name") == 200 ]] &&
     origin_lines | grep -qF "GET /search?q=after$name&safe=strict "; then
    e2e_pass "$name: Squid is up and still filters after the bursts"
  else
    e2e_fail "$name: Squid is down or no longer filters after the bursts"
  fi
  local unfiltered
  unfiltered=$(origin_lines | unfiltered_searches)
  if [[ -z "$unfiltered" ]]; then
    e2e_pass "$name: no search reached the origin without its filter parameter"
  else
    e2e_fail "$name: $(wc -l <<<"$unfiltered") search(es) reached the origin without the filter parameter"
    cut -c 1-120 <<<"$unfiltered" | head -n 5
  fi
  check_cache_log $name

  stop_squid  # flushes the logs

  # The standard access.log still gets every request, and the rule log
  # the rules' names (both show the URL as rewritten).
  local host_access="$root$access_log" host_rules="$root$rule_log"
  if grep -qF "/search?q=cats$name&safe=strict " "$host_access" 2>/dev/null &&
     grep -qF "id=vid$name&" "$host_access" && grep -qF "q=after$name&safe=strict " "$host_access"; then
    e2e_pass "$name: access.log got the requests ($(wc -l <"$host_access") lines) with the rule log enabled"
  else
    e2e_fail "$name: access.log is missing requests with the rule log enabled"
  fi
  if grep -qF "/search?q=cats$name&safe=strict google_safe" "$host_rules" 2>/dev/null &&
     grep -qE "id=vid$name&.* youtube_video" "$host_rules"; then
    e2e_pass "$name: the rule log names google_safe and youtube_video"
    check_basic_requests $name "$host_rules"
  else
    e2e_fail "$name: the rule log lacks the rules' names"
    head -n 5 "$host_rules" 2>/dev/null | cut -c 1-200
  fi
  check_cache_log $name
}

# --- rules: vandrel-storeid --rules FILE behind the shipped snippet -------
# The snippet as an administrator enables a rule file: its store_id_program
# line with --rules instead of the plain one, and the rules' hosts added to
# storeid_hosts (before the access lines).
run_rules() {
  local name=rules rules="$run_dir/storeid.rules"
  {
    printf '# Two hosts, one key.\n'
    printf '%s\t%s\t%s\n' '^http:\/\/(?:cdn1|mirror2)\.files\.example\/(pub\/[^?]+)' \
      'http://files.squid.internal/$1' files_mirror
    printf '# Overrides the built-in youtube_video rule for itag 37 (file rules come first).\n'
    printf '%s\t%s\t%s\n' '^http:\/\/[^\/]+\.googlevideo\.com\/videoplayback\?(?:.*&)?id=(\w+)&itag=(37)\b' \
      'http://yt37.squid.internal/$1/$2' yt_override
  } >"$rules"
  chmod 644 "$rules"
  local files="http://cdn1.files.example/pub/a.iso?x=1 http://mirror2.files.example/pub/a.iso?y=2"
  local videos="http://r4---sn-abc.googlevideo.com/videoplayback?id=vidE2E&itag=37&range=0-999
http://r7---sn-xyz.googlevideo.com/videoplayback?id=vidE2E&itag=37&range=0-999&sig=b"

  # The program itself, on the rule file.
  local replies want
  replies=$(printf '1 %s\n2 %s\n3 %s\n' $files "${videos%%$'\n'*}" |
              timeout 10 "$bin_dir/vandrel-storeid" --rules "$rules" 2>&1)
  want='1 OK store-id="http://files.squid.internal/pub/a.iso" rule_=files_mirror
2 OK store-id="http://files.squid.internal/pub/a.iso" rule_=files_mirror
3 OK store-id="http://yt37.squid.internal/vidE2E/37" rule_=yt_override'
  if [[ "$replies" == "$want" ]]; then
    e2e_pass "$name: vandrel-storeid --rules FILE gives the file's keys and rule names"
  else
    e2e_fail "$name: vandrel-storeid --rules FILE replied:"
    echo "$replies"
  fi

  local helpers
  helpers=$(sed -E -e '/^store_id_program[[:space:]]/s/^/#/' \
                   -e "s|^#(store_id_program[[:space:]].*[[:space:]]--rules[[:space:]]+)[^[:space:]]+|\\1$run/storeid.rules|" \
              "$snippet_dir/vandrel-storeid.conf" | with_run_programs |
            awk '/^store_id_access/ && !added { print "acl storeid_hosts dstdomain .files.example"; added = 1 } { print }'
            log_snippet "$run/$name-logs/")
  begin_run $name "$helpers" || return
  if [[ $(grep -cE '^store_id_program[[:space:]]' "$run_dir/$name.conf") == 1 ]] &&
     grep -qE "^store_id_program $run/bin/vandrel-storeid --rules $run/storeid.rules\$" "$run_dir/$name.conf"; then
    e2e_pass "$name: the snippet's --rules line enabled, the plain one commented out"
  else
    e2e_fail "$name: no single store_id_program line with --rules in the configuration:"
    grep -E '^#?store_id_program' "$run_dir/$name.conf"
  fi

  local url
  for url in $files $videos; do
    fetch "$url" >/dev/null
  done
  check_cache_log $name
  stop_squid  # flushes the logs

  local rule_log
  rule_log=$root$(log_files $name | grep -v '/access\.log$')
  echo "   rule log:"
  grep -E 'files\.example|vidE2E' "$rule_log" | sed 's/^/     /' | cut -c 1-200
  check_miss_then_hit $name "$rule_log" "/pub/a.iso?" files_mirror "one file on two hosts"
  check_miss_then_hit $name "$rule_log" "id=vidE2E&itag=37" yt_override \
    "a video the file's rule takes from the built-in one"
  check_cache_log $name
}

# brenvik-rewrite --rules FILE behind its snippet, with the snippet's
# commented lines for it enabled as an administrator would (its own
# rules' host let through, above the snippet's first test): a page with no
# query string, which no built-in rule could change, is rewritten by the
# file's rule; a search still gets its filter.
run_rewrite_rules() {
  local name=rewrite_rules rules="$run_dir/own-rewrite.rules"
  printf '%s\t%s\t%s\n' '^http:\/\/www\.files\.example\/old\/([a-z]+\.html)$' \
    'http://www.files.example/new/$1' files_moved >"$rules"
  chmod 644 "$rules"
  local helpers
  helpers=$(sed -E -e '/^url_rewrite_program[[:space:]]/s/^/#/' \
                   -e "s|^#(url_rewrite_program[[:space:]].*[[:space:]]--rules[[:space:]]+)[^[:space:]]+|\\1$run/own-rewrite.rules|" \
                   -e 's|^#(acl safesearch_own dstdomain )[^[:space:]]+$|\1.files.example|' \
                   -e 's|^#(url_rewrite_access allow safesearch_own .*)$|\1|' \
              "$snippet_dir/brenvik-rewrite.conf" | with_run_programs)
  begin_run $name "$helpers" || return
  if grep -qE "^url_rewrite_program $run/bin/brenvik-rewrite --rules $run/own-rewrite.rules\$" "$run_dir/$name.conf" &&
     [[ $(grep -cE '^(acl safesearch_own|url_rewrite_access allow safesearch_own)' "$run_dir/$name.conf") == 2 ]]; then
    e2e_pass "$name: the snippet's --rules lines enabled"
  else
    e2e_fail "$name: the snippet's --rules lines are not all enabled:"
    grep -E '^#?(url_rewrite_program|acl safesearch_own|url_rewrite_access allow safesearch_own)' "$run_dir/$name.conf"
  fi
  fetch "http://www.files.example/old/page.html" >/dev/null
  fetch "http://www.google.com/search?q=own+rules" >/dev/null
  if origin_lines | grep -qF "GET /new/page.html host=www.files.example" &&
     ! origin_lines | grep -qF "GET /old/page.html"; then
    e2e_pass "$name: a page of the file's rule, with no query string, is rewritten by it"
  else
    e2e_fail "$name: the file's rule did not rewrite the page; the origin saw:"
    origin_lines | sed 's/^/     /'
  fi
  if origin_lines | grep -qE "GET /search\?q=own\+rules&safe=[a-z]+ host=www.google.com"; then
    e2e_pass "$name: a search still gets its filter"
  else
    e2e_fail "$name: the search went out without its filter; the origin saw:"
    origin_lines | sed 's/^/     /'
  fi
  check_cache_log $name
  stop_squid
}

# --- tunnels: brenvik-rewrite's answers to CONNECT, behind its snippet -------
# The https servers: one 127.0.0.x per name (the SafeSearch addresses first),
# in the hosts file of every run.
tunnel_names=(forcesafesearch.google.com restrict.youtube.com restrictmoderate.youtube.com
              strict.bing.com safe.duckduckgo.com
              www.google.com www.google.co.uk google.de www.youtube.com m.youtube.com
              youtubei.googleapis.com www.youtube-nocookie.com www.bing.com duckduckgo.com
              mail.google.com docs.google.com search.yahoo.com www.ask.com www.example.com)

# The address of a name of tunnel_names.
tunnel_address() {
  local i
  for i in "${!tunnel_names[@]}"; do
    [[ "${tunnel_names[i]}" == "$1" ]] && { echo "127.0.0.$((40 + i))"; return; }
  done
  echo "none"
}

start_sni_servers() {
  local name addresses=()
  for name in "${tunnel_names[@]}"; do
    addresses+=("$(tunnel_address "$name")")
    echo "$(tunnel_address "$name") $name" >>"$run_dir/hosts"
  done
  "${e2e_die_with_me[@]}" "$bin_dir/e2e_sni_server" "$run_dir/sni.port" "$run_dir/sni.log" \
    "${addresses[@]}" &
  e2e_on_exit_kill $!
  sni_port=$(e2e_server_port "$run_dir/sni.port" "the https servers") || exit 1
  touch "$run_dir/sni.log"
  echo "https servers: ${#addresses[@]} addresses, port $sni_port"
}

# tunnel_to NAME: the line that the https servers log for one tunnel to
# https://NAME:$sni_port/ through the proxy ("ADDRESS sni=HOST"), or
# "nothing" (the TLS handshake fails at the server's close: curl's error
# is expected).
tunnel_to() {
  local before line
  e2e_past_deadline "CONNECT $1" && { echo "nothing"; return; }
  before=$(wc -l <"$run_dir/sni.log")
  curl -s -o /dev/null --max-time 5 -x "http://127.0.0.1:$port" "https://$1:$sni_port/"
  for _ in $(seq 1 20); do
    line=$(tail -n "+$((before + 1))" "$run_dir/sni.log" | head -n 1)
    [[ -n "$line" ]] && break
    sleep 0.1
  done
  echo "${line:-nothing}"
}

# expect_tunnel RUN NAME WANT_NAME: the tunnel to NAME reaches WANT_NAME's
# server, its ClientHello naming NAME (in lower case, without a trailing
# dot, as curl sends it).
expect_tunnel() {
  local run_name=$1 name=$2 want_name=$3 got want sni
  sni=$(tr 'A-Z' 'a-z' <<<"${name%.}")
  want="$(tunnel_address "$want_name") sni=$sni"
  got=$(tunnel_to "$name")
  got=$(tr 'A-Z' 'a-z' <<<"$got")
  if [[ "$got" == "$want" ]]; then
    e2e_pass "$run_name: CONNECT $name reached $want_name ($want)"
  else
    e2e_fail "$run_name: CONNECT $name: want $want_name ($want), got: $got"
  fi
}

# The bytes that the brenvik-rewrite processes have read (rchar of
# /proc/PID/io): it grows exactly when a request line reaches a helper.
# (Squid's manager page has the counts too, but a URL rewriter also takes
# the manager's own requests.)
rewriter_reads() {
  local pid total=0 read
  for pid in $(helper_pids | grep '^brenvik-rewrite:' | cut -d: -f2); do
    read=$(awk '$1 == "rchar:" { print $2 }' "/proc/$pid/io" 2>/dev/null)
    total=$((total + ${read:-0}))
  done
  echo "$total"
}

# tunnel_run NAME SNIPPET_LINES YOUTUBE_ADDRESS: one proxy run behind the
# snippet lines; YouTube's search hosts must reach YOUTUBE_ADDRESS.
tunnel_run() {
  local name=$1 snippet=$2 youtube=$3
  begin_run $name "$snippet
$(log_snippet "$run/$name-")
# The test's own: tunnels go to the https servers, not to the origin peer.
acl e2e_connect method CONNECT
always_direct allow e2e_connect" || return
  local helpers_before
  helpers_before=$(helper_pids)

  local host
  for host in www.google.com www.google.co.uk google.de WWW.Google.COM www.google.com.; do
    expect_tunnel $name "$host" forcesafesearch.google.com
  done
  for host in www.youtube.com m.youtube.com youtubei.googleapis.com www.youtube-nocookie.com; do
    expect_tunnel $name "$host" "$youtube"
  done
  expect_tunnel $name www.bing.com strict.bing.com
  expect_tunnel $name duckduckgo.com safe.duckduckgo.com
  for host in mail.google.com docs.google.com search.yahoo.com www.ask.com www.example.com; do
    expect_tunnel $name "$host" "$host"
  done
  # A client that connects to an address: nothing to recognise.
  local got want
  want="$(tunnel_address www.google.com) sni=-"
  got=$(tunnel_to "$(tunnel_address www.google.com)")
  if [[ "$got" == "$want" ]]; then
    e2e_pass "$name: CONNECT to www.google.com's IP address reached that address (a limit of tunnels)"
  else
    e2e_fail "$name: CONNECT to www.google.com's IP address: want $want, got: $got"
  fi
  # An https URL sent to the proxy itself in the clear (no tunnel): the
  # helper sends the client to the SafeSearch address instead, so nothing
  # goes to the search host's own address.
  got=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' --max-time 10 \
          --request-target 'https://duckduckgo.com/?q=clear&kp=-2' -H 'Host: duckduckgo.com' \
          "http://127.0.0.1:$port/" 2>/dev/null)
  want="307 https://safe.duckduckgo.com/?q=clear&kp=-2"
  if [[ "$got" == "$want" ]]; then
    e2e_pass "$name: GET https://duckduckgo.com/?q=... in the clear was redirected to safe.duckduckgo.com"
  else
    e2e_fail "$name: GET https://duckduckgo.com/?q=... in the clear: want $want, got: $got"
  fi

  # The helper gets the search hosts' tunnels and no other CONNECT.
  local before after
  before=$(rewriter_reads)
  for host in mail.google.com www.example.com search.yahoo.com "$(tunnel_address www.bing.com)"; do
    tunnel_to "$host" >/dev/null
  done
  after=$(rewriter_reads)
  if ((before > 0)) && [[ "$before" == "$after" ]]; then
    e2e_pass "$name: four other tunnels did not reach the helper (it had read $before bytes, then $after)"
  else
    e2e_fail "$name: other tunnels reached the helper (it had read $before bytes, then $after)"
  fi
  before=$after
  tunnel_to www.bing.com >/dev/null
  after=$(rewriter_reads)
  if ((after > before)); then
    e2e_pass "$name: a search host's tunnel reached the helper (it had read $before bytes, then $after)"
  else
    e2e_fail "$name: a search host's tunnel did not reach the helper (it had read $before bytes, then $after)"
  fi

  # Floods of tunnels, to search hosts and to others, and of other
  # non-HTTP requests: every helper process stays.
  for host in www.google.com www.youtube.com www.example.com 127.0.0.1; do
    flood 20 -p "https://$host:$sni_port/"
  done
  non_http_floods
  local helpers_after missing
  helpers_after=$(helper_pids)
  missing=$(comm -23 <(echo "$helpers_before") <(echo "$helpers_after"))
  if [[ -n "$helpers_before" && -z "$missing" ]]; then
    e2e_pass "$name: after the floods every helper process is still running (same PIDs: $(echo $helpers_before))"
  else
    e2e_fail "$name: helper processes gone after the floods: $(echo $missing) (now: $(echo $helpers_after))"
  fi
  expect_tunnel $name www.google.com forcesafesearch.google.com
  check_cache_log $name
  local cache="$run_dir/$name-cache.log"
  if grep -Eq 'Starting new helpers|#Hlpr[0-9]+ exited' "$cache"; then
    e2e_fail "$name: a helper process ended during the run"
  fi
  stop_squid  # flushes the logs

  # The rule log names the tunnel rule, and Squid's access.log shows the
  # tunnel to the SafeSearch address.
  local rule_log
  rule_log=$root$(log_files $name | grep -v 'access\.log$')
  if grep -qE "CONNECT forcesafesearch\.google\.com:$sni_port google_tunnel" "$rule_log" &&
     grep -qE "CONNECT $youtube:$sni_port youtube_tunnel" "$rule_log"; then
    e2e_pass "$name: the rule log shows the tunnels to the SafeSearch addresses under google_tunnel and youtube_tunnel"
  else
    e2e_fail "$name: the rule log lacks the tunnel rules:"
    grep -F CONNECT "$rule_log" | head -n 5 | cut -c 1-200
  fi
  check_cache_log $name
}

run_tunnels() {
  [[ -x "$bin_dir/e2e_sni_server" ]] || { echo "FAIL: $bin_dir/e2e_sni_server is missing"; exit 1; }
  start_sni_servers
  local snippet
  snippet=$(with_run_programs <"$snippet_dir/brenvik-rewrite.conf")
  tunnel_run tunnels-strict "$snippet" restrict.youtube.com
  # As an administrator picks YouTube's level: the plain program line
  # commented, the --youtube moderate line enabled.
  snippet=$(sed -E -e '/^url_rewrite_program[[:space:]]/s/^/#/' \
                   -e 's/^#(url_rewrite_program[[:space:]].*--youtube moderate)$/\1/' \
              "$snippet_dir/brenvik-rewrite.conf" | with_run_programs)
  if [[ $(grep -cE '^url_rewrite_program[[:space:]].*--youtube moderate$' <<<"$snippet") == 1 &&
        $(grep -cE '^url_rewrite_program[[:space:]]' <<<"$snippet") == 1 ]]; then
    e2e_pass "tunnels-moderate: the snippet's --youtube moderate line enabled, the plain one commented out"
  else
    e2e_fail "tunnels-moderate: no single url_rewrite_program line with --youtube moderate in the snippet"
  fi
  tunnel_run tunnels-moderate "$snippet" restrictmoderate.youtube.com
}

# --- legacy: brenvik's bare replies and current Squid -----------------------
# The legacy probes' helper lines: brenvik alone, CONNECT kept from it.
legacy_helpers="
url_rewrite_program $run/bin/brenvik
url_rewrite_children 1 startup=1 idle=1
acl legacy_connect method CONNECT
url_rewrite_access deny legacy_connect"

run_legacy() {
  local name=legacy
  begin_run $name "$legacy_helpers" || return
  local status
  status=$(request "$(e2e_url_of_length 2048 "http://www.example.com/legacy-")")
  for _ in $(seq 1 50); do
    kill -0 "$squid_pid" 2>/dev/null || break
    sleep 0.1
  done
  local cache="$run_dir/$name-cache.log" assertion
  assertion=$(grep -m 1 -o 'assertion failed: .*' "$cache")
  if ! kill -0 "$squid_pid" 2>/dev/null && [[ -n "$assertion" ]]; then
    e2e_pass "$name: a URL of 2,048 bytes through legacy brenvik makes $proxy abort ($assertion; client got $status): brenvik is for Squid 2.7 and Lusca"
  else
    e2e_fail "$name: legacy brenvik did not bring $proxy down with a URL of 2,048 bytes (client got $status); the manual pages say it does"
  fi
  stop_squid
}

# --- channels: Squid 7's channel IDs, echoed ---------------------------------
# Squid 7 numbers a helper's requests with a counter of its own, from 1
# and beyond the concurrency (4 here); each reply carries its request's ID.
# Read from the bare run's -d lines: "PROGRAM: request "ID ..." ... reply ID ...".
run_channels() {
  local name=channels cache="$run_dir/bare-cache.log" helper pairs ids
  for helper in vandrel-storeid brenvik-rewrite; do
    pairs=$(grep -oE "$helper: request \"[0-9]+ .* reply [0-9]+ " "$cache" |
              sed -E 's/^[^"]*"([0-9]+) .* reply ([0-9]+) $/\1 \2/')
    ids=$(cut -d' ' -f1 <<<"$pairs" | sort -n | uniq)
    if [[ -n "$pairs" ]] && [[ -z $(awk '$1 != $2' <<<"$pairs") ]] &&
       [[ $(head -n 1 <<<"$ids") == 1 ]] && (($(tail -n 1 <<<"$ids") > 4)); then
      e2e_pass "$name: $helper echoed the channel ID in each of $(wc -l <<<"$pairs") replies, IDs 1 to $(tail -n 1 <<<"$ids") (concurrency 4)"
    else
      e2e_fail "$name: $helper: channel IDs not counted from 1 past the concurrency, or not echoed: $(echo $ids | cut -c 1-100)"
      awk '$1 != $2' <<<"$pairs" | head -n 3
    fi
  done
}

# --- legacy on Squid 7: served, but long searches unfiltered ------------------
run_legacy7() {
  local name=legacy
  begin_run $name "$legacy_helpers" || return
  local length status statuses=""
  for length in 2048 4096; do
    status=$(request "$(e2e_url_of_length $length "http://www.example.com/legacy$length-")")
    statuses+=" $length:$status"
  done
  local main cache="$run_dir/$name-cache.log"
  main=$(squid_main_pid)
  if [[ "$statuses" == " 2048:200 4096:200" && -n "$main" ]] && kill -0 "$main" 2>/dev/null &&
     ! grep -q 'assertion failed' "$cache"; then
    e2e_pass "$name: URLs of 2,048 and 4,096 bytes through legacy brenvik are served and $proxy stays up"
  else
    e2e_fail "$name: URLs of 2,048 and 4,096 bytes through legacy brenvik (length:status:$statuses); $proxy $(kill -0 "$main" 2>/dev/null && echo up || echo down)"
    grep -m 3 'assertion failed' "$cache"
  fi
  local unfiltered="" filtered=""
  for length in 8100 8179 8180 8190; do
    status=$(request "$(e2e_url_of_length $length "http://www.google.com/search?q=legacy$length-")")
    if origin_lines | grep -F -- "q=legacy$length-" | unfiltered_searches | grep -q .; then
      unfiltered+=" $length:$status"
    elif origin_lines | grep -qF -- "q=legacy$length-"; then
      filtered+=" $length:$status"
    fi
  done
  echo "   Google searches (length:status) filtered:${filtered:- none}; unfiltered:${unfiltered:- none}"
  if [[ "$unfiltered" == " 8180:"*" 8190:"* ]]; then
    e2e_pass "$name: Google searches of 8,180 and 8,190 bytes reach the origin without &safe=strict through legacy brenvik: brenvik is for Squid 2.7 and Lusca"
  else
    e2e_fail "$name: Google searches of 8,180 and 8,190 bytes through legacy brenvik did not reach the origin unfiltered (unfiltered:${unfiltered:- none}); the manual pages say they do"
  fi
  stop_squid
}

# --- broken-rules: what an administrator breaks, under the running proxy --
# Both programs with rule files. A good file: keys hit across hosts, a file
# rule decides (and a search crafted to make the SafeSearch-side file rule
# run away still reaches the origin filtered). Then, each followed by a
# reconfigure and 50 requests: a line PCRE2 refuses, the file removed, a
# folder in its place, the file unreadable by the helpers' user, a mistyped
# option. Each time Squid stays up with no FATAL, the helpers started by the
# reconfigure keep running (same PIDs), cache.log names the problem, store
# IDs are ERR (another host of one video misses) and SafeSearch applies; the
# log's rule notes say "emergency" (the store-ID helper's note, given after
# the rewrite's, is the one Squid logs: "emergency", not
# "emergency.google_safe"). After a repair and a reconfigure, keys
# and file rules are back.
broken_store_rules="$run_dir/storeid.rules"
broken_rewrite_rules="$run_dir/rewrite.rules"

write_good_rules() {
  rm -rf "$broken_store_rules" "$broken_rewrite_rules"
  {
    printf '# Two hosts, one key.\n'
    printf '%s\t%s\t%s\n' '^http:\/\/(?:cdn1|mirror2)\.files\.example\/(pub\/[^?]+)' \
      'http://files.squid.internal/$1' files_mirror
  } >"$broken_store_rules"
  {
    printf '# Ads: a blank image (a rule that backtracks on crafted URLs).\n'
    printf '%s\t%s\t%s\n' '([a-z0-9]+[.-]?)+\.ads\.example\.com\/' 'http://blank.example/1x1.gif' ad_blank
  } >"$broken_rewrite_rules"
  chmod 644 "$broken_store_rules" "$broken_rewrite_rules"
}

broken_helper_lines() {
  local option=${1:---rules}
  echo "
logformat e2e %Ss/%>Hs %rm %ru rule= %{rule_}note
access_log stdio:$run/broken-access.log logformat=e2e
url_rewrite_program $run/bin/brenvik-rewrite $option $run/rewrite.rules
url_rewrite_children 3 startup=3 idle=1 concurrency=4
store_id_program $run/bin/vandrel-storeid $option $run/storeid.rules
store_id_children 3 startup=3 idle=1 concurrency=4"
}

# Sends the reconfigure and waits until none of the old helpers is left and
# six new ones run; sets $broken_helpers to them.
reconfigure_and_settle() {
  local before main now
  before=$(helper_pids)
  main=$(squid_main_pid)
  kill -HUP "$main" 2>/dev/null
  for _ in $(seq 1 100); do
    sleep 0.2
    now=$(helper_pids)
    if [[ $(wc -l <<<"$now") == 6 ]] && [[ -z $(comm -12 <(echo "$before") <(echo "$now")) ]]; then
      break
    fi
  done
  sleep 1
  broken_helpers=$(helper_pids)
}

# The number of access.log lines holding TEXT (after squid flushed them).
access_lines() {
  grep -F -- "$1" "$run_dir/broken-access.log" 2>/dev/null
}

# check_rules_work LABEL: keys hit across hosts, file rules decide.
check_rules_work() {
  local label=$1 tag=t$1 crafted blanked
  fetch "http://cdn1.files.example/pub/$tag.iso?x=1" >/dev/null
  fetch "http://mirror2.files.example/pub/$tag.iso?y=2" >/dev/null
  basic_requests "$tag"
  # Squid logs a rewritten request under its new URL.
  blanked=$(access_lines "blank.example/1x1.gif rule= ad_blank" | wc -l)
  fetch "http://x$tag.ads.example.com/" >/dev/null
  crafted="http://www.google.com/search?q=porn$tag&x=$(printf 'a%.0s' $(seq 28))_.ads.example.com/"
  fetch "$crafted" >/dev/null
  sleep 1  # access.log is written at once (stdio), but give squid a moment
  check_miss_then_hit "$label" "$run_dir/broken-access.log" "/pub/$tag.iso?" files_mirror "one file on two hosts"
  check_basic_requests "$tag" "$run_dir/broken-access.log"
  if [[ $(access_lines "blank.example/1x1.gif rule= ad_blank" | wc -l) == $((blanked + 1)) ]] &&
     [[ $(origin_lines | grep -c "host=x$tag.ads.example.com") == 0 ]]; then
    e2e_pass "$label: the rewrite file's rule decides (ad_blank)"
  else
    e2e_fail "$label: the rewrite file's rule did not decide:"
    tail -n 3 "$run_dir/broken-access.log"
  fi
  if [[ $(origin_lines | grep -cF "GET /search?q=porn$tag&x=" | head -n 1) == 1 ]] &&
     [[ -z $(origin_lines | grep -F "q=porn$tag&" | unfiltered_searches) ]]; then
    e2e_pass "$label: a search crafted to make ad_blank run away reaches the origin with &safe=strict"
  else
    e2e_fail "$label: the crafted search did not reach the origin filtered:"
    origin_lines | grep -F "q=porn$tag&" | cut -c 1-200
  fi
}

# check_emergency LABEL STORE_PROBLEM REWRITE_PROBLEM: what a reconfigure
# onto unusable files or options leaves.
check_emergency() {
  local label=$1 store_problem=$2 rewrite_problem=$3 tag=e$1 i main video
  main=$(squid_main_pid)
  video="videoplayback?id=vid$tag&itag=22&range=0-999"
  fetch "http://r4---sn-abc.googlevideo.com/$video&sig=a" >/dev/null
  fetch "http://r5---sn-xyz.googlevideo.com/$video&sig=b" >/dev/null
  fetch "http://cdn1.files.example/pub/$tag.iso?x=1" >/dev/null
  fetch "http://mirror2.files.example/pub/$tag.iso?y=2" >/dev/null
  fetch "http://x$tag.ads.example.com/" >/dev/null
  for i in $(seq 1 9); do
    fetch "http://www.google.com/search?q=$tag$i" >/dev/null
    fetch "http://www.youtube.com/watch?v=$tag$i" >/dev/null
    fetch "http://r1---sn-q.googlevideo.com/videoplayback?id=$tag$i&itag=18" >/dev/null
    fetch "http://cdn1.files.example/pub/$tag$i.iso" >/dev/null
    fetch "http://x$tag$i.ads.example.com/" >/dev/null
  done
  sleep 1
  if [[ -n "$main" ]] && kill -0 "$main" 2>/dev/null && [[ $(fetch "http://www.example.com/$tag") == 200* ]]; then
    e2e_pass "$label: squid is up and serves after 50 requests"
  else
    e2e_fail "$label: squid is gone"
  fi
  check_cache_log broken
  if [[ "$(helper_pids)" == "$broken_helpers" ]] && [[ $(wc -l <<<"$broken_helpers") == 6 ]]; then
    e2e_pass "$label: the 6 helpers the reconfigure started still run, same PIDs"
  else
    e2e_fail "$label: helpers changed: [$broken_helpers] -> [$(helper_pids)]"
  fi
  local cache="$run_dir/broken-cache.log"
  if grep -qF -- "$store_problem" "$cache" && grep -qF -- "$rewrite_problem" "$cache" &&
     grep -q "vandrel-storeid: emergency mode: .*answered ERR" "$cache" &&
     grep -q "brenvik-rewrite: emergency mode: .*built-in SafeSearch" "$cache"; then
    e2e_pass "$label: cache.log names the problems ($store_problem, $rewrite_problem) and what the helpers do"
  else
    e2e_fail "$label: cache.log lacks '$store_problem' or '$rewrite_problem' or the emergency lines:"
    grep -E "vandrel-storeid|brenvik-rewrite" "$cache" | tail -n 8 | cut -c 1-200
  fi
  local lines
  lines=$(access_lines "id=vid$tag&itag=22" | grep -oE 'TCP_[A-Z_]+/[0-9]+' | tr '\n' ' ')
  if [[ "$lines" == "TCP_MISS/200 TCP_MISS/200 " ]] && [[ $(e2e_origin_count "id=vid$tag&itag=22") == 2 ]] &&
     [[ $(access_lines "/pub/$tag.iso?" | grep -c TCP_MISS/200) == 2 ]]; then
    e2e_pass "$label: store IDs are ERR: another host of one video (and of one file) misses"
  else
    e2e_fail "$label: store IDs were not ERR: [$lines]"
  fi
  if [[ $(origin_lines | grep -c "GET /search?q=$tag[0-9]&safe=strict host=www.google.com") == 9 ]] &&
     [[ -z $(origin_lines | unfiltered_searches) ]]; then
    e2e_pass "$label: SafeSearch still applies (9 of 9 searches filtered at the origin)"
  else
    e2e_fail "$label: SafeSearch did not apply to every search"
  fi
  if [[ $(origin_lines | grep -c "host=x$tag.ads.example.com") == 1 ]] &&
     [[ $(access_lines "q=${tag}1&safe=strict") == *emergency* ]] &&
     [[ $(access_lines "id=${tag}1&itag=18") == *emergency* ]]; then
    e2e_pass "$label: no file rule applies; the rule notes say emergency"
  else
    e2e_fail "$label: file rules applied or no emergency note:"
    access_lines "x$tag.ads.example.com"
    access_lines "q=${tag}1&"
  fi
}

run_broken_rules() {
  local name=broken
  write_good_rules
  begin_run $name "$(broken_helper_lines)" || return
  check_rules_work good

  local bad=$'bad(regex\thttp://x/$1'
  echo "$bad" >>"$broken_store_rules"
  echo "$bad" >>"$broken_rewrite_rules"
  reconfigure_and_settle
  check_emergency syntax "$run/storeid.rules:3: regular expression" "$run/rewrite.rules:3: regular expression"

  write_good_rules
  reconfigure_and_settle
  check_rules_work fixed

  rm -f "$broken_store_rules" "$broken_rewrite_rules"
  reconfigure_and_settle
  check_emergency removed "$run/storeid.rules:0: cannot read the file: No such file" \
    "$run/rewrite.rules:0: cannot read the file: No such file"

  mkdir "$broken_store_rules" "$broken_rewrite_rules"
  reconfigure_and_settle
  check_emergency folder "$run/storeid.rules:0: cannot read the file: Is a directory" \
    "$run/rewrite.rules:0: cannot read the file: Is a directory"

  write_good_rules
  chown root:root "$broken_store_rules" "$broken_rewrite_rules" 2>/dev/null
  chmod "$([[ $(id -u) == 0 ]] && echo 600 || echo 000)" "$broken_store_rules" "$broken_rewrite_rules"
  reconfigure_and_settle
  check_emergency unreadable "$run/storeid.rules:0: cannot read the file: Permission denied" \
    "$run/rewrite.rules:0: cannot read the file: Permission denied"

  write_good_rules
  write_config $name "$(broken_helper_lines --rule)" "$port"
  reconfigure_and_settle
  check_emergency option 'unknown argument "--rule"' 'unknown argument "--rule"'

  write_config $name "$(broken_helper_lines)" "$port"
  reconfigure_and_settle
  check_rules_work repaired
  stop_squid
}

case $suite in
  access)
    # access_suite.sh: the snippet's url_rewrite_access list against the helper.
    source "$here/access_suite.sh"
    run_access
    ;;
  broken-rules)
    run_broken_rules
    ;;
  tunnels)
    run_tunnels
    ;;
  fleet)
    source "$here/suite_fleet.sh"
    run_fleet
    ;;
  https)
    source "$here/suite_https.sh"
    run_https
    ;;
  hostile)
    source "$here/suite_hostile.sh"
    run_hostile
    ;;
  helpers)
    run_bare
    [[ $proxy == squid7 ]] && run_channels
    run_shipped
    run_rules
    run_rewrite_rules
    if [[ $proxy == squid7 ]]; then
      run_legacy7
    else
      run_legacy
    fi
    ;;
esac

e2e_finish "$proxy, $suite, $SECONDS s"
