#!/usr/bin/env bash
# What the helpers cost the proxy: Squid with no helper, with the shipped
# snippets as an administrator pastes them, and with other setups, side by
# side in one run, under one load (proxy_load: keep-alive clients on this
# machine, every reply a memory hit, so that Squid and its helpers are all
# that is measured). Everything listens on 127.0.0.1 only; each run is
# bounded in time.
#
#   bench/proxy_bench.sh [OPTIONS] BIN_DIR SNIPPET_DIR
#
# BIN_DIR holds vandrel-storeid, brenvik-rewrite, e2e_origin and
# proxy_load (build/bin); SNIPPET_DIR the rendered snippets
# (build/packaging/examples).
#   --proxy P        squid5 (this machine's Squid, the default), squid6 or
#                    squid7 (the chroots of e2e/make_squid_chroot.sh; root);
#                    may be repeated
#   --setups "S..."  the setups (default: none shipped before every perl):
#                      none     no helper
#                      shipped  vandrel-storeid.conf and brenvik-rewrite.conf
#                               as shipped
#                      before   the same, but the rewriter asked about every
#                               request but CONNECT (the earlier snippet)
#                      every    both helpers asked about every request
#                      perl     as every, with Squid's own Perl store-ID
#                               helper (storeid_file_rewrite) in place of ours
#                      floor    both helpers, asked about nothing (each
#                               access list only "deny all"): what any
#                               access list costs at least
#                    a setup may end in /cN (concurrency=N for both helpers)
#                    or /nN (N children, all started at once): shipped/c1
#   --mixes "M..."   mix (80% ordinary pages, 10% a video, 10% a Google
#                    search) and pages (ordinary pages only); default both
#   --rounds N       rounds (default 5); each runs every setup and mix once,
#                    in an order that rotates from round to round
#   --seconds S      seconds of load per setup, mix and round (default 8)
#   --connections C  keep-alive client connections (default 16)
#   --instructions   instead of the rounds: the processor instructions
#                    Squid itself runs per request of each setup and mix
#                    (valgrind's callgrind; this machine's Squid only): the
#                    same on a busy machine as on an idle one, so setups
#                    that differ by a few per cent can be told apart where
#                    the rates cannot
#
# Prints one line per measurement, then per proxy and mix the medians over
# the rounds: requests per second, Squid+helper CPU time per request (user
# and system, from /proc, of Squid and every process under it) and the
# ratio of each setup's rate to the rate with no helper of the same round;
# and the least CPU time per request of any round ("best"), with its ratio
# to no helper's least: on a machine that others share (a virtual one), a
# round that they slow down costs more processor time per request, never
# less, so the least is the steadiest figure of the setup's own cost.
# Last, the least CPU time per request of Squid's own process, helpers
# left out, and its ratio: Squid's one event loop is what runs out of
# processor first (the helpers and the load have the other cores), so
# that ratio is the rate a proxy keeps where nothing else competes.
# A benchmark, not a test: it passes or fails on nothing but running.
set -uo pipefail

