# The fleet suite (run_e2e.sh --suite fleet sources this file and calls
# run_fleet): one object under several URLs, kept once across Squid's SMP
# workers, siblings, a parent and a parent array, with vandrel-storeid on
# every proxy behind its shipped snippet. Several proxies run at once, each
# on its own free port of 127.0.0.1 and under its own service name (-n).
#
#   smp       2 workers, a rock cache_dir, memory_cache_shared on, each
#             worker also on a port of its own: a variant fetched through
#             worker 1 is a hit through worker 2 (and the origin is asked
#             once). Where the proxy cannot have its shared memory (no
#             /dev/shm for it), said and left out.
#   siblings  A, and B_icp and B_htcp with A as their sibling over ICP and
#             HTCP: a variant stored in A is a SIBLING_HIT for another
#             variant asked of B (both ask with the store key).
#   parent    child C with A as its parent (never_direct): 3 variants
#             through C, one origin request.
#   array     parents P1, P2, P3; a frontend F routed by the bucket_ note
#             of vandrel-storeid --buckets 3 (the lines that
#             packaging/conf/vandrel-fleet-parents.sh writes) and a frontend
#             G with the same parents as CARP peers, neither caching. The
#             same load through each (30 objects x 5 variants on different
#             hosts, objects of their own): F reaches the origin once per
#             object, each object in one parent; G more often. Both counts,
#             the copies per object and the requests per parent are shown.
#   failover  P2 stopped: another load through F (30 objects x 2
#             variants), every request served
#             (bucket 2 by its fallback, P3), origin requests at most one
#             per object; P2 started again: bucket 2 back at P2 within a
#             bounded wait (reported).
# Every proxy's cache.log stays free of $bad_strings (no helper exits).

declare -A fleet_wrapper=() fleet_port=()
fleet_generator="$here/../packaging/conf/vandrel-fleet-parents.sh"
fleet_objects=30
fleet_variants=5

# The squid.conf of NAME on PORT, with LINES (peers, ports, the helper):
# run_e2e.sh's, without its origin peer and never_direct (its lines 3 and 4:
# each proxy here has peers of its own) and without udp_outgoing_address
# (ICP replies must come from the address that the queries went to), with
# a name of its own; every proxy logs "result/status hierarchy/peer-port
# URL bucket".
fleet_config() {
  local name=$1 port=$2 lines=$3 conf="$run_dir/$1.conf"
  write_config "$name" "$lines" "$port"
  sed -i -e '3,4d' -e "s/^visible_hostname .*/visible_hostname fleet-$name/" \
      -e '/^udp_outgoing_address /d' \
      -e "s/^udp_incoming_address .*/udp_incoming_address ${fleet_udp:-127.0.0.1}/" "$conf"
  {
    [[ -z "${fleet_udp:-}" ]] || echo "http_port $fleet_udp:$port"
    echo "logformat fleet %Ss/%03>Hs %Sh/%<p %ru %{bucket_}note"
    echo "access_log $run/$name-access.log fleet"
  } >>"$conf"
}

# The origin as the only way out, for a proxy that stores.
fleet_origin_lines() {
  echo "cache_peer 127.0.0.1 parent $origin_port 0 no-query no-digest originserver name=origin"
  echo "never_direct allow all"
}

# vandrel-storeid's shipped snippet, for this run's program (with ARGS).
fleet_helper_lines() {
  with_run_programs <"$snippet_dir/vandrel-storeid.conf" |
    sed -E "s#^(store_id_program[[:space:]]+[^[:space:]]+)#\\1${1:+ $1}#"
}

# The "Accepting" lines of cache.log that say every worker of CONF listens
# on every port of its own: each http_port outside an if block once per
# worker, each one inside an if block (one worker's port) once.
fleet_listeners() {
  local conf=$1 workers=$2
  awk -v workers="$workers" '
    /^if / { inside = 1 } /^endif/ { inside = 0 }
    /^http_port / { n += inside ? 1 : workers }
    END { print n + 0 }' "$conf"
}

