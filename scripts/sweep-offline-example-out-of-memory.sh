#!/usr/bin/env bash
# Runs the offline-regions example again and again on a fresh cache folder
# under the refusing allocator of tests/support (tesk_refuse_allocation,
# preloaded), each run refused from another allocation of a clean run, and
# tells which runs did not end as a program out of memory must: within the
# limit, never by a signal without a line naming out of memory, and with
# every failed step naming out of memory and no other fault.
#
# It builds the shim in the build folder when it is missing or out of date
# (a tiny library, built with tests off too) and serves the sample catalog
# on 127.0.0.1 with a fresh key (as run-offline-example.sh does). A clean
# run's allocations are counted first (TESK_COUNT_ALLOCATIONS_TO); then
# every allocation k = OFFSET + STEP*i of it (i >= 0; from the first one on
# by default) is a run's first refusal (TESK_REFUSE_ALLOCATIONS_FROM=k),
# JOBS runs at once against the
# one service. While it runs it prints a line now and then: the runs done of
# all and the bad runs so far. Not part of CI: every 20th allocation of a
# clean run (about 150,000) is about 7,500 runs, about 6 minutes at 6 at
# once on a 15-core machine shared with other builds.
#
# A run is bad when it
#   - outlived the limit (it is stopped: a hang);
#   - ended by a signal without a line "...out of memory..., ending the
#     process" (a process that ends itself for want of memory says so);
#   - exited with a code other than 0 or 1 (2 is a refused argument, never
#     a shortage);
#   - printed a failed step, a line of the example's own
#     ("offline_example: GetLayerNames failed: kUnknown: ..."), whose cause
#     names no out of memory, or names a fault that running out of memory
#     is not: damage ("corrupt", "damaged"), a missing folder or file ("is
#     missing"), a precondition, a full disk ("no space left"), or a disk
#     error for its code (kCacheIO, kNoSpaceLeft), even where "out of
#     memory" appears elsewhere in the line (a wrong cause);
#   - ended with the example's last line, "offline_example: out of memory
#     (std::bad_alloc), the run ends", which names no step, with an exit
#     code other than 1. That line is how a run ends whose memory ran out
#     before its first step (a step that ran out of memory says which it
#     was), so such a run is counted and, with exit 1, not bad, also
#     through a shortage that passes (--burst).
#
# Usage: scripts/sweep-offline-example-out-of-memory.sh [--build DIR]
#          [--scratch DIR] [--every STEP] [--offset OFFSET] [--jobs JOBS]
#          [--limit SECONDS] [--points "K ..."] [--repeat TIMES] [--burst N]
#   --build    the build folder (default build/release, as
#              scripts/setup.sh makes it); it needs the example, the local
#              platform service and the sample catalog, and gets the shim
#   --scratch  the service's files, the runs' folders and the results
#              (default <build>/offline-example-sweep); replaced
#   --every    the step between refused allocations (default 20)
#   --offset   the first k (default 1, the run's first allocation)
#   --jobs     runs at once (default 8)
#   --limit    seconds a run may take before it counts as hung and is
#              stopped (default 60)
#   --points   these k instead of the stepped ones (no clean run needed)
#   --repeat   runs of each k (default 1)
#   --burst    a shortage that passes: refuse only the N calls from the
#              k-th on, then grant again (TESK_REFUSE_ALLOCATIONS_FOR);
#              without it (or with 0) a limit that stays: the k-th call is
#              refused and so is every later one that would take the bytes
#              held past what was held then
#   --help     prints this and exits
# Prints the mode, the counts (runs, exit codes, runs over the limit, runs
# ended by a signal without the line, runs with a wrong cause, runs that
# exited with another code than 0 or 1, with their k and code, runs that
# ended naming no step, with their first k, and those of them that did not
# exit 1), the line
# each run ended by a signal ended with (its named line, or its last one;
# runs each), the wrong causes (runs each, with the first k of them), the k
# and last log line of every run that hung or ended by a signal without the
# line, and how long the sweep took. The output and log of each bad run stay
# in <scratch>/bad, and the cache folders of the first 10 that hung or ended
# by a signal without the line. Exits 0 when no run was bad, 1 when one was,
# 2 for a wrong argument.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/sample-service.sh"
every=20
offset=1
jobs=8
limit=60
points=
repeat=1
burst=0
folder_options=()