usage() {
  sed -n '9,42p' "$0" >&2
  exit 2
}
proxies=()
setups="none shipped before every perl"
mixes="mix pages"
rounds=5
seconds=8
connections=16
instructions=0
while (($# > 0)); do
  case $1 in
    --instructions) instructions=1; shift ;;
    --proxy) (($# >= 2)) || usage; proxies+=("$2"); shift 2 ;;
    --setups) (($# >= 2)) || usage; setups=$2; shift 2 ;;
    --mixes) (($# >= 2)) || usage; mixes=$2; shift 2 ;;
    --rounds) (($# >= 2)) || usage; rounds=$2; shift 2 ;;
    --seconds) (($# >= 2)) || usage; seconds=$2; shift 2 ;;
    --connections) (($# >= 2)) || usage; connections=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# == 2)) || usage
((${#proxies[@]} > 0)) || proxies=(squid5)
bin_dir=$(cd "$1" && pwd) || usage
snippet_dir=$(cd "$2" && pwd) || usage
for program in vandrel-storeid brenvik-rewrite e2e_origin proxy_load; do
  [[ -x "$bin_dir/$program" ]] || { echo "proxy_bench: $bin_dir/$program is missing" >&2; exit 1; }
done
perl_helper=/usr/lib/squid/storeid_file_rewrite
ticks=$(getconf CLK_TCK)

# PID and every process under it.
process_tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do
    process_tree "$child"
  done
}

# Stops every process started here, and what they started: a chroot's
# Squid outlives its wrappers (it drops their parent-death signal when it
# changes to its user), so each tree is taken while it is whole.
pids=()
cleanup() {
  local pid all=()
  for pid in "${pids[@]}"; do
    mapfile -t -O "${#all[@]}" all < <(process_tree "$pid")
  done
  for pid in "${all[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  sleep 1
  for pid in "${all[@]}"; do
    kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
  [[ -n "${work:-}" ]] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# CPU time (clock ticks, user + system) of PID alone; 0 when it is gone.
pid_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }  # the fields after the command name
  read -r -a f <<<"$stat"
  echo $((f[11] + f[12]))
}
# The same of Squid's own process: PID, or in a chroot the process that
# the wrappers (unshare, chroot) became.
own_ticks() {
  local pid=$1
  while [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" != squid ]]; do
    pid=$(pgrep -P "$pid" | head -n 1)
    [[ -n "$pid" ]] || { echo 0; return; }
  done
  pid_ticks "$pid"
}
# The same of PID and every process under it.
tree_ticks() {
  local pid total=0
  for pid in $(process_tree "$1"); do
    total=$((total + $(pid_ticks "$pid")))
  done
  echo "$total"
}
# Microseconds per request of TICKS clock ticks over REQUESTS requests.
per_request_us() {
  awk -v t="$1" -v k="$ticks" -v r="$2" 'BEGIN { printf "%.1f", (r > 0 ? t / k * 1e6 / r : 0) }'
}

# The helper lines of a setup, for the programs in $run/bin.
with_run_programs() {
  sed -E "s#^((store_id|url_rewrite)_program)[[:space:]]+[^[:space:]]*/([^/[:space:]]+)#\\1 $run/bin/\\3#"
}
# The snippets' lines (standard input) with the access lists of PROGRAMS
# ("url_rewrite", or "url_rewrite|store_id") asking about every request
# but CONNECT: their lines about CONNECT kept, then "allow all".
asked_about_all() {
  local programs=$1 lines
  lines=$(cat)
  grep -vE "^($programs)_access " <<<"$lines"
  grep -E "^($programs)_access (allow|deny) [^ ]*connect\b" <<<"$lines"
  local program
  for program in ${programs//|/ }; do
    echo "${program}_access allow all"
  done
}
helper_lines() {
  local setup=${1%%/*} variant=${1#*/}
  [[ "$variant" == "$1" ]] && variant=""
  local shipped
  shipped=$(cat "$snippet_dir/vandrel-storeid.conf" "$snippet_dir/brenvik-rewrite.conf" | with_run_programs)
  case $setup in
    none) return 0 ;;
    shipped) echo "$shipped" ;;
    before) asked_about_all url_rewrite <<<"$shipped" ;;
    every) asked_about_all 'url_rewrite|store_id' <<<"$shipped" ;;
    floor)
      grep -vE '^(url_rewrite|store_id)_access ' <<<"$shipped"
      echo "store_id_access deny all"
      echo "url_rewrite_access deny all"
      ;;
    perl)
      asked_about_all 'url_rewrite|store_id' <<<"$shipped" |
        sed -E "s#^store_id_program .*#store_id_program $perl_helper $run/storeid.rules#"
      ;;
    *) echo "proxy_bench: unknown setup $1" >&2; return 1 ;;
  esac | case $variant in
    c*) sed -E "s/concurrency=[0-9]+/concurrency=${variant#c}/" ;;
    n*) sed -E "s/^((store_id|url_rewrite)_children) [0-9]+ startup=[0-9]+/\\1 ${variant#n} startup=${variant#n}/" ;;
    *) cat ;;
  esac
}