# fleet_start NAME PORT LINES [WORKERS]: writes the configuration, starts
# the proxy and waits (up to 30 s) until each worker accepts connections on
# each of its ports (a worker whose ports are still opening when the proxy
# is stopped ends with a FATAL line). Status 2 when the port was taken
# meanwhile.
fleet_start() {
  local name=$1 port=$2 lines=$3 workers=${4:-1} log="$run_dir/$1-cache.log" mode=-N
  local listeners
  fleet_config "$name" "$port" "$lines"
  listeners=$(fleet_listeners "$run_dir/$name.conf" "$workers")
  rm -f "$log"
  ((workers > 1)) && mode=--foreground
  if ((workers > 1)) || grep -q '^cache_dir' "$run_dir/$name.conf"; then
    "${squid_cmd[@]}" -z "$mode" -f "$run/$name.conf" -n "$service$name" \
      >"$run_dir/$name-z.out" 2>&1
  fi
  (ulimit -c 1; exec "${squid_cmd[@]}" "$mode" -f "$run/$name.conf" -n "$service$name") \
    >"$run_dir/$name-squid.out" 2>&1 &
  fleet_wrapper[$name]=$!
  fleet_port[$name]=$port
  for _ in $(seq 1 300); do
    if (($(cat "$log" 2>/dev/null | grep -c "Accepting HTTP Socket connections") >= listeners)); then
      return 0
    fi
    if ! kill -0 "${fleet_wrapper[$name]}" 2>/dev/null || grep -q FATAL "$log" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  fleet_stop "$name"
  grep -q "Address already in use" "$log" 2>/dev/null && return 2
  echo "FAIL: squid $name did not start"
  cat "$run_dir/$name-squid.out" "$log" 2>/dev/null | grep -v '^[0-9/ :]*| Processing' | tail -n 20
  return 1
}

# fleet_begin NAME LINES [WORKERS]: fleet_start on a free port.
fleet_begin() {
  local name=$1
  echo "== $name (at $SECONDS s)"
  if ! e2e_on_free_port fleet_start_on "$@"; then
    e2e_fail "$name: squid did not start"
    return 1
  fi
}
fleet_start_on() {
  local port=${!#}
  fleet_start "$1" "$port" "$2" "${4:+$3}"
}

# fleet_stop NAME...: stops them, all at once (run_e2e.sh's stop_squid_at).
fleet_stop() {
  local name wrappers=()
  for name in "$@"; do
    [[ -n "${fleet_wrapper[$name]:-}" ]] || continue
    wrappers+=("${fleet_wrapper[$name]}")
    unset "fleet_wrapper[$name]"
  done
  ((${#wrappers[@]} == 0)) || stop_squid_at "${wrappers[@]}"
}

fleet_stop_all() {
  fleet_stop "${!fleet_wrapper[@]}"
  rm -f "$root/dev/shm/$service"*
  rm -f "$root/run/squid/$service"*.ipc
}
e2e_on_exit fleet_stop_all

# The URL of variant V (1..5) of object ID: five hosts, each with
# parameters of its own, one video.
fleet_url() {
  local id=$1 v=$2
  case $v in
    1) echo "http://r1---sn-fa.googlevideo.com/videoplayback?id=$id&itag=22&sig=a1" ;;
    2) echo "http://www.youtube.com/videoplayback?sparams=x&id=$id&itag=22&sig=b2&cpn=2" ;;
    3) echo "http://r3---sn-fc.googlevideo.com/videoplayback?itag=22&id=$id&ip=3" ;;
    4) echo "http://r4---sn-fd.googlevideo.com/videoplayback?id=$id&itag=22&sig=d4&cpn=4" ;;
    *) echo "http://r5---sn-fe.googlevideo.com/videoplayback?mt=5&id=$id&itag=22" ;;
  esac
}

# fleet_get PORT URL: prints the status code (000: none).
fleet_get() {
  if e2e_past_deadline "$2"; then
    echo 000
    return 1
  fi
  curl -s -o /dev/null -w '%{http_code}' --max-time 10 -x "http://127.0.0.1:$1" "$2"
}

# Origin requests for object ID.
fleet_at_origin() {
  grep -c -- "[?&]id=$1&" "$origin_log"
}

# fleet_load PORT PREFIX COUNT VARIANTS: every variant of objects
# PREFIX1..PREFIXCOUNT through PORT, variant by variant (the objects of a
# variant at once, up to 30 at a time; a variant only after the one before has
# been served); prints the requests that did not get 200 (nothing when all
# did).
fleet_load() {
  local port=$1 prefix=$2 count=$3 variants=$4 v i urls
  for ((v = 1; v <= variants; v++)); do
    if e2e_past_deadline "$prefix load, variant $v"; then
      echo "$prefix/$v:not-sent"
      continue
    fi
    urls=()
    for ((i = 1; i <= count; i++)); do
      urls+=(-o /dev/null "$(fleet_url "$prefix$i" "$v")")
    done
    curl -s --no-progress-meter --parallel --parallel-max 30 --max-time 10 -x "http://127.0.0.1:$port" \
      -w '%{http_code} %{url_effective}\n' "${urls[@]}" 2>/dev/null | awk '$1 != 200 { print $1 ":" $2 }'
  done
}

