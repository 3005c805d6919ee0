#!/usr/bin/env bash
# Runs the offline-regions example again and again on a fresh cache folder
# under the refusing allocator of tests/support (tesk_refuse_allocation,
# preloaded), each run refused from another allocation of a clean run, and
# tells which runs did not end as a program out of memory must: within the
# limit, and never by a signal without a line naming out of memory.
#
# A clean run's allocations are counted first (TESK_COUNT_ALLOCATIONS_TO);
# then every allocation k = STEP*i + OFFSET of it (i >= 1) is a run's first
# refusal (TESK_REFUSE_ALLOCATIONS_FROM=k), JOBS runs at once against one
# local platform service. Not part of CI: every 20th allocation of a clean
# run (about 150,000) is about 7,500 runs, 8 to 12 minutes at 8 at once on a
# 15-core machine beside 8 busy loops.
#
# Usage: scripts/sweep-offline-example-out-of-memory.sh [--build DIR]
#          [--scratch DIR] [--every STEP] [--offset OFFSET] [--jobs JOBS]
#          [--limit SECONDS] [--points "K ..."] [--repeat TIMES] [--burst N]
#   --build    the build folder (default build/release)
#   --scratch  the service's files, the runs' folders and the results
#              (default <build>/offline-example-sweep); replaced
#   --every    the step between refused allocations (default 20)
#   --offset   added to each multiple of the step (default 0)
#   --jobs     runs at once (default 8)
#   --limit    seconds a run may take before it counts as hung and is
#              stopped (default 60)
#   --points   these k instead of the stepped ones (no clean run needed)
#   --repeat   runs of each k (default 1)
#   --burst    a shortage that passes: refuse only the N calls from the
#              k-th on, then grant again (TESK_REFUSE_ALLOCATIONS_FOR)
# Prints the counts (runs, exit codes, runs over the limit, runs ended by a
# signal without a line "...out of memory..., ending the process"), the k of
# every bad run with its last log line, and how long the sweep took. Exits 1 when a run was
# bad. The logs of bad runs stay in <scratch>/bad.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/sample-service.sh"
every=20
offset=0
jobs=8
limit=60
points=
repeat=1
burst=0
folder_options=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --every | --offset | --jobs | --limit | --points | --repeat | --burst)
      if [ "$#" -lt 2 ]; then
        echo "sweep-offline-example-out-of-memory: $1 needs a value" >&2
        exit 2
      fi
      case "$1" in
        --every) every=$2 ;;
        --offset) offset=$2 ;;
        --jobs) jobs=$2 ;;
        --limit) limit=$2 ;;
        --points) points=$2 ;;
        --repeat) repeat=$2 ;;
        --burst) burst=$2 ;;
      esac
      shift 2
      ;;
    *)
      folder_options+=("$1")
      shift
      ;;
  esac
done
sample_run_options sweep-offline-example-out-of-memory "--build --scratch" "${folder_options[@]}"
sample_run_folders sweep-offline-example-out-of-memory tools/offline_example/offline_example offline-example-sweep
example=$program
shim=$(find "$build/tests/support" -name 'libtesk_refuse_allocation.so' -print -quit 2>/dev/null || true)
if [ -z "$shim" ]; then
  echo "sweep-offline-example-out-of-memory: the allocator shim is missing; build tesk_refuse_allocation" >&2
  exit 1
fi
started=$(date +%s)
rm -rf "$scratch/runs" "$scratch/bad"
mkdir -p "$scratch/runs" "$scratch/bad"
results=$scratch/results
rm -f "$results"

sample_service_start sweep-offline-example-out-of-memory "$build" "$scratch"

if [ -z "$points" ]; then
  count_file=$scratch/clean-count
  rm -rf "$scratch/clean-cache" "$count_file"
  TESK_COUNT_ALLOCATIONS_TO=$count_file LD_PRELOAD=$shim "$example" "$scratch/clean-cache" \
    >"$scratch/clean.out" 2>"$scratch/clean.log" || {
    echo "sweep-offline-example-out-of-memory: the clean run failed; the end of its log:" >&2
    tail -n 20 "$scratch/clean.log" >&2
    exit 1
  }
  rm -rf "$scratch/clean-cache"
  total=$(cat "$count_file")
  points=$(seq $((every + offset)) "$every" "$total" | tr '\n' ' ')
  echo "A clean run made $total allocations; refusing from every ${every}th, offset $offset"
