#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets with clang in their own build folder
# (the preset fuzz of CMakePresets.json) and runs each for a bounded time from the seed corpus in fuzz/corpus/.
# Fails on any crash, sanitizer report (AddressSanitizer, UndefinedBehavior-
# Sanitizer, LeakSanitizer), time-out or broken invariant. The inputs that
# libFuzzer saves on a failure are kept in $build/fuzz-artifacts/.
#   FUZZ_SECONDS   time per target (default 20)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
targets=(url_toolkit store_key_chain safesearch_chain squid27_loop squid34_loop rule_file
  report_json access_log)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target fuzzers -j 2

artifacts="$build/fuzz-artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"
status=0
for target in "${targets[@]}"; do
  work="$artifacts/$target"
  mkdir -p "$work/corpus"
  # First every input that once found a fault, whole (whatever its size).
  if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
    echo "== fuzz_$target: the inputs in fuzz/regressions/$target/"
    if ! "$build/bin/fuzz_$target" fuzz/regressions/"$target"/* >"$work/regressions.log" 2>&1; then
      status=1
      echo "FAILED: fuzz_$target on fuzz/regressions/$target/; its log:"
      tail -n 60 "$work/regressions.log"
      continue
    fi
  fi
  echo "== fuzz_$target: ${seconds}s"
  # New corpus entries go to the scratch folder (the first one), never into
  # the repository's seed corpus.
  if "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/" \
      "$work/corpus" "fuzz/corpus/$target" >"$work/log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" || true
    grep -E 'stat::(number_of_executed_units|peak_rss_mb)' "$work/log" || true
  else
    status=1
    echo "FAILED: fuzz_$target; its log:"
    tail -n 60 "$work/log"
    for crash in "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$work"/leak-*; do
      [ -e "$crash" ] || continue
      echo "-- input $crash (hex):"
      od -A d -t x1 -v "$crash" | head -n 40
    done
  fi
done
exit "$status"