# Origin requests for objects PREFIX1..PREFIXCOUNT.
fleet_origin_total() {
  grep -cE -- "[?&]id=$1[0-9]+&" "$origin_log"
}

# fleet_copies PREFIX COUNT PARENT...: how many objects are stored in how
# many parents ("1 parent: 30"), from the parents' logs (a miss that the
# parent fetched stores a copy).
fleet_copies() {
  local prefix=$1 count=$2 i copies parent
  shift 2
  for ((i = 1; i <= count; i++)); do
    copies=0
    for parent in "$@"; do
      grep -qE "^TCP_MISS/200 .*[?&]id=$prefix$i&" "$run_dir/$parent-access.log" && copies=$((copies + 1))
    done
    echo "$copies"
  done | sort -n | uniq -c | awk '{ printf "%s%d in %d parent(s)", sep, $1, $2; sep = ", " }'
}

# fleet_spread PREFIX PARENT...: the load's requests that each parent got.
fleet_spread() {
  local prefix=$1 parent
  shift
  for parent in "$@"; do
    printf '%s %s  ' "$parent" "$(grep -cE "[?&]id=$prefix[0-9]+&" "$run_dir/$parent-access.log")"
  done
}

fleet_check_logs() {
  local name
  for name in "$@"; do
    e2e_check_cache_log "$run_dir/$name-cache.log" "$name: "
  done
}

# --- smp -------------------------------------------------------------------
fleet_smp() {
  if [[ ! -d "$root/dev/shm" || ! -w "$root/dev/shm" ]]; then
    echo "   smp: left out, $proxy has no /dev/shm for its shared memory here"
    return 0
  fi
  # The workers' sockets: in /run/squid, which Debian's service makes when
  # it starts (it may never have run here).
  if [[ ! -d "$root/run/squid" ]]; then
    if mkdir -p "$root/run/squid" 2>/dev/null; then
      if [[ -n "$root" ]]; then
        chroot "$root" chown proxy:proxy /run/squid
      else
        chown proxy:proxy /run/squid 2>/dev/null
      fi
    fi
  fi
  if [[ ! -w "$root/run/squid" ]]; then
    echo "   smp: left out, $proxy cannot have its workers' sockets in /run/squid here"
    return 0
  fi
  local w1 w2 lines first second
  w1=$(e2e_free_port)
  w2=$(e2e_free_port)
  mkdir -p "$run_dir/rock"
  [[ -n "$root" ]] && chroot "$root" chown proxy:proxy "$run/rock"
  [[ -z "$root" && $(id -u) == 0 ]] && chown proxy:proxy "$run_dir/rock" 2>/dev/null
  lines=$(fleet_origin_lines
          echo "workers 2"
          echo "cache_dir rock $run/rock 32"
          echo "memory_cache_shared on"
          echo "if \${process_number} = 1"
          echo "http_port 127.0.0.1:$w1"
          echo "endif"
          echo "if \${process_number} = 2"
          echo "http_port 127.0.0.1:$w2"
          echo "endif"
          fleet_helper_lines)
  fleet_begin smp "$lines" 2 || return
  first=$(e2e_fetch "$w1" "$(fleet_url smp1 1)")
  second=$(e2e_fetch "$w2" "$(fleet_url smp1 2)")
  local log="$run_dir/smp-access.log"
  if [[ $(grep -c . "$log") == 2 && $(sed -n 2p "$log") =~ ^TCP_(MEM_)?HIT/200 &&
        $(fleet_at_origin smp1) == 1 ]]; then
    e2e_pass "smp: a variant fetched through worker 1 is a hit through worker 2, one origin request"
  else
    e2e_fail "smp: worker 1 [$first], worker 2 [$second], $(fleet_at_origin smp1) origin requests; log:"
    cut -c 1-200 "$log"
  fi
  fleet_stop smp
  fleet_check_logs smp
}

