#!/usr/bin/env bash
# Sweeps the loader over a resource running out: serves the sample catalog
# as run-sample.sh does, counts what a clean run of each layer group makes,
# then runs the loader once per point with that point refused, each in a
# fresh folder, and checks what every run said.
#
#   descriptors (default): each descriptor-making call of a clean run is
#     refused in turn with EMFILE, once (only that call) and from there on
#     (that call and every later one); every "Tile N failed: <cause>" line
#     must say "Too many open files".
#   allocations: operator new refused from every STRIDE-th allocation of a
#     clean run (as at a memory limit); every such line must name out of
#     memory. The runs that end by a signal are counted apart.
#
# A run must end 0 or 1 within the time limit, by no signal. The figures
# (runs, exit codes, signals, hangs, lines with another cause and the causes
# themselves) and the time taken go to standard output; the logs of runs
# that broke a rule are kept under the scratch folder. Not part of CI: a
# descriptor sweep of both groups takes some minutes.
#
# Usage: scripts/sweep-loader-descriptors.sh [--build DIR] [--scratch DIR]
#          [--refuse descriptors|allocations] [--groups "isa rendering"]
#          [--stride N] [--jobs N] [--limit SECONDS] [--area AREA] [--warm yes]
#   --build    a build with tests (default build/release); it needs the
#              loader, the local platform service, the sample catalog and
#              the preload shims of tests/support
#   --scratch  the key, the profile, the runs' folders and kept logs
#              (default <build>/sweep-loader); replaced on each sweep
#   --groups   the layer groups the loader turns into GeoJSON by default
#   --stride   every N-th point (default 1 for descriptors, 250 for
#              allocations)
#   --jobs     runs at once (default 6); --limit seconds per run (default 60)
#   --warm     yes: each run starts from the cache a clean run left (by
#              default each starts in an empty folder)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/sample-service.sh"

build=$repo/build/release
scratch=
refuse=descriptors
groups="isa rendering"
stride=
jobs=6
limit=60
area=bbox:121.50,25.10,121.53,25.13
warm=
while [ "$#" -gt 0 ]; do
  if [ "$#" -lt 2 ]; then
    echo "sweep-loader-descriptors: $1 needs a value" >&2
    exit 2
  fi
  case "$1" in
    --build) build=$2 ;;
    --scratch) scratch=$2 ;;
    --refuse) refuse=$2 ;;
    --groups) groups=$2 ;;
    --stride) stride=$2 ;;
    --jobs) jobs=$2 ;;
    --limit) limit=$2 ;;
    --area) area=$2 ;;
    --warm) warm=$2 ;;
    *)
      echo "usage: $0 [--build DIR] [--scratch DIR] [--refuse descriptors|allocations] [--groups LIST]" \
        "[--stride N] [--jobs N] [--limit SECONDS] [--area AREA] [--warm yes]" >&2
      exit 2
      ;;
  esac
  shift 2
done

case "$refuse" in
  descriptors)
    shim_name=libtesk_refuse_descriptor.so
    count_variable=TESK_COUNT_DESCRIPTORS_TO
    modes="at from"
    expected="Too many open files"
    match=-F
    stride=${stride:-1}
    ;;
  allocations)
    shim_name=libtesk_refuse_allocation.so
    count_variable=TESK_COUNT_ALLOCATIONS_TO
    modes="from"
    expected="out of memory"
    match=-iF
    stride=${stride:-250}
    ;;
  *)
    echo "sweep-loader-descriptors: --refuse takes descriptors or allocations" >&2
    exit 2
    ;;
esac

sample_run_folders sweep-loader-descriptors tools/loader/loader sweep-loader
loader=$program
shim=$(find "$build" -name "$shim_name" -print -quit)
if [ -z "$shim" ]; then
  echo "sweep-loader-descriptors: no $shim_name under $build; build the tests first" >&2
  exit 1
fi
rm -rf "$scratch/runs" "$scratch/kept"
mkdir -p "$scratch/runs" "$scratch/kept"

sample_service_start sweep-loader-descriptors "$build" "$scratch"
started=$(date +%s)