write_urls() {
  local i
  for ((i = 0; i < 1000; i++)); do
    case $1:$((i % 10)) in
      mix:8) echo "http://r4---sn-bench.googlevideo.com/videoplayback?id=v$((i % 50))&itag=22&range=0-$i" ;;
      mix:9) echo "http://www.google.com/search?q=cats$((i % 50))" ;;
      *) echo "http://news$((i % 7)).example.com/2024/section$((i % 13))/story$i.html" ;;
    esac
  done
}

# Column N of the results of MIX and SETUP, one line per round.
result_column() {
  awk -v m="$1" -v s="$2" -v c="$3" '$2 == m && $3 == s { print $c }' "$work/results"
}
least() {
  sort -g | head -n 1
}
# The ratio of no helper's least CPU time per request to a setup's.
least_ratio() {
  awk -v b="$1" -v u="$2" 'BEGIN { if (b > 0 && u > 0) printf "%.3f", b / u; else print "-" }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The instructions Squid (callgrind, not its helpers) runs for the whole
# of one start: the URLs of MIX fetched 2 + N times, then a shutdown.
squid_instructions() {
  local name=$1 mix=$2 n=$3 port=$4 out="$work/$1-$2-$3.callgrind" pid k
  : >"$out"
  [[ $(id -u) == 0 ]] && chown proxy:proxy "$out" 2>/dev/null
  rm -f "$work/$name-cache.log"
  valgrind --tool=callgrind --vgdb=no --callgrind-out-file="$out" \
    "${squid_cmd[@]}" -N -f "$run/$name.conf" -n "bench$$${name//_/}" >"$work/$name.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q "Accepting HTTP Socket connections" "$work/$name-cache.log" 2>/dev/null && break
    sleep 0.1
  done
  for ((k = 0; k < n + 2; k++)); do
    "$bin_dir/proxy_load" --once "$port" "$work/$mix.urls" >/dev/null
  done
  kill -INT "$pid"
  wait "$pid"
  awk '/^totals:/ { print $2 }' "$out"
}

# Per setup and mix, the instructions of a start with 3 passes over the
# URLs less those of one with 1 pass, over the requests between: what one
# more request costs Squid, start-up and the first fills left out.
count_instructions() {
  local setup name mix one three lines
  command -v valgrind >/dev/null || { echo "proxy_bench: --instructions needs valgrind" >&2; return 1; }
  [[ -z "$root" ]] || { echo "proxy_bench: --instructions runs this machine's Squid only" >&2; return 1; }
  echo "== $proxy: $version; Squid's instructions per request (callgrind)"
  printf '%-6s %-12s %16s %8s\n' mix setup "instructions/req" "to none"
  : >"$work/instructions"
  for mix in $mixes; do
    lines=$(grep -c . "$work/$mix.urls")
    for setup in $setups; do
      name=${setup//\//_}
      one=$(squid_instructions "$name" "$mix" 1 "${squid_port[$setup]}")
      three=$(squid_instructions "$name" "$mix" 3 "${squid_port[$setup]}")
      if [[ -z "$one" || -z "$three" ]]; then
        echo "proxy_bench: $setup: callgrind gave no count" >&2
        return 1
      fi
      echo "$mix $setup $(((three - one) / (2 * lines)))" >>"$work/instructions"
      awk -v m="$mix" -v s="$setup" '
          $1 == m && $2 == "none" { base = $3 } $1 == m && $2 == s { n = $3 }
          END { printf "%-6s %-12s %16d %8s\n", m, s, n, (base > 0 ? sprintf("%.3f", n / base) : "-") }' \
        "$work/instructions"
    done
  done
}

bench_proxy() {
  local proxy=$1 root="" squid_bin
  case $proxy in
    squid5)
      squid_bin=$(command -v squid || echo /usr/sbin/squid)
      [[ -x "$squid_bin" ]] || { echo "proxy_bench: squid is not installed" >&2; return 1; }
      ;;
    squid6 | squid7)
      root=/var/cache/cachehelpers/$proxy-chroot
      local var=CACHEHELPERS_SQUID${proxy#squid}_CHROOT
      root=${!var:-$root}
      [[ -e "$root/.cachehelpers-$proxy-ready" && $(id -u) == 0 ]] ||
        { echo "proxy_bench: no $proxy chroot at $root (or not root): skipped" >&2; return 0; }
      squid_bin=/usr/sbin/squid
      ;;
    *) echo "proxy_bench: unknown proxy $proxy" >&2; return 1 ;;
  esac
  local squid_cmd=("$squid_bin")
  if [[ -n "$root" ]]; then
    squid_cmd=(unshare --mount --pid --fork --kill-child --mount-proc="$root/proc" chroot "$root" "$squid_bin")
  fi
  work=$(mktemp -d "$root/tmp/proxy-bench.XXXXXX") || return 1
  run=${work#"$root"}
  mkdir -p "$work/bin"
  cp "$bin_dir/vandrel-storeid" "$bin_dir/brenvik-rewrite" "$work/bin/"
  printf '%s\t%s\n' '^http:\/\/[^\/]+\.googlevideo\.com\/videoplayback\?.*id=([^&]+).*&itag=([0-9]+)' \
    'http://video.squid.internal/$1/$2' >"$work/storeid.rules"
  chmod -R a+rX "$work"
  if [[ -n "$root" ]]; then
    chroot "$root" chown -R proxy:proxy "$run"
  elif [[ $(id -u) == 0 ]] && id proxy >/dev/null 2>&1; then
    chown -R proxy:proxy "$work"
  fi
  local mix
  for mix in $mixes; do
    write_urls "$mix" >"$work/$mix.urls"
  done
  "$bin_dir/e2e_origin" "$work/origin.port" "$work/origin.log" &
  pids+=($!)
  local origin_port=""
  for _ in $(seq 1 50); do
    [[ -s "$work/origin.port" ]] && break
    sleep 0.1
  done
  origin_port=$(cat "$work/origin.port")
  echo "127.0.0.1 localhost" >"$work/hosts"

  # One Squid per setup, all running side by side (an idle one costs
  # nothing), each on its own port.
  local setup port name version
  declare -A squid_pid squid_port
  version=$("${squid_cmd[@]}" -v | head -n 1)
  for setup in $setups; do
    name=${setup//\//_}
    port=$("$bin_dir/e2e_origin" --free-port)
    {
      echo "http_port 127.0.0.1:$port"
      echo "visible_hostname proxy-bench"
      echo "cache_peer 127.0.0.1 parent $origin_port 0 no-query no-digest originserver name=origin"
      echo "never_direct allow all"
      helper_lines "$setup" || return 1
      echo "http_access allow all"
      echo "hosts_file $run/hosts"
      echo "dns_nameservers 127.0.0.1"
      echo "udp_incoming_address 127.0.0.1"
      echo "udp_outgoing_address 127.0.0.1"
      echo "shutdown_lifetime 0 seconds"
      echo "pinger_enable off"
      echo "cache_mem 64 MB"
      echo "pid_filename $run/$name.pid"
      echo "cache_log $run/$name-cache.log"
      echo "access_log stdio:$run/$name-access.log"
      echo "coredump_dir $run"
      echo "netdb_filename none"
    } >"$work/$name.conf"
    squid_port[$setup]=$port
    ((instructions)) && continue
    "${squid_cmd[@]}" -N -f "$run/$name.conf" -n "bench$$${name//_/}" >"$work/$name.out" 2>&1 &
    squid_pid[$setup]=$!
    pids+=($!)
  done
  if ((instructions)); then
    local status=0
    count_instructions || status=1
    cleanup
    pids=()
    work=""
    return "$status"
  fi
  for setup in $setups; do
    name=${setup//\//_}
    for _ in $(seq 1 100); do
      grep -q "Accepting HTTP Socket connections" "$work/$name-cache.log" 2>/dev/null && break
      sleep 0.1
    done
    grep -q "Accepting HTTP Socket connections" "$work/$name-cache.log" 2>/dev/null ||
      { echo "proxy_bench: squid ($setup) did not start" >&2; tail -n 20 "$work/$name-cache.log" >&2; return 1; }
    # Fill the cache: every URL once; then a short load to start helpers.
    for mix in $mixes; do
      "$bin_dir/proxy_load" --once "${squid_port[$setup]}" "$work/$mix.urls" >/dev/null
      "$bin_dir/proxy_load" "${squid_port[$setup]}" "$work/$mix.urls" "$connections" 1 >/dev/null
    done
  done
  echo "== $proxy: $version; $connections connections, $seconds s per run, $rounds rounds; load now: $(cut -d' ' -f1-3 /proc/loadavg)"

  local failed=0 round order i n result rate ticks_before ticks_after us ok other own_before own_after own_us
  local -a list
  read -r -a list <<<"$setups"
  n=${#list[@]}
  : >"$work/results"
  for ((round = 1; round <= rounds; round++)); do
    for mix in $mixes; do
      for ((i = 0; i < n; i++)); do
        setup=${list[$(((i + round - 1) % n))]}
        ticks_before=$(tree_ticks "${squid_pid[$setup]}")
        own_before=$(own_ticks "${squid_pid[$setup]}")
        result=$("$bin_dir/proxy_load" "${squid_port[$setup]}" "$work/$mix.urls" "$connections" "$seconds")
        ticks_after=$(tree_ticks "${squid_pid[$setup]}")
        own_after=$(own_ticks "${squid_pid[$setup]}")
        read -r _ requests _ ok _ other _ _ _ rate <<<"$result"
        if [[ -z "$result" || "${ok:-0}" == 0 ]]; then
          echo "proxy_bench: $proxy $setup: no reply ($result)" >&2
          failed=1
          continue
        fi
        us=$(per_request_us $((ticks_after - ticks_before)) "$requests")
        own_us=$(per_request_us $((own_after - own_before)) "$requests")
        printf '%s round %d %-6s %-12s %9.0f req/s %7s us CPU/req, Squid alone %s (ok %s, other %s)\n' \
          "$proxy" "$round" "$mix" "$setup" "$rate" "$us" "$own_us" "$ok" "$other"
        echo "$round $mix $setup $rate $us $own_us" >>"$work/results"
      done
    done
  done

  echo "== $proxy: medians over $rounds rounds (ratio: to no helper in the same round)"
  printf '%-6s %-12s %10s %14s %8s %12s %10s %13s %11s\n' mix setup "req/s" "us CPU/req" ratio "best us/req" "best ratio" \
    "best Squid us" "its ratio"
  for mix in $mixes; do
    for setup in $setups; do
      local med_rate med_us med_ratio
      med_rate=$(result_column "$mix" "$setup" 4 | median)
      med_us=$(result_column "$mix" "$setup" 5 | median)
      med_ratio=$(awk -v m="$mix" -v s="$setup" '
          $2 == m && $3 == "none" { base[$1] = $4 }
          $2 == m && $3 == s { rate[$1] = $4 }
          END { for (r in rate) if (base[r] > 0) printf "%.3f\n", rate[r] / base[r] }' "$work/results" | median)
      local best_us best_none best_own best_own_none
      best_us=$(result_column "$mix" "$setup" 5 | least)
      best_none=$(result_column "$mix" none 5 | least)
      best_own=$(result_column "$mix" "$setup" 6 | least)
      best_own_none=$(result_column "$mix" none 6 | least)
      printf '%-6s %-12s %10.0f %14s %8s %12s %10s %13s %11s\n' "$mix" "$setup" "$med_rate" "$med_us" "$med_ratio" \
        "${best_us:--}" "$(least_ratio "${best_none:-0}" "${best_us:-0}")" \
        "${best_own:--}" "$(least_ratio "${best_own_none:-0}" "${best_own:-0}")"
    done
  done
  for setup in $setups; do
    name=${setup//\//_}
    if grep -qE "FATAL|assertion|crashing too rapidly" "$work/$name-cache.log"; then
      failed=1
      echo "proxy_bench: $proxy $setup: cache.log reports a failure" >&2
      grep -E "FATAL|assertion|crashing" "$work/$name-cache.log" | head -n 3 >&2
    fi
  done
  cleanup
  pids=()
  work=""
  return "$failed"
}

status=0
for proxy in "${proxies[@]}"; do
  bench_proxy "$proxy" || status=1
done
exit "$status"