# --- siblings and parent ---------------------------------------------------
fleet_siblings_and_parent() {
  local icp htcp lines
  icp=$(e2e_free_port)
  htcp=$(e2e_free_port)
  lines=$(fleet_origin_lines
          echo "icp_port $icp"
          echo "htcp_port $htcp"
          echo "icp_access allow all"
          echo "htcp_access allow all"
          fleet_helper_lines)
  # A's ICP and HTCP on an address of their own: Squid ignores an ICP
  # query from its own address ("sent by myself"), whatever the port.
  fleet_udp=127.0.0.2 fleet_begin a "$lines" || return
  local a=${fleet_port[a]} kind peer
  local a_host=127.0.0.2
  for kind in icp htcp; do
    if [[ $kind == icp ]]; then
      peer="cache_peer $a_host sibling $a $icp name=a"
    else
      peer="cache_peer $a_host sibling $a $htcp htcp name=a"
    fi
    lines=$(echo "$peer"
            fleet_origin_lines
            echo "icp_port $(e2e_free_port)"
            echo "icp_query_timeout 2000"
            echo "htcp_port $(e2e_free_port)"
            fleet_helper_lines)
    fleet_begin "b$kind" "$lines" || continue
    fleet_get "$a" "$(fleet_url "sib$kind" 1)" >/dev/null
    fleet_get "${fleet_port[b$kind]}" "$(fleet_url "sib$kind" 2)" >/dev/null
    if grep -qE "^TCP_MISS/200 SIBLING_HIT/$a .*[?&]id=sib$kind&" "$run_dir/b$kind-access.log" &&
       [[ $(fleet_at_origin "sib$kind") == 1 ]]; then
      e2e_pass "siblings over ${kind^^}: a variant stored in A is a SIBLING_HIT for another variant asked of B"
    else
      e2e_fail "siblings over ${kind^^}: $(fleet_at_origin "sib$kind") origin requests; B's log:"
      cut -c 1-200 "$run_dir/b$kind-access.log"
    fi
    fleet_stop "b$kind"
  done

  lines=$(echo "cache_peer 127.0.0.1 parent $a 0 no-query no-digest name=a"
          echo "never_direct allow all"
          fleet_helper_lines)
  fleet_begin c "$lines" || return
  local statuses
  statuses=$(for v in 1 2 3; do fleet_get "${fleet_port[c]}" "$(fleet_url parent1 "$v")"; echo; done)
  if [[ $(echo $statuses) == "200 200 200" && $(fleet_at_origin parent1) == 1 ]]; then
    e2e_pass "parent: 3 variants through child and parent, one origin request"
  else
    e2e_fail "parent: statuses [$(echo $statuses)], $(fleet_at_origin parent1) origin requests"
  fi
  fleet_stop c a
  fleet_check_logs a bicp bhtcp c
}

# --- array and failover ----------------------------------------------------
fleet_array() {
  local p lines parents=()
  for p in p1 p2 p3; do
    lines=$(fleet_origin_lines; fleet_helper_lines)
    fleet_begin "$p" "$lines" || return
    parents+=("127.0.0.1:${fleet_port[$p]}")
  done
  local routed
  if ! routed=$("$fleet_generator" "${parents[@]}"); then
    e2e_fail "array: vandrel-fleet-parents.sh failed"
    return
  fi
  lines=$(echo "cache deny all"
          echo "$routed"
          fleet_helper_lines "--buckets 3")
  fleet_begin f "$lines" || return
  lines=$(echo "cache deny all"
          for p in p1 p2 p3; do
            echo "cache_peer 127.0.0.1 parent ${fleet_port[$p]} 0 no-query no-digest carp name=$p"
          done
          echo "never_direct allow all")
  fleet_begin g "$lines" || return

  local failed routed_count carp_count n=$fleet_objects
  failed=$(fleet_load "${fleet_port[f]}" key "$n" "$fleet_variants")
  routed_count=$(fleet_origin_total key)
  failed+=$(fleet_load "${fleet_port[g]}" carp "$n" "$fleet_variants")
  carp_count=$(fleet_origin_total carp)
  echo "   routed by key: $routed_count origin requests for $n objects x $fleet_variants variants;" \
       "copies: $(fleet_copies key "$n" p1 p2 p3); requests: $(fleet_spread key p1 p2 p3); frontend: $(fleet_paths key)"
  echo "   CARP:          $carp_count origin requests for $n objects x $fleet_variants variants;" \
       "copies: $(fleet_copies carp "$n" p1 p2 p3); requests: $(fleet_spread carp p1 p2 p3)"
  if [[ -z "$failed" ]]; then
    e2e_pass "array: every request served through both frontends"
  else
    e2e_fail "array: requests not served: $(echo $failed | cut -c 1-300)"
  fi
  if ((routed_count == n && carp_count > n)); then
    e2e_pass "array: routed by key, the origin is asked once per object ($routed_count); by CARP, $carp_count times"
  else
    e2e_fail "array: routed by key $routed_count origin requests (want $n), CARP $carp_count (want more)"
  fi
  # Each parent got some of the buckets: no parent is left idle.
  local idle
  idle=$(fleet_spread key p1 p2 p3 | grep -oE 'p[0-9] 0 ')
  [[ -z "$idle" ]] && e2e_pass "array: every parent has a share of the buckets" ||
    e2e_fail "array: a parent got no bucket: $idle"

  fleet_failover
  fleet_stop g f p1 p2 p3
  fleet_check_logs p1 p2 p3 f g
}