# The text above from line $1 on: all of it for --help, on standard output;
# from the usage on, with exit 2, for a wrong argument.
usage_text() {
  sed -n "$1"',/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
}
usage() {
  echo "sweep-offline-example-out-of-memory: $1" >&2
  usage_text '/^# Usage:/' >&2
  exit 2
}
while [ "$#" -gt 0 ]; do
  case "$1" in
    --help | -h)
      usage_text 2
      exit 0
      ;;
    --build | --scratch | --every | --offset | --jobs | --limit | --points | --repeat | --burst)
      [ "$#" -ge 2 ] || usage "$1 needs a value"
      ;;
    *) usage "unknown argument $1" ;;
  esac
  case "$1" in
    --build | --scratch) folder_options+=("$1" "$2") ;;
    --every) every=$2 ;;
    --offset) offset=$2 ;;
    --jobs) jobs=$2 ;;
    --limit) limit=$2 ;;
    --points) points=$2 ;;
    --repeat) repeat=$2 ;;
    --burst) burst=$2 ;;
  esac
  shift 2
done
for number in "$every" "$offset" "$jobs" "$limit" "$repeat" "$burst" $points; do
  case "$number" in
    '' | *[!0-9]*) usage "not a number: \"$number\"" ;;
  esac
done
[ "$every" -gt 0 ] && [ "$offset" -gt 0 ] && [ "$jobs" -gt 0 ] && [ "$limit" -gt 0 ] && [ "$repeat" -gt 0 ] ||
  usage "--every, --offset, --jobs, --limit and --repeat take a number above 0"
sample_run_options sweep-offline-example-out-of-memory "--build --scratch" "${folder_options[@]}"
sample_run_folders sweep-offline-example-out-of-memory tools/offline_example/offline_example offline-example-sweep
example=$program

# The shim, built here when the tree lacks it or it is out of date.
sample_allocation_shim sweep-offline-example-out-of-memory

if [ "$burst" -gt 0 ]; then
  mode="a shortage that passes: the $burst allocations from the k-th on are refused, then every one is granted"
else
  mode="a limit that stays: the k-th allocation is refused, and so is every later one past the bytes then held"
fi
echo "Mode: $mode"

started=$(date +%s)
rm -rf "$scratch/runs" "$scratch/bad"
mkdir -p "$scratch/runs" "$scratch/bad"
results=$scratch/results
rm -f "$results"

sample_service_start sweep-offline-example-out-of-memory "$build" "$scratch"

if [ -z "$points" ]; then
  echo "Counting the allocations of a clean run"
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
  points=$(seq "$offset" "$every" "$total" | tr '\n' ' ')
  echo "A clean run made $total allocations; refusing from allocation $offset on, every ${every}th"
fi

# A failed step's cause that names a fault out of memory is not, whatever
# else the line says (matched ignoring case), and the codes of a disk error.
wrong_fault='corrupt|damaged|is missing|precondition|no space left'
wrong_code='kCacheIO|kNoSpaceLeft'

