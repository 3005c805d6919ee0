# Sourced by the run scripts (run-sample.sh, run-offline-example.sh): reads
# their folder options, serves the sample catalog of a build on 127.0.0.1
# with a fresh random key, and points the programs started afterwards at it.
#
# sample_run_options NAME OPTIONS [ARG...]
#   Reads the script's arguments ARG: each option of OPTIONS (a list of
#   --build, --work and --scratch) takes a folder and sets build, work or
#   scratch. build defaults to the repository's build/release; work and
#   scratch keep what they held. An option without its folder or any other
#   argument ends the script with 2 and a message prefixed with NAME.
# sample_run_folders NAME PROGRAM SCRATCH_NAME
#   Ends the script with 1 unless the build folder and PROGRAM (a path below
#   it) exist; makes build absolute, sets program to PROGRAM's path, and
#   creates scratch (default <build>/SCRATCH_NAME) and makes it absolute.
# sample_service_start NAME BUILD SCRATCH
#   NAME prefixes the messages. In SCRATCH it replaces the key, a profile
#   made for this user alone that holds the key with the service's token
#   address, the port file and the service's log ("localplatform.log"). It
#   sets sample_origin, exports HOME (the profile) and VARNOK_DIRECT_ENDPOINT,
#   and stops the service when the shell exits, also on failure.
# sample_service_stop
#   Stops exactly the process it started.
# normalize, first_of LIST
#   For the sweeps' summaries: a sed script that groups alike lines (no log
#   time; pointers and long numbers as N), and the first 20 values of a list
#   of k with how many there are in all.
# sample_allocation_shim NAME
#   Builds the allocation shim the out-of-memory sweeps preload in the build
#   folder (a no-op when it is up to date, so a tree that scripts/setup.sh
#   made has it too) and sets shim to its path; ends the script with 1 when
#   it cannot be had, saying the one command that makes it. Needs build and
#   scratch (sample_run_folders).

sample_service_pid=
sample_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

sample_run_options() {
  local name=$1 options=$2
  shift 2
  local usage= option known
  for option in $options; do
    usage="$usage [$option DIR]"
  done
  build=$sample_repo/build/release
  while [ "$#" -gt 0 ]; do
    known=
    for option in $options; do
      if [ "$1" = "$option" ]; then
        known=yes
      fi
    done
    if [ -z "$known" ]; then
      echo "usage: $0$usage" >&2
      exit 2
    fi
    if [ "$#" -lt 2 ]; then
      echo "$name: $1 needs a folder" >&2
      exit 2
    fi
    case "$1" in
      --build) build=$2 ;;
      --work) work=$2 ;;
      --scratch) scratch=$2 ;;
    esac
    shift 2
  done
}

sample_run_folders() {
  local name=$1 relative=$2 scratch_name=$3
  if [ ! -d "$build" ]; then
    echo "$name: no build folder $build; build first (bash scripts/setup.sh)" >&2
    exit 1
  fi
  build=$(cd "$build" && pwd)
  scratch=${scratch:-$build/$scratch_name}
  program=$build/$relative
  if [ ! -e "$program" ]; then
    echo "$name: $program is missing; build first (bash scripts/setup.sh)" >&2
    exit 1
  fi
  mkdir -p "$scratch"
  scratch=$(cd "$scratch" && pwd)
}

sample_service_stop() {
  if [ -n "$sample_service_pid" ]; then
    kill -TERM "$sample_service_pid" 2>/dev/null || true
    wait "$sample_service_pid" 2>/dev/null || true
    sample_service_pid=
  fi
}

sample_service_start() {
  local name=$1 build=$2 scratch=$3
  local service=$build/tools/localplatform/localplatform
  local catalog=$build/samplecatalog
  local profile=$scratch/profile
  local service_key=$scratch/service-credentials.properties
  local port_file=$scratch/port
  sample_service_log=$scratch/localplatform.log
  for needed in "$service" "$catalog/manifest.json"; do
    if [ ! -e "$needed" ]; then
      echo "$name: $needed is missing; build first (bash scripts/setup.sh)" >&2
      exit 1
    fi
  done
  rm -rf "$profile"
  rm -f "$service_key" "$sample_service_log" "$port_file"

  # The key and the profile holding it are for this user alone.
  (
    umask 077
    mkdir -p "$profile/.varnok"
  )
  # The key's token address is fixed below, once the service's port is known.
  "$service" --write-credentials "$service_key" --port 31005

  trap sample_service_stop EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  "$service" --catalog "$catalog" --credentials "$service_key" --port 0 --port-file "$port_file" \
    2>"$sample_service_log" &
  sample_service_pid=$!
  for _ in $(seq 1 200); do
    if [ -s "$port_file" ] || ! kill -0 "$sample_service_pid" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  if [ ! -s "$port_file" ]; then
    echo "$name: the local platform service did not start:" >&2
    cat "$sample_service_log" >&2
    exit 1
  fi
  sample_origin=http://127.0.0.1:$(cat "$port_file")
  (
    umask 077
    grep -v '^varnok.token.endpoint.url' "$service_key" >"$profile/.varnok/credentials.properties"
    echo "varnok.token.endpoint.url = $sample_origin/oauth2/token" >>"$profile/.varnok/credentials.properties"
  )
  echo "Serving the sample catalog at $sample_origin (log: $sample_service_log)"

  # Programs read the key from the scratch profile and reach the service
  # through the direct endpoint setting.
  export HOME=$profile
  unset USERPROFILE
  export VARNOK_DIRECT_ENDPOINT=$sample_origin
}

sample_allocation_shim() {
  local name=$1
  shim=$build/tests/support/libtesk_refuse_allocation.so
  local shim_command="cmake --build $build --target tesk_refuse_allocation"
  if [ -e "$build/CMakeCache.txt" ]; then
    [ -e "$shim" ] || echo "Building the allocation shim ($shim_command)"
    if ! cmake --build "$build" --target tesk_refuse_allocation >"$scratch/shim-build.log" 2>&1; then
      echo "$name: building the allocation shim failed; the end of its log:" >&2
      tail -n 20 "$scratch/shim-build.log" >&2
      exit 1
    fi
  fi
  if [ ! -e "$shim" ]; then
    echo "$name: $shim is missing; make it with: $shim_command" >&2
    exit 1
  fi
}

# Lines grouped alike: without a log line's time, with pointers and long
# numbers (tile ids, k) as N.
normalize='s/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]+ //; s/0x[0-9a-f]+/0xN/g; s/[0-9]{4,}/N/g'

# The first few values of a list of k, and how many more there are.
first_of() {
  local count
  count=$(wc -w <<<"$1")
  if [ "$count" -gt 20 ]; then
    echo "$(tr ' ' '\n' <<<"$1" | head -n 20 | tr '\n' ' ')... ($count in all)"
  else
    echo "$1"
  fi
}
