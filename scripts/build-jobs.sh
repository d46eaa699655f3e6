#!/usr/bin/env bash
# Prints how many compiler jobs this machine can run at once: no more than its cores (or the
# second argument), and no more than one per <first argument> GiB of the memory available now,
# so that a build never pushes the machine into swapping or the out-of-memory killer.
set -euo pipefail
gib_per_job=${1:-1}
cap=${2:-$(nproc)}
available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
jobs=$cap
if [ -n "$available_kib" ]; then
  by_memory=$(( available_kib / (gib_per_job * 1024 * 1024) ))
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
fi
[ "$jobs" -lt 1 ] && jobs=1
echo "$jobs"
