# Shell functions shared by the end-to-end tests (source it from bash).
# Each test runs a proxy offline on 127.0.0.1 with the local origin server
# (e2e_origin) as its only peer, and curl as the client.
#
#   source e2e_lib.sh
#   e2e_init NAME BIN_DIR "apt-get install hint"   run folder, the required flag
#   e2e_skip "reason"            exit 77, or 1 when the test is required
#   e2e_start_origin             sets origin_port; the origin logs to $run_dir/origin.log
#   e2e_free_port                prints a free TCP port of 127.0.0.1
#   e2e_fetch PORT URL [CURL_OPTION...]   prints "STATUS X-Cache" of the final answer
#   e2e_origin_count TEXT        lines of origin.log holding TEXT
#   e2e_stop_pid PID             TERM, wait up to 10 s, then KILL
#   e2e_fail / e2e_pass "text"   counted in $failures
#   e2e_finish                   prints the verdict and exits 0 or 1
#
# The test is required (a missing tool fails it instead of skipping it)
# with CI=true or CACHEHELPERS_REQUIRE_E2E=1. Everything started is stopped
# on exit: register further PIDs with e2e_on_exit_kill PID.

e2e_init() {
  e2e_name=$1
  e2e_install_hint=$3
  bin_dir=$(cd "$2" && pwd)
  e2e_required=0
  if [[ "${CACHEHELPERS_REQUIRE_E2E:-}" == 1 || "${CI:-}" == true ]]; then
    e2e_required=1
  fi
  failures=0
  e2e_pids=()
  run_dir=$(mktemp -d "/tmp/$e2e_name.XXXXXX")
  trap e2e_cleanup EXIT
  trap 'exit 1' INT TERM HUP
}

e2e_skip() {
  if ((e2e_required)); then
    echo "FAIL: $* (the end-to-end test is required here: CI=true or CACHEHELPERS_REQUIRE_E2E=1)"
    exit 1
  fi
  echo "SKIP: $*${e2e_install_hint:+ -- $e2e_install_hint}"
  exit 77
}

e2e_on_exit_kill() {
  e2e_pids+=("$1")
}

# TERM, then KILL after 10 s; reaps the process when it is our child.
e2e_stop_pid() {
  local pid=$1
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do
    e2e_stop_pid "$pid"
  done
  if [[ -n "${KEEP_E2E:-}" ]]; then
    echo "kept $run_dir"
  else
    rm -rf "$run_dir"
  fi
}

e2e_fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

e2e_pass() {
  echo "ok: $*"
}

e2e_free_port() {
  "$bin_dir/e2e_origin" --free-port
}

e2e_start_origin() {
  "$bin_dir/e2e_origin" "$run_dir/origin.port" "$run_dir/origin.log" &
  e2e_on_exit_kill $!
  for _ in $(seq 1 50); do
    [[ -s "$run_dir/origin.port" ]] && break
    sleep 0.1
  done
  origin_port=$(cat "$run_dir/origin.port" 2>/dev/null)
  [[ -n "$origin_port" ]] || { echo "FAIL: the origin server did not start"; exit 1; }
  echo "origin server: 127.0.0.1:$origin_port"
}

# Past this many seconds since the script started no more requests are
# made, so the test ends (and cleans up) before CTest's time-out.
e2e_deadline=${e2e_deadline:-150}

# Fetches URL through the proxy on PORT; prints the final status code and
# the X-Cache header's value ("-" when absent).
e2e_fetch() {
  local port=$1 url=$2
  shift 2
  if ((SECONDS > e2e_deadline)); then
    echo "(not fetched: past the ${e2e_deadline} s deadline) ${url:0:80}" >&2
    echo "000 -"
    return 1
  fi
  curl -s -o /dev/null -D - --max-time 10 -x "http://127.0.0.1:$port" "$@" "$url" | tr -d '\r' |
    awk 'tolower($1) ~ /^http\// { status = $2; cache = "-" }
         tolower($1) == "x-cache:" { cache = $2 " " $3 " " $4 }
         END { print (status == "" ? "000" : status), (cache == "" ? "-" : cache) }'
}

e2e_origin_count() {
  grep -cF -- "$1" "$run_dir/origin.log"
}

e2e_finish() {
  if ((failures > 0)); then
    echo "FAILED: $failures check(s)"
    exit 1
  fi
  echo "PASSED"
  exit 0
}
