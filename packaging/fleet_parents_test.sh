#!/usr/bin/env bash
# vandrel-fleet-parents.sh as an administrator runs it: arguments it cannot
# use give a usage message and status 2 with nothing on standard output
# (nothing half-written to paste), and its lines for 2 and 5 parents, with
# either fallback, beside vandrel-storeid.conf with --buckets, are what
# Debian's Squid parses without an error or a warning.
#   fleet_parents_test.sh GENERATOR SNIPPET-DIR WORK-DIR PROGRAM-DIR INSTALLED-DIR
# Exit status: 0 passed, 1 failed (squid missing: only the argument checks).
set -uo pipefail
generator=$1 snippets=$2 work=$3 program_dir=$4 installed_dir=${5%/}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Arguments it cannot use, one case a line (words split on spaces).
while read -r args; do
  # shellcheck disable=SC2086
  out=$("$generator" $args 2>/dev/null)
  status=$?
  [[ $status == 2 && -z "$out" ]] || fail "\"$args\": status $status, output [${out:0:80}]"
done <<'CASES'
a:1
a:1 b
a:1 b:0
a:1 b:x
a:1 b:70000
a;x:1 b:2
a:1 b:2#
a:1 b%0a:2
--fallback nowhere a:1 b:2
--fallback
-h
CASES
out=$("$generator" 'a:1' $'b\nhttp_access:2' 2>/dev/null) && fail "a newline in a host was taken: [$out]"

squid=$(command -v squid || true)
[[ -n "$squid" ]] || squid=/usr/sbin/squid
if [[ ! -x "$squid" ]]; then
  echo "squid is not installed: the lines are not parsed"
else
  mkdir -p "$work"
  for fallback in parent direct; do
    for parents in "10.0.0.1:3128 10.0.0.2:3128" \
                   "p1.example:3128 p2.example:3129 10.0.0.3:8080 [::1]:3128 p5.example:3128"; do
      n=$(wc -w <<<"$parents")
      conf="$work/fleet-$fallback-$n.conf"
      {
        echo "http_port 127.0.0.1:3128"
        echo "visible_hostname fleet-test"
        echo "pid_filename $work/squid.pid"
        sed -E "s|^store_id_program[[:space:]]+$installed_dir/vandrel-storeid|store_id_program $program_dir/vandrel-storeid --buckets $n|" \
          "$snippets/vandrel-storeid.conf"
        # shellcheck disable=SC2086
        "$generator" --fallback "$fallback" $parents || echo "generator failed"
        echo "http_access allow all"
      } >"$conf"
      report=$("$squid" -k parse -f "$conf" 2>&1)
      if grep -E 'FATAL|ERROR|WARNING|generator failed|Bungled' <<<"$report"; then
        fail "squid -k parse objects to $conf"
      fi
      grep -q -- "--buckets $n" "$conf" || fail "$conf: no --buckets $n on store_id_program"
    done
  done
fi
((failures == 0)) && echo "PASSED" || echo "FAILED: $failures"
((failures == 0))
