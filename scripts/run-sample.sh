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
build=$repo/build/release
work=$repo
scratch=
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build | --work | --scratch)
      if [ "$#" -lt 2 ]; then
        echo "run-sample: $1 needs a folder" >&2
        exit 2
      fi
      case "$1" in
        --build) build=$2 ;;
        --work) work=$2 ;;
        --scratch) scratch=$2 ;;
      esac
      shift 2
      ;;
    *)
      echo "usage: $0 [--build DIR] [--work DIR] [--scratch DIR]" >&2
      exit 2
      ;;
  esac
done

if [ ! -d "$build" ]; then
  echo "run-sample: no build folder $build; build first (bash scripts/setup.sh)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
scratch=${scratch:-$build/sample-run}
loader=$build/tools/loader/loader
area=bbox:121.50,25.10,121.53,25.13
if [ ! -e "$loader" ]; then
  echo "run-sample: $loader is missing; build first (bash scripts/setup.sh)" >&2
  exit 1
fi

mkdir -p "$scratch" "$work"
scratch=$(cd "$scratch" && pwd)
work=$(cd "$work" && pwd)
rm -f "$scratch"/loader-*.log "$scratch"/loader-*.out

. "$repo/scripts/sample-service.sh"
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
