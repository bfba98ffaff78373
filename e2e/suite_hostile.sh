# The hostile suite of run_e2e.sh (--suite hostile), sourced by it: what a
# client or an administrator can do to the helpers under the running proxy.
#   options: helper lines with the options for a person (--check,
#            --explain, -v) leave squid serving, searches filtered, and a
#            cache.log without a crash, each helper saying once what it
#            ignored;
#   stall:   thirty crafted searches at once, each long and made to make
#            twenty costly rules backtrack, do not hold up another client's
#            CONNECT for a second.

hostile_rules() {
  local i
  printf '%s\t%s\t%s\n' '(?:\w|\.)+\.googlevideo\.com\/videoplayback\?.*[?&]id=([^&]+)' \
    'http://googlevideo.squid.internal/$1' googlevideo
  for i in $(seq 1 20); do
    printf '%s\t%s\t%s\n' "(?:\\w|\\.)+\\.cdn$i\\.com\\/videoplayback\\?.*[?&]id=([^&]+)" \
      "http://cdn$i.squid.internal/\$1" "cdn$i"
  done
}

run_hostile() {
  local name=hostile i crafted seconds pids=()
  hostile_rules >"$run_dir/hostile.rules"
  chmod 644 "$run_dir/hostile.rules"
  begin_run $name "
url_rewrite_program $run/bin/brenvik-rewrite --check --rules $run/hostile.rules --explain
url_rewrite_children 2 startup=2 idle=1 concurrency=4
store_id_program $run/bin/vandrel-storeid -v --check --rules $run/hostile.rules
store_id_children 2 startup=2 idle=1 concurrency=4" || return
  for i in 1 2 3; do
    fetch "http://www.google.com/search?q=options$i" >/dev/null
  done
  if [[ $(origin_lines | grep -c "GET /search?q=options[0-9]&safe=strict host=www.google.com") == 3 ]]; then
    e2e_pass "options: squid serves, searches filtered, with --check, --explain and -v on the helper lines"
  else
    e2e_fail "options: searches did not reach the origin filtered"
  fi
  check_cache_log $name
  if grep -q "brenvik-rewrite: started by the proxy (standard input is a socket): --check, --explain ignored" \
       "$run_dir/$name-cache.log" &&
     grep -q "vandrel-storeid: started by the proxy (standard input is a socket): -v, --check ignored" \
       "$run_dir/$name-cache.log"; then
    e2e_pass "options: each helper says once in cache.log what it ignored"
  else
    e2e_fail "options: no note of the ignored options in cache.log:"
    grep -E "brenvik-rewrite|vandrel-storeid" "$run_dir/$name-cache.log" | head -n 6 | cut -c 1-200
  fi

  # The stall: thirty crafted searches at once, then another client's CONNECT.
  crafted="http://www.google.com/search?q=$(printf 'a.%.0s' $(seq 3900))"
  for i in $(seq 1 20); do
    crafted+="-.cdn$i.com/videoplayback?"
  done
  crafted+="id=1"
  crafted=${crafted:0:8000}
  for i in $(seq 1 30); do
    curl -s -o /dev/null --max-time 30 -x "http://127.0.0.1:$port" "$crafted&n=$i" 2>/dev/null &
    pids+=($!)
  done
  sleep 0.05
  seconds=$(curl -s -o /dev/null -w '%{time_total}' --max-time 30 -p -x "http://127.0.0.1:$port" \
              "https://www.example.com/" 2>/dev/null) || true
  wait "${pids[@]}" 2>/dev/null
  if awk -v s="${seconds:-99}" 'BEGIN { exit !(s < 1) }'; then
    e2e_pass "stall: another client's CONNECT answered in $seconds s during 30 crafted searches"
  else
    e2e_fail "stall: another client's CONNECT took ${seconds:-more than 30} s during 30 crafted searches"
  fi
  if [[ -z $(origin_lines | unfiltered_searches) ]]; then
    e2e_pass "stall: no search reached the origin unfiltered"
  else
    e2e_fail "stall: a search reached the origin unfiltered"
  fi
  check_cache_log $name
  stop_squid
}