# One run: "k status seconds named nostep", a tab, the wrong causes (each ending in
# "|"), a tab, the line it ended with (for a run ended by a signal, its
# named line when it has one) on standard output; its folder is kept in
# <scratch>/bad when it was bad (its cache only for the first few that hung
# or ended by a signal without the line), else removed. "named" is 1 when the log
# holds a line of a process ending itself for want of memory; "nostep" is 1
# when the run ended with the example's last line, which names no step.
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
  local seconds named=0 last named_line causes
  seconds=$(awk -v b="$begin" -v e="$end" 'BEGIN { printf "%.1f", e - b }')
  last=$(tail -n 1 "$folder/log" 2>/dev/null || true)
  case "$last" in
    '  what():'*)
      # The C++ runtime's end for an exception nobody caught takes two
      # lines; the first says what was thrown.
      last="$(tail -n 2 "$folder/log" | head -n 1) /$last"
      ;;
  esac
  # A process that ends itself names why on one line ("...: out of memory
  # (std::bad_alloc), ending the process"); other threads may still write
  # several lines before it is gone, so that line counts wherever it is. An
  # ordinary line that mentions out of memory (a failed step's) does not.
  named_line=$(grep -i 'out of memory.*ending the process' "$folder/log" 2>/dev/null | tail -n 1 || true)
  if [ -n "$named_line" ]; then
    named=1
    if [ "$status" -gt 128 ] && [ "$named_line" != "$last" ]; then
      last="$named_line (not last)"
    fi
  fi
  # The example's own lines about a step that failed, paused or broke off
  # (all but the one saying it resumes an update).
  causes=$(grep -E '^offline_example: ' "$folder/log" 2>/dev/null | grep -v '^offline_example: resuming ' |
    sed -E 's/^offline_example: //' |
    awk -v wrong="$wrong_fault" -v code="$wrong_code" '{ line = tolower($0) }
      line !~ /out of memory/ || line ~ wrong || $0 ~ (" (failed|paused): (" code ")([: ]|$)")' |
    sed -E "s#$scratch/runs/[0-9]+\.[0-9]+#<run>#g" | cut -c1-300 | sort -u | tr '\n' '|' || true)
  # A bad run keeps its output and log; the first few that hung or ended by
  # a signal without the line keep their cache folder too (a sweep may have
  # hundreds of bad runs, and a cache is tens of MB).
  local nostep=0
  if grep -qE '^offline_example: (out of memory \(std::bad_alloc\), )?the run ends' "$folder/log" 2>/dev/null; then
    nostep=1
  fi
  local bad=0 kept
  if [ "$status" -eq 124 ] || awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s >= l) }' ||
    { [ "$status" -gt 128 ] && [ "$named" -eq 0 ]; }; then
    bad=2
  elif [ -n "$causes" ] || { [ "$nostep" -eq 1 ] && [ "$status" -ne 1 ]; } || other_exit "$status"; then
    bad=1
  fi
  if [ "$bad" -eq 2 ] && kept=$(find "$scratch/bad" -mindepth 2 -maxdepth 2 -name cache | wc -l) &&
    [ "$kept" -lt 10 ]; then
    mv "$folder" "$scratch/bad/$k.$rep"
  else
    if [ "$bad" -gt 0 ]; then
      mkdir -p "$scratch/bad/$k.$rep"
      mv "$folder/out" "$folder/log" "$scratch/bad/$k.$rep/" 2>/dev/null || true
    fi
    rm -rf "$folder"
  fi
  printf '%s %s %s %s %s\t%s\t%s\n' "$k" "$status" "$seconds" "$named" "$nostep" "$causes" \
    "$(printf '%s' "$last" | tr '\t' ' ' | cut -c1-200)"
}
# Whether exit code $1 is one a run at its memory limit never ends with:
# neither 0 nor 1, nor a signal's (above 128), nor the limit's (124).
other_exit() {
  [ "$1" -ne 0 ] && [ "$1" -ne 1 ] && [ "$1" -ne 124 ] && [ "$1" -le 128 ]
}
export -f run_one other_exit
export scratch limit shim example burst wrong_fault wrong_code

