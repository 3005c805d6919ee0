#!/usr/bin/env bash
# Runs the offline-regions example on an existing build against the sample
# catalog: starts the local platform service on 127.0.0.1 (a free port) with
# a fresh random key, runs tools/offline_example with a fresh cache folder,
# and stops the service again, also when a step fails.
#
# Usage: scripts/run-offline-example.sh [--build DIR] [--scratch DIR]
#   --build    the build folder (default build/release)
#   --scratch  the key, the profile the example reads it from, the port
#              file, the logs and the example's caches (default:
#              <build>/offline-example-run); the files of an earlier run
#              there are replaced
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/release
scratch=
while [ "$#" -gt 0 ]; do
  case "$1" in
    --build | --scratch)
      if [ "$#" -lt 2 ]; then
        echo "run-offline-example: $1 needs a folder" >&2
        exit 2
      fi
      case "$1" in
        --build) build=$2 ;;
        --scratch) scratch=$2 ;;
      esac
      shift 2
      ;;
    *)
      echo "usage: $0 [--build DIR] [--scratch DIR]" >&2
      exit 2
      ;;
  esac
done

if [ ! -d "$build" ]; then
  echo "run-offline-example: no build folder $build; build first (bash scripts/setup.sh)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
scratch=${scratch:-$build/offline-example-run}
example=$build/tools/offline_example/offline_example
if [ ! -e "$example" ]; then
  echo "run-offline-example: $example is missing; build first (bash scripts/setup.sh)" >&2
  exit 1
fi

mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
log=$scratch/offline-example.log
rm -rf "$scratch/cache"
rm -f "$log"

. "$repo/scripts/sample-service.sh"
sample_service_start run-offline-example "$build" "$scratch"

echo "Running the offline example (log: $log)"
status=0
"$example" "$scratch/cache" 2>"$log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run-offline-example: the example ended with $status; the end of its log:" >&2
  tail -n 20 "$log" >&2
  exit 1
fi
sample_service_stop