# One run: GROUP MODE K. Prints "GROUP MODE K STATUS MILLISECONDS WRONG NAMED",
# where WRONG counts the failed-tile lines that do not name the expected
# cause and NAMED is 1 for a signal after a last line that names it.
sweep_one() {
  local group=$1 mode=$2 k=$3
  local folder=$scratch/runs/$group-$mode-$k
  rm -rf "$folder"
  mkdir -p "$folder"
  if [ -n "$warm" ]; then
    cp -a "$scratch/runs/clean-$group/diskcache" "$folder/"
  fi
  local status=0 begin end wrong named
  begin=$(date +%s%N)
  # The shell's own line about a run that ended by a signal is kept out of
  # the figures; the status says it.
  { (
    cd "$folder" || exit 125
    case "$refuse-$mode" in
      descriptors-at) export TESK_REFUSE_DESCRIPTOR_AT=$k ;;
      descriptors-from) export TESK_REFUSE_DESCRIPTORS_FROM=$k ;;
      allocations-from) export TESK_REFUSE_ALLOCATIONS_FROM=$k ;;
    esac
    # Only the loader is preloaded, not the programs that start it.
    exec timeout -s KILL "$limit" env LD_PRELOAD="$shim" "$loader" "$group" "$area" >out.txt 2>log.txt
  ); } 2>/dev/null || status=$?
  end=$(date +%s%N)
  wrong=$(grep -a -E 'Tile [0-9]+ failed: ' "$folder/log.txt" | grep -a -c -v $match "$expected" || true)
  # A run that ended by a signal after one last line naming the cause (as
  # leveldb's "…: out of memory (std::bad_alloc), ending the process") ended
  # named; any other signal is a crash.
  named=0
  if [ "$status" -gt 128 ] && tail -n 1 "$folder/log.txt" | grep -a -q $match "$expected"; then
    named=1
  fi
  if [ "$status" -gt 1 ] || [ "$wrong" -gt 0 ]; then
    # Only the output and the log: a run's cache holds tens of megabytes.
    rm -rf "$folder/diskcache" "$folder/geodata" "$folder/rawdata"
    mv "$folder" "$scratch/kept/"
  else
    rm -rf "$folder"
  fi
  echo "$group $mode $k $status $(((end - begin) / 1000000)) $wrong $named"
}
export -f sweep_one
export scratch refuse shim limit loader area expected match warm

results=$scratch/results.txt
: >"$results"
for group in $groups; do
  clean=$scratch/runs/clean-$group
  mkdir -p "$clean"
  if [ -n "$warm" ]; then
    # The count of a run over the cache a first run left, as each run will be.
    (cd "$clean" && "$loader" "$group" "$area" >out.txt 2>log.txt) || {
      echo "sweep-loader-descriptors: the clean run of $group failed; its log: $clean/log.txt" >&2
      exit 1
    }
    mkdir -p "$clean/again"
    cp -a "$clean/diskcache" "$clean/again/"
    counted=$clean/again
  else
    counted=$clean
  fi
  (cd "$counted" && env LD_PRELOAD="$shim" "$count_variable=$clean/count" "$loader" "$group" "$area" \
    >out.txt 2>log.txt) || {
    echo "sweep-loader-descriptors: the clean run of $group failed; its log: $counted/log.txt" >&2
    exit 1
  }
  count=$(cat "$clean/count")
  echo "$group: a clean run makes $count $refuse; sweeping every $stride-th, modes: $modes"
  for mode in $modes; do
    seq "$stride" "$stride" "$count" | sed "s/^/$group $mode /"
  done | xargs -P "$jobs" -L 1 bash -c 'sweep_one "$@"' _ >>"$results"
done

elapsed=$(($(date +%s) - started))
sample_service_stop

echo
echo "Runs: $(wc -l <"$results") in ${elapsed} s ($jobs at once, limit ${limit} s)"
for group in $groups; do
  for mode in $modes; do
    awk -v g="$group" -v m="$mode" -v limit="$limit" '
      $1 == g && $2 == m {
        runs++; codes[$4]++
        if ($4 == 137) hung++; else if ($4 > 128 && $7 == 1) named++; else if ($4 > 128) signalled++
        if ($6 > 0) { wrong_runs++; wrong_lines += $6 }
        if ($5 / 1000 > longest) longest = $5 / 1000
      }
      END {
        line = ""
        for (c in codes) line = line " exit " c ": " codes[c] ";"
        printf "%s %s: %d runs,%s signal after a line naming the cause %d, other signal %d, over %d s %d, " \
          "runs with a cause not named %d (%d lines), longest %.1f s\n",
          g, m, runs, line, named, signalled, limit, hung, wrong_runs, wrong_lines, longest
      }' "$results"
  done
done
if [ -n "$(ls -A "$scratch/kept")" ]; then
  echo
  echo "Causes that do not name \"$expected\" (count, cause):"
  grep -a -h -E -o 'Tile [0-9]+ failed: .*' "$scratch"/kept/*/log.txt | grep -a -v $match "$expected" |
    sed -E 's/^Tile [0-9]+ failed: //; s/[0-9]{3,}/N/g' | sort | uniq -c | sort -rn | head -n 30
  echo "Logs of those runs: $scratch/kept"
fi
