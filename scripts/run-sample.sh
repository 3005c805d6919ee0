#!/usr/bin/env bash
# Runs the loader against the sample catalog on an existing build: starts the
# local platform service on 127.0.0.1 (a free port) with a fresh random key,
# loads the box "bbox:121.50,25.10,121.53,25.13" for "isa" and for
# "rendering", and stops the service again, also when a step fails.
#
# Usage: scripts/run-sample.sh [--build DIR] [--work DIR] [--scratch DIR]
#   --build    the build folder (default build/release)
#   --work     where the loader runs and writes geodata/, rawdata/ and
#              diskcache/ (default: the repository's root)
#   --scratch  the key, the profile the loader reads it from, the port file
#              and the logs (default: <build>/sample-run); the files of an
#              earlier run there are replaced
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/sample-service.sh"
work=$repo
scratch=
sample_run_options run-sample "--build --work --scratch" "$@"
sample_run_folders run-sample tools/loader/loader sample-run
loader=$program
area=bbox:121.50,25.10,121.53,25.13

mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -f "$scratch"/loader-*.log "$scratch"/loader-*.out

sample_service_start run-sample "$build" "$scratch"
cd "$work"
for group in isa rendering; do
  log=$scratch/loader-$group.log
  echo "Loading \"$group\" over $area (log: $log)"
  status=0
  "$loader" "$group" "$area" >"$scratch/loader-$group.out" 2>"$log" || status=$?
  cat "$scratch/loader-$group.out"
  if [ "$status" -ne 0 ]; then
    echo "run-sample: the loader ended with $status for \"$group\"; the end of its log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
done

sample_service_stop
echo "Written in $work: geodata/isa.geojson, geodata/data.geojson and rawdata/*.json"