fi

# One run: "k status seconds named last-line" into the results, its folder
# removed unless it was bad. "named" is 1 when one of the log's last lines
# names out of memory: a process that ends itself for want of memory says so,
# and other threads may still write a line or two before it is gone.
run_one() {
  local k=$1 rep=$2
  local folder=$scratch/runs/$k.$rep
  mkdir -p "$folder"
  local begin end status=0
  begin=$(date +%s.%N)
  # The shell's own line about a run ended by a signal is not wanted here.
  {
    timeout -k 5 "$limit" env LD_PRELOAD="$shim" TESK_REFUSE_ALLOCATIONS_FROM="$k" \
      TESK_REFUSE_ALLOCATIONS_FOR="$burst" "$example" "$folder/cache" \
      >"$folder/out" 2>"$folder/log" || status=$?
  } 2>/dev/null
  end=$(date +%s.%N)
  local seconds named=0 last
  seconds=$(awk -v b="$begin" -v e="$end" 'BEGIN { printf "%.1f", e - b }')
  last=$(tail -n 1 "$folder/log" 2>/dev/null || true)
  # A process that ends itself names why on one line ("...: out of memory
  # (std::bad_alloc), ending the process"); other threads may still write
  # several lines before it is gone, so that line counts wherever it is. An
  # ordinary line that mentions out of memory (a failed step's) does not.
  if grep -qi 'out of memory.*ending the process' "$folder/log" 2>/dev/null; then
    named=1
  fi
  local bad=0
  if [ "$status" -eq 124 ] || awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s >= l) }'; then
    bad=1
  elif [ "$status" -gt 128 ] && [ "$named" -eq 0 ]; then
    bad=1
  fi
  if [ "$bad" -eq 1 ]; then
    mv "$folder" "$scratch/bad/$k.$rep"
  else
    rm -rf "$folder"
  fi
  printf '%s %s %s %s %s\n' "$k" "$status" "$seconds" "$named" "$(printf '%s' "$last" | cut -c1-200)" >>"$results"
}
export -f run_one
export scratch limit shim example results burst

for k in $points; do
  for rep in $(seq 1 "$repeat"); do
    printf '%s %s\n' "$k" "$rep"
  done
done | xargs -P "$jobs" -n 2 bash -c 'run_one "$1" "$2"' _

runs=$(wc -l <"$results")
echo "Runs: $runs ($jobs at once, limit ${limit} s)"
echo "Exit codes (code: runs):"
awk '{ print $2 }' "$results" | sort -n | uniq -c | awk '{ printf "  %s: %s\n", $2, $1 }'
over=$(awk -v l="$limit" '$2 == 124 || $3 >= l' "$results" | wc -l)
anonymous=$(awk -v l="$limit" '$2 > 128 && $2 != 124 && $3 < l && $4 == 0' "$results" | wc -l)
longest=$(awk 'BEGIN { m = 0 } $3 > m { m = $3 } END { print m }' "$results")
echo "Over ${limit} s: $over"
echo "Ended by a signal without a line naming out of memory: $anonymous"
echo "Longest run: ${longest} s"
if [ "$over" -gt 0 ] || [ "$anonymous" -gt 0 ]; then
  echo "Bad runs (k status seconds: last line; logs in $scratch/bad):"
  awk -v l="$limit" '$2 == 124 || $3 >= l || ($2 > 128 && $4 == 0) {
    printf "  %s %s %s:", $1, $2, $3; for (i = 5; i <= NF; i++) printf " %s", $i; printf "\n" }' "$results" |
    sort -n
fi
echo "Took $(($(date +%s) - started)) s"
sample_service_stop
[ "$over" -eq 0 ] && [ "$anonymous" -eq 0 ]
