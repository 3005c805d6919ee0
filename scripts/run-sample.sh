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
service=$build/tools/localplatform/localplatform
catalog=$build/samplecatalog
area=bbox:121.50,25.10,121.53,25.13
for needed in "$loader" "$service" "$catalog/manifest.json"; do
  if [ ! -e "$needed" ]; then
    echo "run-sample: $needed is missing; build first (bash scripts/setup.sh)" >&2
    exit 1
  fi
done

mkdir -p "$scratch" "$work"
scratch=$(cd "$scratch" && pwd)
work=$(cd "$work" && pwd)
profile=$scratch/profile
service_key=$scratch/service-credentials.properties
service_log=$scratch/localplatform.log
port_file=$scratch/port
rm -rf "$profile"
rm -f "$service_key" "$service_log" "$port_file" "$scratch"/loader-*.log "$scratch"/loader-*.out

# The key and the profile holding it are for this user alone.
(
  umask 077
  mkdir -p "$profile/.varnok"
)
# The key's token address is fixed below, once the service's port is known.
"$service" --write-credentials "$service_key" --port 31005

service_pid=
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$service" --catalog "$catalog" --credentials "$service_key" --port 0 --port-file "$port_file" 2>"$service_log" &
service_pid=$!
for _ in $(seq 1 200); do
  if [ -s "$port_file" ] || ! kill -0 "$service_pid" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
if [ ! -s "$port_file" ]; then
  echo "run-sample: the local platform service did not start:" >&2
  cat "$service_log" >&2
  exit 1
fi
origin=http://127.0.0.1:$(cat "$port_file")
(
  umask 077
  grep -v '^varnok.token.endpoint.url' "$service_key" >"$profile/.varnok/credentials.properties"
  echo "varnok.token.endpoint.url = $origin/oauth2/token" >>"$profile/.varnok/credentials.properties"
)
echo "Serving the sample catalog at $origin (log: $service_log)"

# The loader reads the key from the scratch profile and reaches the service
# through the direct endpoint setting.
export HOME=$profile
unset USERPROFILE
export VARNOK_DIRECT_ENDPOINT=$origin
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

stop_service
echo "Written in $work: geodata/isa.geojson, geodata/data.geojson and rawdata/*.json"
