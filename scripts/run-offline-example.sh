#!/usr/bin/env bash
# Runs the offline-regions example on an existing build against the sample
# catalog: starts the local platform service on 127.0.0.1 (a free port) with
# a fresh random key, runs tools/offline_example with a fresh cache folder,
# and stops the service again, also when a step fails.
#
# Usage: scripts/run-offline-example.sh [--build DIR] [--scratch DIR] [--keep-cache]
#   --build       the build folder (default build/release)
#   --scratch     the key, the profile the example reads it from, the port
#                 file, the logs and the example's caches (default:
#                 <build>/offline-example-run); the files of an earlier run
#                 there are replaced
#   --keep-cache  runs the example on the cache folder an earlier run left
#                 in the scratch folder instead of a fresh one: a run that
#                 was killed goes on from where it stood
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/sample-service.sh"
scratch=
keep_cache=
folder_options=()
for argument in "$@"; do
  if [ "$argument" = --keep-cache ]; then
    keep_cache=yes
  else
    folder_options+=("$argument")
  fi
done
sample_run_options run-offline-example "--build --scratch" "${folder_options[@]}"
sample_run_folders run-offline-example tools/offline_example/offline_example offline-example-run
example=$program
log=$scratch/offline-example.log
if [ -z "$keep_cache" ]; then
  rm -rf "$scratch/cache"
fi
rm -f "$log"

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