# Writes the result lines into the results file and says now and then how
# far the sweep got of its $1 runs: every 20 s at most, and at the end.
progress() {
  local all=$1 done=0 bad=0 said=$SECONDS head causes k status seconds named nostep
  : >"$results"
  local line
  # Split by hand: read would take two tabs in a row for one.
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$results"
    head=${line%%$'\t'*}
    causes=${line#*$'\t'}
    causes=${causes%%$'\t'*}
    done=$((done + 1))
    read -r k status seconds named nostep <<<"$head"
    if [ "$status" -eq 124 ] || [ "${seconds%.*}" -ge "$limit" ] || [ -n "$causes" ] ||
      { [ "$nostep" -eq 1 ] && [ "$status" -ne 1 ]; } || other_exit "$status" ||
      { [ "$status" -gt 128 ] && [ "$named" -eq 0 ]; }; then
      bad=$((bad + 1))
    fi
    if [ $((SECONDS - said)) -ge 20 ] || [ "$done" -eq "$all" ]; then
      echo "  $done of $all runs, $bad bad so far ($(($(date +%s) - started)) s in)"
      said=$SECONDS
    fi
  done
}

all=$(($(wc -w <<<"$points") * repeat))
echo "Sweeping: $all runs, $jobs at once, limit ${limit} s"
for k in $points; do
  for rep in $(seq 1 "$repeat"); do
    printf '%s %s\n' "$k" "$rep"
  done
done | xargs -P "$jobs" -n 2 bash -c 'run_one "$1" "$2"' _ | progress "$all"

runs=$(wc -l <"$results")
echo
echo "Mode: $mode"
echo "Runs: $runs ($jobs at once, limit ${limit} s)"
echo "Exit codes (code: runs):"
awk '{ print $2 }' "$results" | sort -n | uniq -c | awk '{ printf "  %s: %s\n", $2, $1 }'
over=$(awk -v l="$limit" '$2 == 124 || $3 >= l' "$results" | wc -l)
anonymous=$(awk -v l="$limit" '$2 > 128 && $2 != 124 && $3 < l && $4 == 0' "$results" | wc -l)
wrong=$(awk -F'\t' '$2 != ""' "$results" | wc -l)
longest=$(awk 'BEGIN { m = 0 } $3 > m { m = $3 } END { print m }' "$results")
echo "Over ${limit} s: $over"
echo "Ended by a signal without a line naming out of memory: $anonymous"
echo "With a failed step whose cause names no out of memory or another fault: $wrong"
other=$(awk '$2 != 0 && $2 != 1 && $2 != 124 && $2 <= 128' "$results" | wc -l)
echo "Exited with a code other than 0 or 1 (and no signal's): $other"
[ "$other" -eq 0 ] ||
  echo "k of those (k:code): $(first_of "$(awk '$2 != 0 && $2 != 1 && $2 != 124 && $2 <= 128 { print $1 ":" $2 }' \
    "$results" | sort -n | tr '\n' ' ')")"
nostep=$(awk '$5 == 1' "$results" | wc -l)
nostep_bad=$(awk '$5 == 1 && $2 != 1' "$results" | wc -l)
echo "Ended with the example's last line, memory short before the first step: $nostep" \
  "(not exiting 1, bad: $nostep_bad)"
[ "$nostep" -eq 0 ] || echo "k of those: $(first_of "$(awk '$5 == 1 { print $1 }' "$results" | sort -n | tr '\n' ' ')")"
[ "$nostep_bad" -eq 0 ] ||
  echo "k of those not exiting 1: $(first_of "$(awk '$5 == 1 && $2 != 1 { print $1 }' "$results" | sort -n | tr '\n' ' ')")"
echo "Longest run: ${longest} s"
if awk -v l="$limit" '$2 > 128 && $2 != 124 && $3 < l { found = 1 } END { exit !found }' "$results"; then
  echo "The lines runs ended by a signal ended with (runs each):"
  awk -F'\t' -v l="$limit" '{ split($1, f, " ") } f[2] > 128 && f[2] != 124 && f[3] < l { print $3 }' "$results" |
    sed -E "$normalize" | sort | uniq -c | sort -rn | head -n 20 | sed 's/^/  /'
fi
if [ "$wrong" -gt 0 ]; then
  echo "k of wrong causes: $(first_of "$(awk -F'\t' '$2 != "" { split($1, f, " "); print f[1] }' "$results" |
    sort -n | uniq | tr '\n' ' ')")"
  echo "The wrong causes (runs each):"
  awk -F'\t' '$2 != "" { n = split($2, c, "|"); for (i = 1; i < n; ++i) print c[i] }' "$results" |
    sed -E "$normalize" | sort | uniq -c | sort -rn | head -n 20 | sed 's/^/  /'
fi
if [ "$over" -gt 0 ] || [ "$anonymous" -gt 0 ]; then
  echo "Hung or ended by a signal without the line (k status seconds: last line; logs in $scratch/bad):"
  awk -F'\t' -v l="$limit" '{ split($1, f, " ") }
    f[2] == 124 || f[3] >= l || (f[2] > 128 && f[4] == 0) { printf "  %s %s %s: %s\n", f[1], f[2], f[3], $3 }' \
    "$results" | sort -n
fi
echo "Took $(($(date +%s) - started)) s"
sample_service_stop
[ "$over" -eq 0 ] && [ "$anonymous" -eq 0 ] && [ "$wrong" -eq 0 ] && [ "$nostep_bad" -eq 0 ] && [ "$other" -eq 0 ]
