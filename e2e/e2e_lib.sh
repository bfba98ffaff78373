# Shell functions shared by the end-to-end tests (source it from bash).
# Each test runs a proxy offline on 127.0.0.1 with the local origin server
# (e2e_origin) as its only peer, and curl as the client.
#
#   source e2e_lib.sh
#   e2e_skip "reason" ["what to do"]   exit 77, or 1 when the test is required
#                                (works before e2e_init too)
#   e2e_init NAME BIN_DIR "apt-get install hint" [ROOT]
#                                the run folder, $run_dir (under ROOT/tmp,
#                                ROOT being the proxy's chroot, or /tmp) and
#                                $run (the same folder as the proxy sees it)
#   e2e_start_origin             sets origin_port; the origin logs to $run_dir/origin.log
#   e2e_server_port FILE WHAT    prints the port a test server wrote to FILE
#   e2e_free_port                prints a free TCP port of 127.0.0.1
#   e2e_on_free_port CMD [ARG...]  runs CMD ARG... PORT on a free port ($port),
#                                on another while CMD returns 2 (port taken)
#   e2e_fetch PORT URL [CURL_OPTION...]   prints "STATUS CACHE" of the final
#                                answer (CACHE: X-Cache's or Cache-Status's value)
#   e2e_past_deadline WHAT       true (and says so) past $e2e_deadline seconds
#   e2e_url_of_length N HEAD [FILL]   HEAD padded with FILL ("a") to N bytes
#   e2e_origin_count TEXT        lines of origin.log holding TEXT
#   e2e_check_cache_log FILE [LABEL]   a failure per string of $bad_strings in FILE
#   e2e_stop_pid PID             TERM, wait up to 10 s, then KILL
#   e2e_fail / e2e_pass "text"   counted in $failures
#   e2e_finish [NOTE]            prints the verdict and exits 0 or 1
#
# The test is required (a missing tool fails it instead of skipping it)
# with CI=true or CACHEHELPERS_REQUIRE_E2E=1. Everything started is stopped
# on exit: register further PIDs with e2e_on_exit_kill PID, and a function
# that stops more (run after those PIDs are stopped, before the run folder
# is removed) with e2e_on_exit FUNCTION. Processes started
# with "${e2e_die_with_me[@]}" before their command end when the test's
# shell ends, even killed outright (a parent-death signal, where setpriv is
# installed); the origin server is started so.

e2e_die_with_me=()
if command -v setpriv >/dev/null; then
  e2e_die_with_me=(setpriv --pdeathsig KILL --)
fi

e2e_is_required() {
  [[ "${CACHEHELPERS_REQUIRE_E2E:-}" == 1 || "${CI:-}" == true ]]
}

