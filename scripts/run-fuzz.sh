#!/usr/bin/env bash
# Runs every built fuzz target at once, each for the given seconds on a fresh copy of its seed
# corpus, and fails if any of them finds a crash, a sanitizer report or a memory blow-up.
# Usage: run-fuzz.sh <fuzz build folder> <seconds>
set -uo pipefail
build=$1
seconds=$2

pids=()
names=()
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  corpus=$build/corpus/$name
  rm -rf "$corpus" && mkdir -p "$corpus" && cp fuzz/corpus/"$name"/* "$corpus"/ || exit 1
  echo "Fuzzing $name for $seconds s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=512 -print_final_stats=1 "$corpus" \
    >"$build/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "$name: $(grep -E '^Done' "$build/$name.log"), $(grep -E '^stat::peak_rss_mb' "$build/$name.log" | tr -s ' ')"
  else
    echo "$name FAILED:"
    tail -n 60 "$build/$name.log"
    failed=1
  fi
done
exit $failed
