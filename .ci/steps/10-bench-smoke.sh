#!/usr/bin/env bash
# Benchmark smoke run: the runner, the echo helper and the micro-benchmarks
# still build and run, and every program answers every corpus line. Times are
# printed for the log only; nothing here passes or fails on speed.
set -euo pipefail
build="${BUILD_DIR:-build}"
cmake --preset ci -B "$build" >/dev/null
cmake --build "$build" --target helper_bench echo_helper vandrel brenvik make_corpus report_bench vandrel-report
"$build/bin/helper_bench" --lines 20000 --lockstep-lines 1000 --rounds 1
"$build/bin/helper_bench" --lines 5000 --lockstep-lines 200 --rounds 1 --pin
if [ -x "$build/bin/chain_microbench" ]; then
  "$build/bin/chain_microbench" --benchmark_min_time=0.01 --benchmark_filter='BM_Chain<rewrite_(store_key|safesearch)>/-1|BM_GetDomain'
fi
"$build/bin/report_bench" --lines 200000 --rounds 1
"$build/bin/report_bench" --lines 100000 --rounds 1 --gzip
# The corpus is deterministic: the same seed gives the same bytes.
a=$("$build/bin/make_corpus" 5000 7 | sha256sum)
b=$("$build/bin/make_corpus" 5000 7 | sha256sum)
[ "$a" = "$b" ]
a=$("$build/bin/make_corpus" --access-log 5000 7 | sha256sum)
b=$("$build/bin/make_corpus" --access-log 5000 7 | sha256sum)
[ "$a" = "$b" ]
echo "bench smoke: ok"