e2e_init() {
  e2e_name=$1
  e2e_install_hint=$3
  e2e_root=${4:-}
  bin_dir=$(cd "$2" && pwd)
  failures=0
  e2e_pids=()
  e2e_exit_hooks=()
  run_dir=$(mktemp -d "$e2e_root/tmp/$e2e_name.XXXXXX") || { echo "FAIL: no run folder"; exit 1; }
  run=${run_dir#"$e2e_root"}
  trap e2e_cleanup EXIT
  trap 'exit 1' INT TERM HUP PIPE
}

e2e_skip() {
  local hint=${2:-${e2e_install_hint:-}}
  if e2e_is_required; then
    echo "FAIL: $1 (the end-to-end test is required here: CI=true or CACHEHELPERS_REQUIRE_E2E=1)"
    exit 1
  fi
  echo "SKIP: $1${hint:+ -- $hint}"
  exit 77
}

e2e_on_exit_kill() {
  e2e_pids+=("$1")
}

e2e_on_exit() {
  e2e_exit_hooks+=("$1")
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
  local hook pid
  for pid in "${e2e_pids[@]}"; do
    e2e_stop_pid "$pid"
  done
  for hook in "${e2e_exit_hooks[@]}"; do
    "$hook"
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

# e2e_on_free_port COMMAND [ARG...]: runs COMMAND ARG... PORT on a port
# that was free when chosen, and again on another (three tries in all)
# while COMMAND returns 2 (the port was taken meanwhile). Sets $port;
# returns COMMAND's status.
e2e_on_free_port() {
  local status=1
  for _ in 1 2 3; do
    port=$(e2e_free_port)
    "$@" "$port"
    status=$?
    ((status == 2)) || break
  done
  return "$status"
}

# e2e_server_port FILE WHAT: the port a test server writes to FILE once it
# listens, waited for up to 5 s; without it the run fails ("WHAT did not
# start").
e2e_server_port() {
  local file=$1 what=$2 port=""
  for _ in $(seq 1 50); do
    [[ -s "$file" ]] && break
    sleep 0.1
  done
  port=$(cat "$file" 2>/dev/null)
  [[ -n "$port" ]] || { echo "FAIL: $what did not start" >&2; return 1; }
  echo "$port"
}

e2e_start_origin() {
  "${e2e_die_with_me[@]}" "$bin_dir/e2e_origin" "$run_dir/origin.port" "$run_dir/origin.log" &
  e2e_on_exit_kill $!
  origin_port=$(e2e_server_port "$run_dir/origin.port" "the origin server") || exit 1
  echo "origin server: 127.0.0.1:$origin_port"
}

# Past this many seconds since the script started no more requests are
# made, so the test ends (and cleans up) before CTest's time-out.
e2e_deadline=${e2e_deadline:-150}

# e2e_past_deadline WHAT: true past the deadline, saying that WHAT was not sent.
e2e_past_deadline() {
  if ((SECONDS > e2e_deadline)); then
    echo "(not sent: past the ${e2e_deadline} s deadline) ${1:0:100}" >&2
    return 0
  fi
  return 1
}

# Fetches URL through the proxy on PORT; prints the final status code and
# the cache header's value ("-" when absent): X-Cache up to Squid 5,
# Cache-Status from Squid 6 on.
e2e_fetch() {
  local port=$1 url=$2
  shift 2
  if e2e_past_deadline "$url"; then
    echo "000 -"
    return 1
  fi
  curl -s -o /dev/null -D - --max-time 10 -x "http://127.0.0.1:$port" "$@" "$url" | tr -d '\r' |
    awk 'tolower($1) ~ /^http\// { status = $2; cache = "-" }
         tolower($1) == "x-cache:" || tolower($1) == "cache-status:" { $1 = ""; cache = substr($0, 2) }
         END { print (status == "" ? "000" : status), (cache == "" ? "-" : cache) }'
}

# A URL of exactly N bytes: HEAD, then as many bytes of FILL as needed.
e2e_url_of_length() {
  local n=$1 head=$2 text=${3:-a}
  local need=$((n - ${#head}))
  ((need > 0)) || need=0
  while ((${#text} < need)); do
    text+=$text
  done
  printf '%s%s' "$head" "${text:0:need}"
}

e2e_origin_count() {
  grep -cF -- "$1" "$run_dir/origin.log"
}

# e2e_check_cache_log FILE [LABEL]: a failure for each string of
# $bad_strings that FILE holds (LABEL starts the message).
e2e_check_cache_log() {
  local file=$1 label=${2:-} bad
  for bad in "${bad_strings[@]}"; do
    if grep -qF -- "$bad" "$file"; then
      e2e_fail "${label}cache.log holds \"$bad\""
      grep -F -- "$bad" "$file" | head -n 5 | cut -c 1-300
    fi
  done
}

e2e_finish() {
  if ((failures > 0)); then
    echo "FAILED: $failures check(s)${1:+ ($1)}"
    exit 1
  fi
  echo "PASSED${1:+ ($1)}"
  exit 0
}