# fleet_paths PREFIX: how the frontend F sent the requests of the load
# PREFIX: counts of "result hierarchy-code parent".
fleet_paths() {
  grep -E "[?&]id=$1[0-9]+&" "$run_dir/f-access.log" |
    awk -v ports="${fleet_port[p1]}=p1 ${fleet_port[p2]}=p2 ${fleet_port[p3]}=p3" '
      BEGIN { n = split(ports, list, " "); for (i = 1; i <= n; i++) { split(list[i], kv, "="); name[kv[1]] = kv[2] } }
      { split($2, hp, "/"); p = (hp[2] in name) ? name[hp[2]] : hp[2]; count[$1 " " hp[1] " " p]++ }
      END { for (k in count) printf "%d %s; ", count[k], k }'
}

fleet_failover() {
  local p2_port=${fleet_port[p2]} f=${fleet_port[f]} n=$fleet_objects failed count
  echo "== failover: p2 stopped (at $SECONDS s)"
  fleet_stop p2
  failed=$(fleet_load "$f" down "$n" 2)
  count=$(fleet_origin_total down)
  echo "   with p2 stopped: $count origin requests for $n objects x 2 variants;" \
       "requests: $(fleet_spread down p1 p3); frontend: $(fleet_paths down)"
  if [[ -z "$failed" ]] && ((count <= n)); then
    e2e_pass "failover: with a parent stopped every request is served, $count origin requests for $n objects"
  else
    e2e_fail "failover: not served [$(echo $failed | cut -c 1-300)], $count origin requests (at most $n)"
  fi

  # Back: p2 again on its port; bucket 2's requests return to it once the
  # frontend has seen it alive. New objects of bucket 2, one at a time, up
  # to 30 s.
  local lines back=""
  lines=$(fleet_origin_lines; fleet_helper_lines)
  if ! fleet_start p2 "$p2_port" "$lines"; then
    e2e_fail "failover: p2 did not start again on its port"
    return
  fi
  local start=$SECONDS i=0
  while ((SECONDS - start < 30)) && [[ -z "$back" ]]; do
    i=$((i + 1))
    fleet_get "$f" "$(fleet_url "up$i" 1)" >/dev/null || break
    grep -qE "[?&]id=up$i&.* 2\$" "$run_dir/f-access.log" || continue
    if grep -qE "[?&]id=up$i&" "$run_dir/p2-access.log"; then
      back=$i
    else
      sleep 1
    fi
  done
  if [[ -n "$back" ]]; then
    e2e_pass "failover: bucket 2 back at p2 after it started again ($((SECONDS - start)) s, request $i)"
  else
    e2e_fail "failover: bucket 2 did not return to p2 within 30 s"
  fi
  echo "   the frontend's cache.log: $(grep -oE "Detected (DEAD|REVIVED) [A-Za-z]+: [a-z_0-9]+" "$run_dir/f-cache.log" |
    uniq -c | tr -s ' ' | tr '\n' ';')"
}

# CACHEHELPERS_FLEET_PARTS chooses parts (default: all), for a look at one.
run_fleet() {
  local part
  # Several proxies at once: the other suites' time (400 s), well inside
  # CTest's 540 even on a busy machine.
  e2e_deadline=400
  for part in ${CACHEHELPERS_FLEET_PARTS:-smp siblings_and_parent array}; do
    "fleet_$part"
  done
}
