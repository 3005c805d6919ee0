#!/usr/bin/env bash
# Runs the loader of a build under the allocation-refusing shim
# (tesk_refuse_allocation) over a whole run, at every Nth allocation of a
# clean run, and says how each run ended. Not part of CI: the full sweep is
# a few thousand runs per layer group and folder state, about 8 minutes for
# all four (about 14,000 runs) at 6 at once on a 15-core machine shared with
# other builds.
#
# It builds the shim in the build folder when it is missing or out of date
# (a tiny library, built with tests off too), starts the local platform
# service on 127.0.0.1 with the sample catalog and a fresh key (as
# run-sample.sh does), and for each layer group the loader turns into
# GeoJSON ("isa", "rendering") and each folder state ("fresh": an empty
# working folder; "warm": a copy of a folder where a clean run already ran)
# it counts a clean run's allocations (TESK_COUNT_ALLOCATIONS_TO), loads
# each tile of the box alone ("tile:<id>") for the files it gives, then
# runs
#   loader <group> bbox:121.50,25.10,121.53,25.13 [filter]
# with TESK_REFUSE_ALLOCATIONS_FROM=k for k = offset, offset + stride, ...
# (from the first allocation on by default) up to that count, J at once,
# each in a folder of its own, with a time limit. While it runs it
# prints a line now and then: the group and state, the runs done of all and
# the bad runs so far (those that fail the sweep, below).
#
# Each run is one of:
#   signal       ended by a signal, its last line naming no out of memory
#   hang         outlived the limit (killed)
#   named        ended at once by a signal after a line naming out of memory
#                ("...: out of memory (std::bad_alloc), ending the
#                process"), where a dependency cannot go on; the line is
#                the last one, or "(not last)" is said of it when another
#                thread's log line got out before the abort
#   exit 0/1     ended by itself
#   other        any other exit code (bad: 2 is a refused argument, which
#                a shortage never is)
# and apart from that a run has a wrong cause when a "Tile N failed:
# <cause>" line names no out of memory, or names a fault that running out
# of memory is not: damage ("corrupt", "damaged"), a missing folder or file
# ("is missing"), a precondition, or a full disk ("no space left"), even
# where "out of memory" appears elsewhere in the line.
# A run's files disagree with its lines (bad in both modes) when
#   - a tile with a "Tile N failed:" line, or one never begun, has a raw
#     file rawdata/N-<group>.json (in a warm folder: not the one it had,
#     byte for byte), or features of its own in the GeoJSON file;
#   - a tile counted loaded lacks its raw file (unless the log says none
#     was written), or, loaded whole, has one other than the tile gives
#     loaded alone, or lacks any of the features it gives so (a tile
#     "loaded in part" may have some of them, or features of their
#     geometries without what its missing layers add);
#   - a warm run that loaded no tile changed the GeoJSON file;
#   - the routing file (--routing) changed;
#   - the exit code is 0 with no tile loaded, 1 with one, or another.
# The tiles loaded are those begun (as many of the box's, in its order, as
# "Loaded size:" lines, or up to the last one a log line names) less those
# with a "Tile N failed:" line; of a run ended by a signal, a hang or the
# last catch, the tile it was in is left unjudged.
# Through a shortage that passes (--burst) a run must also go on once
# memory is back, so these are bad there too (and only counted without it):
#   last catch   it ended with the loader's own last line, "loader: out of
#                memory (std::bad_alloc), the run ends" (or "loader: the run
#                ends: ...") after a tile began; before any tile that line
#                is an expected end
#   early stop   the box run began fewer than its tiles (those of the
#                clean run: "Total Tile size : N" on standard output)
#                without an expected end; a tile began when its
#                "Loaded size:" line is on standard output or its id is in
#                a log line (standard output is lost to an abort)
# The expected ends, as the README lists them: a named line that ends the
# process (a dependency's, or the loader's own "... while the run gave
# back its memory, ending the process"), "Error: the map engine could not
# be made", and the last catch before any tile began.
# It prints the mode, the counts per group and state, the lines of the
# named ends (runs each), the k of every run that ended by a signal without
# the line, hung, exited otherwise or gave a wrong cause (the first 20),
# the wrong causes (runs each), the runs whose files disagree by kind with
# their k, the runs that did not go on by kind with their k, and how long
# it took. The logs of the runs that ended by a signal without the line,
# hung, exited otherwise, gave a wrong cause, disagreed or (with --burst)
# did not go on stay in <scratch>/results/kept, and the folders (without
# their caches) of the first 5 runs of each kind of disagreement (beside
# an empty file named after the kind).
#
# Usage: scripts/sweep-loader-out-of-memory.sh [--build DIR] [--scratch DIR]
#          [--stride N] [--offset K] [--jobs J] [--limit SECONDS]
#          [--groups "isa rendering"] [--states "fresh warm"] [--burst N]
#          [--filter filter:...] [--routing]
#   --build    the build folder (default build/release, as
#              scripts/setup.sh makes it); it needs the loader, the local
#              platform service and the sample catalog, and gets the shim
#   --scratch  the key, profile, runs and results (default
#              <build>/sweep-out-of-memory; replaced)
#   --stride   refuse from every Nth allocation (default 25)
#   --offset   the first k (default 1, the run's first allocation)
#   --jobs     runs at once (default 8)
#   --limit    seconds a run may take before it counts as hung (default 60)
#   --groups   the layer groups swept (default "isa rendering")
#   --states   the folder states swept (default "fresh warm")
#   --burst    a shortage that passes: refuse only the N calls from the
#              k-th on, then grant again (TESK_REFUSE_ALLOCATIONS_FOR);
#              without it (or with 0) a limit that stays: the k-th call is
#              refused and so is every later one that would take the bytes
#              held past what was held then
#   --filter   the loader's filter argument ("filter:..."), given to every
#              run and to the tiles loaded alone
#   --routing  a routing file, geodata/routing.geojson (20 features), in
#              every folder: the loader reads it for its total
#   --help     prints this and exits
# Exit 0 when no run ended by a signal without the line, hung, exited
# otherwise, gave a wrong cause or had files that disagree (nor, with
# --burst, ended in the last catch or stopped early), 1 when one did, 2 for
# a wrong argument.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/sample-service.sh"

build=$repo/build/release
scratch=
stride=25
offset=
jobs=8
limit=60
groups="isa rendering"
states="fresh warm"
burst=0
filter=
routing=no
area=bbox:121.50,25.10,121.53,25.13

# The text above from line $1 on: all of it for --help, on standard output;
# from the usage on, with exit 2, for a wrong argument.
usage_text() {
  sed -n "$1"',/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
}
usage() {
  [ "$#" -eq 0 ] || echo "sweep-loader-out-of-memory: $1" >&2
  usage_text '/^# Usage:/' >&2
  exit 2
}
while [ "$#" -gt 0 ]; do
  case "$1" in
    --help | -h)
      usage_text 2
      exit 0
      ;;
    --routing)
      routing=yes
      shift
      continue
      ;;
    --build | --scratch | --stride | --offset | --jobs | --limit | --groups | --states | --burst | --filter)
      [ "$#" -ge 2 ] || usage "$1 needs a value"
      ;;
    *) usage "unknown argument $1" ;;
  esac
  case "$1" in
    --build) build=$2 ;;
    --scratch) scratch=$2 ;;
    --stride) stride=$2 ;;
    --offset) offset=$2 ;;
    --jobs) jobs=$2 ;;
    --limit) limit=$2 ;;
    --groups) groups=$2 ;;
    --states) states=$2 ;;
    --burst) burst=$2 ;;
    --filter) filter=$2 ;;
  esac
  shift 2
done
offset=${offset:-1}
for number in "$stride" "$offset" "$jobs" "$limit" "$burst"; do
  case "$number" in
    '' | *[!0-9]*) usage "not a number: \"$number\"" ;;
  esac
done
[ "$stride" -gt 0 ] && [ "$offset" -gt 0 ] && [ "$jobs" -gt 0 ] && [ "$limit" -gt 0 ] ||
  usage "--stride, --offset, --jobs and --limit take a number above 0"
case "$filter" in
  '' | filter:*) ;;
  *) usage "--filter takes the loader's filter argument, \"filter:...\"" ;;
esac
for state in $states; do
  case "$state" in
    fresh | warm) ;;
    *) usage "unknown folder state \"$state\"" ;;
  esac
done

sample_run_folders sweep-loader-out-of-memory tools/loader/loader sweep-out-of-memory
loader=$program

# The shim, built here when the tree lacks it or it is out of date.
sample_allocation_shim sweep-loader-out-of-memory
rm -rf "$scratch/runs" "$scratch/results"
mkdir -p "$scratch/runs" "$scratch/results"

if [ "$burst" -gt 0 ]; then
  mode="a shortage that passes: the $burst allocations from the k-th on are refused, then every one is granted"
else
  mode="a limit that stays: the k-th allocation is refused, and so is every later one past the bytes then held"
fi
echo "Mode: $mode"

sample_service_start sweep-loader-out-of-memory "$build" "$scratch"
started=$(date +%s)

# A failed tile's cause that names a fault out of memory is not, whatever
# else the line says (matched ignoring case).
wrong_fault='corrupt|damaged|is missing|precondition|no space left'

# The features of GeoJSON file $1 (as the loader writes it, a dump with an
# indent of 4), one a line: each feature's lines joined without their
# indent. Sorted (bytewise), so that comm can take them as multisets.
features_of() {
  [ -e "$1" ] || return 0
  awk '/^    "features": \[$/ { inside = 1; next }
    inside && /^    \]/ { inside = 0 }
    inside && /^        \{$/ { feature = "{"; next }
    inside && /^        \},?$/ { print feature "}"; feature = ""; next }
    inside && feature != "" { sub(/^ +/, ""); feature = feature $0 }' "$1" | LC_ALL=C sort
}

# The geometries of the features on standard input (features_of's lines),
# sorted.
geometries() { sed -E 's/,"properties": .*$//' | LC_ALL=C sort; }

# The kinds by which the files of the run in folder $1 (made from template
# $2, or "-" when empty) disagree with its lines, comma-joined, or "yes"
# when they agree. $3 is the run's class, $4 "yes" when the run went
# through its tiles to its end (its last begun tile is then loaded or
# failed; else that one tile is left unjudged). The tiles are those of the
# clean run; each tile's reference ($refs/<id>.raw and .features) is what
# it gives loaded alone.
files_disagree() {
  local folder=$1 template=$2 class=$3 finished=$4
  local err=$folder/err.txt kinds='' id raw state
  local failed_ids partial_ids noraw_ids last_begun= unjudged=
  failed_ids=" $(grep -oE 'Tile [0-9]+ failed: ' "$err" 2>/dev/null | grep -oE '[0-9]+' | tr '\n' ' ' || true)"
  partial_ids=" $(grep -oE 'Tile [0-9]+ loaded in part' "$err" 2>/dev/null | grep -oE '[0-9]+' | tr '\n' ' ' || true)"
  noraw_ids=" $(grep -oE "No raw data written to [^ ]*/[0-9]+-$group\\.json" "$err" 2>/dev/null |
    grep -oE '[0-9]+-[^/]*$' | cut -d- -f1 | tr '\n' ' ' || true)"
  # The tiles begun: as many of the box's, in its order, as there are
  # "Loaded size:" lines, or up to the last one a log line names (a tile's
  # own line may be dropped for want of memory, and standard output is
  # lost to an abort).
  local begun_ids=' ' begun=0 position=0 mentioned
  begun=$(grep -c 'Loaded size:' "$folder/out.txt" 2>/dev/null || true)
  begun=${begun:-0}
  mentioned=" $(grep -oE 'VARNOK Tile ID: [0-9]+|Tile [0-9]+ (failed: |loaded in part)' "$err" 2>/dev/null |
    grep -oE '[0-9]+' | tr '\n' ' ' || true)"
  for id in $tile_ids; do
    position=$((position + 1))
    [[ $mentioned != *" $id "* ]] || [ "$position" -le "$begun" ] || begun=$position
  done
  position=0
  for id in $tile_ids; do
    position=$((position + 1))
    [ "$position" -le "$begun" ] || break
    begun_ids="$begun_ids$id "
    last_begun=$id
  done
  if [ "$finished" != yes ] && [ -n "$last_begun" ] && [[ $failed_ids != *" $last_begun "* ]]; then
    unjudged=$last_begun
  fi
  local whole=$folder/whole.features part=$folder/part.features loaded=0
  : >"$whole"
  : >"$part"
  add_kind() { [[ ",$kinds," == *",$1,"* ]] || kinds=${kinds:+$kinds,}$1; }
  for id in $tile_ids; do
    raw=$folder/rawdata/$id-$group.json
    if [ "$id" = "$unjudged" ]; then
      state=unjudged
    elif [[ $failed_ids == *" $id "* ]]; then
      state=failed
    elif [[ $begun_ids == *" $id "* ]]; then
      state=loaded
    else
      state=unbegun
    fi
    case "$state" in
      failed | unbegun)
        if [ "$template" = - ]; then
          [ ! -e "$raw" ] || add_kind "$state-tile-raw-file"
        elif ! cmp -s "$raw" "$template/rawdata/$id-$group.json"; then
          add_kind "$state-tile-raw-file-changed"
        fi
        ;;
      loaded)
        loaded=$((loaded + 1))
        if [[ $partial_ids == *" $id "* ]]; then
          cat "$refs/$id.features" >>"$part"
          [ -e "$raw" ] || [[ $noraw_ids == *" $id "* ]] || add_kind loaded-tile-without-raw-file
        else
          cat "$refs/$id.features" >>"$whole"
          if [ ! -e "$raw" ]; then
            [[ $noraw_ids == *" $id "* ]] || add_kind loaded-tile-without-raw-file
          elif ! cmp -s "$raw" "$refs/$id.raw"; then
            add_kind loaded-tile-raw-file-differs
          fi
        fi
        ;;
      unjudged) cat "$refs/$id.features" >>"$part" ;;
    esac
  done
  local geojson_file=$folder/geodata/$geojson
  if [ -n "$geojson" ]; then
    if [ "$loaded" -eq 0 ] && [ -z "$unjudged" ] && [ "$template" != - ]; then
      # Nothing loaded: the file is as the folder had it.
      cmp -s "$geojson_file" "$template/geodata/$geojson" || add_kind geojson-changed-with-no-tile-loaded
    elif [ "$loaded" -gt 0 ] || [ "$template" = - ]; then
      local actual=$folder/actual.features
      features_of "$geojson_file" >"$actual"
      LC_ALL=C sort -o "$whole" "$whole"
      LC_ALL=C sort -o "$part" "$part"
      # Each loaded tile's features, and beyond them only features of a
      # tile loaded in part (or of the one left unjudged).
      [ -z "$(LC_ALL=C comm -23 "$whole" "$actual" | head -c 1)" ] || add_kind loaded-tile-features-missing
      # A tile loaded in part may give its features without what its
      # missing layers add to them: those are matched by their geometry.
      [ -z "$(LC_ALL=C comm -13 "$whole" "$actual" | geometries | LC_ALL=C comm -23 - <(geometries <"$part") |
        head -c 1)" ] || add_kind features-of-a-tile-not-loaded
    fi
  fi
  if [ "$routing" = yes ] && ! cmp -s "$folder/geodata/routing.geojson" "$routing_file"; then
    add_kind routing-file-changed
  fi
  if [ "$finished" = yes ]; then
    if { [ "$class" = exit0 ] && [ "$loaded" -eq 0 ]; } || { [ "$class" = exit1 ] && [ "$loaded" -gt 0 ]; } ||
      [ "$class" = other ]; then
      add_kind exit-code
    fi
  fi
  echo "${kinds:-yes}"
}

# One run of the loader in folder $1 (made from template $2, or empty when
# $2 is "-"), refusing from allocation $3; prints "k class exit tiles begun
# failed went-on files", a tab, the wrong causes (each ending in "|"), a
# tab and the last line of a named end. went-on is "yes", or what stopped
# the run going on: "catch" or "early" (the kinds above, the first that
# applies); files is "yes" or the kinds by which its files disagree with
# its lines (files_disagree).
run_one() {
  local folder=$1 template=$2 k=$3
  rm -rf "$folder"
  if [ "$template" = - ]; then
    mkdir -p "$folder"
    if [ "$routing" = yes ]; then
      mkdir -p "$folder/geodata"
      cp "$routing_file" "$folder/geodata/routing.geojson"
    fi
  else
    cp -a "$template" "$folder"
  fi
  local status=0
  (cd "$folder" &&
    LD_PRELOAD=$shim TESK_REFUSE_ALLOCATIONS_FROM=$k TESK_REFUSE_ALLOCATIONS_FOR=$burst MALLOC_ARENA_MAX=1 \
      timeout -s KILL "$limit" "$loader" "$group" "$area" ${filter:+"$filter"} >out.txt 2>err.txt) || status=$?
  local last class causes
  last=$(tail -n 1 "$folder/err.txt" 2>/dev/null || true)
  if [ "$status" -eq 137 ] && ! grep -q 'out of memory' <<<"$last"; then
    # timeout's KILL, or a SIGKILL of some other kind: both are a hang here.
    class=hang
  elif [ "$status" -gt 128 ]; then
    local named_line
    named_line=$(grep -E 'out of memory.*ending the process' "$folder/err.txt" | tail -n 1 || true)
    if grep -q 'out of memory.*ending the process' <<<"$last"; then
      class=named
    elif [ -n "$named_line" ]; then
      # Another thread's log line got out between the named line and the
      # abort.
      class=named
      last="$named_line (not last)"
    else
      class=signal
    fi
  elif [ "$status" -le 1 ]; then
    class=exit$status
  else
    class=other
  fi
  causes=$(grep -oE 'Tile [0-9]+ failed: .*' "$folder/err.txt" 2>/dev/null | sed -E 's/^Tile [0-9]+ failed: //' |
    awk -v wrong="$wrong_fault" '{ line = tolower($0) } line !~ /out of memory/ || line ~ wrong' |
    sort -u | tr '\n' '|' || true)
  # The box's tiles, those begun, and those that failed (each once).
  local begun logged failed went_on=yes expected_end=no finished=no
  begun=$(grep -c 'Loaded size:' "$folder/out.txt" 2>/dev/null || true)
  begun=${begun:-0}
  logged=$(grep -oE 'VARNOK Tile ID: [0-9]+|Tile [0-9]+ failed: ' "$folder/err.txt" 2>/dev/null |
    grep -oE '[0-9]+' | sort -u | wc -l)
  [ "$logged" -le "$begun" ] || begun=$logged
  failed=$(grep -oE 'Tile [0-9]+ failed: ' "$folder/err.txt" 2>/dev/null | sort -u | wc -l)
  # The ends the README lists as a run's expected ones when it cannot go
  # on: a line that ends the process (a dependency's, or the loader's own
  # while it gave back its memory), no map engine (before any tile), or the
  # last catch before any tile began.
  if [ "$class" = named ] || grep -q '^Error: the map engine could not be made' "$folder/err.txt" 2>/dev/null; then
    expected_end=yes
  fi
  if grep -qE '^loader: (out of memory \(std::bad_alloc\), )?the run ends' "$folder/err.txt" 2>/dev/null; then
    if [ "$begun" -gt 0 ]; then
      went_on=catch
    else
      expected_end=yes
    fi
  elif [ "$begun" -lt "$tiles" ] && [ "$expected_end" = no ] && [ "$class" != signal ] && [ "$class" != hang ]; then
    went_on=early
  fi
  if { [ "$class" = exit0 ] || [ "$class" = exit1 ] || [ "$class" = other ]; } && [ "$went_on" != catch ]; then
    finished=yes
  fi
  local files
  files=$(files_disagree "$folder" "$template" "$class" "$finished")
  if [ "$class" = signal ] || [ "$class" = hang ] || [ "$class" = other ] || [ -n "$causes" ] ||
    [ "$files" != yes ] || { [ "$burst" -gt 0 ] && [ "$went_on" != yes ]; }; then
    mkdir -p "$scratch/results/kept"
    cp "$folder/err.txt" "$scratch/results/kept/$group-$state-$k.err" 2>/dev/null || true
    local kind keep=no
    for kind in ${files//,/ }; do
      # The first few folders of each kind of disagreement, for a look.
      if [ "$kind" != yes ] && [ "$(find "$scratch/results/kept" -maxdepth 1 -name "*.$kind" | wc -l)" -lt 5 ]; then
        : >"$scratch/results/kept/$group-$state-$k.$kind"
        keep=yes
      fi
    done
    if [ "$keep" = yes ]; then
      rm -rf "$scratch/results/kept/$group-$state-$k.files"
      cp -a "$folder" "$scratch/results/kept/$group-$state-$k.files" 2>/dev/null || true
      rm -rf "$scratch/results/kept/$group-$state-$k.files/diskcache"
    fi
  fi
  rm -rf "$folder"
  [ "$class" = named ] || last=
  printf '%s %s %s %s %s %s %s %s\t%s\t%s\n' "$k" "$class" "$status" "$tiles" "$begun" "$failed" "$went_on" \
    "$files" "$causes" "$last"
}
export -f run_one files_disagree features_of geometries
export shim loader area limit scratch burst wrong_fault tiles filter routing routing_file

# Writes the result lines into file $3 and says now and then how far phase
# $1 got of its $2 runs: every 20 s at most, and at the end.
progress() {
  local phase=$1 all=$2 file=$3 done=0 bad=0 said=$SECONDS head causes rest
  : >"$file"
  local line
  # Split by hand: read would take two tabs in a row for one.
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$file"
    head=${line%%$'\t'*}
    causes=${line#*$'\t'}
    causes=${causes%%$'\t'*}
    done=$((done + 1))
    rest=${head#* }
    local fields
    read -r -a fields <<<"$head"
    case "${rest%% *}" in
      signal | hang | other) bad=$((bad + 1)) ;;
      *)
        if [ -n "$causes" ] || [ "${fields[7]}" != yes ] || { [ "$burst" -gt 0 ] && [ "${fields[6]}" != yes ]; }; then
          bad=$((bad + 1))
        fi
        ;;
    esac
    if [ $((SECONDS - said)) -ge 20 ] || [ "$done" -eq "$all" ]; then
      echo "   $phase: $done of $all runs, $bad bad so far ($(($(date +%s) - started)) s in)"
      said=$SECONDS
    fi
  done
}

# A routing file of 20 features for the folders of --routing: the loader
# reads it for its total after the tiles and never writes it.
routing_file=$scratch/routing.geojson
{
  printf '{\n    "features": [\n'
  for i in $(seq 1 20); do
    printf '        {"geometry": {"coordinates": [[121.5, 25.1], [121.51, 25.1%02d]], "type": "LineString"},' "$i"
    printf ' "properties": {"length": %d.5}, "type": "Feature"}%s\n' "$i" "$([ "$i" -lt 20 ] && echo ,)"
  done
  printf '    ],\n    "type": "FeatureCollection"\n}\n'
} >"$routing_file"
export routing_file
[ -z "$filter" ] || echo "Filter: $filter"
[ "$routing" = no ] || echo "With a routing file (geodata/routing.geojson) in every folder"

failed=0
for group in $groups; do
  base=$scratch/runs/$group
  mkdir -p "$base"
  case "$group" in
    isa) geojson=isa.geojson ;;
    rendering) geojson=data.geojson ;;
    *) geojson= ;;
  esac
  export geojson
  # A clean run in an empty folder: its count is the fresh state's, and
  # the folder it leaves is the warm state's template.
  echo "Counting the allocations of a clean run of \"$group\" (fresh and warm folder)"
  template=$base/template
  mkdir -p "$template"
  if [ "$routing" = yes ]; then
    mkdir -p "$template/geodata"
    cp "$routing_file" "$template/geodata/routing.geojson"
  fi
  (cd "$template" && TESK_COUNT_ALLOCATIONS_TO=$base/fresh.count LD_PRELOAD=$shim MALLOC_ARENA_MAX=1 \
    "$loader" "$group" "$area" ${filter:+"$filter"} >out.txt 2>err.txt) || {
    echo "sweep-loader-out-of-memory: the clean run of \"$group\" failed; see $template/err.txt" >&2
    exit 1
  }
  # The box's tiles, as the clean run listed them.
  tiles=$(grep -m 1 -oE '^Total Tile size : [0-9]+$' "$template/out.txt" | grep -oE '[0-9]+$' || echo 0)
  # In the order the box loads them.
  tile_ids=$(grep -oE 'VARNOK Tile ID: [0-9]+' "$template/err.txt" | grep -oE '[0-9]+$' | awk '!seen[$0]++' |
    tr '\n' ' ')
  export tiles tile_ids
  rm -f "$template/out.txt" "$template/err.txt"
  cp -a "$template" "$base/warm-count"
  (cd "$base/warm-count" && TESK_COUNT_ALLOCATIONS_TO=$base/warm.count LD_PRELOAD=$shim MALLOC_ARENA_MAX=1 \
    "$loader" "$group" "$area" ${filter:+"$filter"} >/dev/null 2>&1)
  rm -rf "$base/warm-count"
  # Each tile loaded alone (with the same filter): the files a run that
  # loads it whole must hold of it.
  refs=$base/refs
  mkdir -p "$refs"
  export refs
  echo "Loading each of the $(wc -w <<<"$tile_ids") tiles alone for the files to compare with"
  for id in $tile_ids; do
    (mkdir -p "$refs/run-$id" && cd "$refs/run-$id" &&
      "$loader" "$group" "tile:$id" ${filter:+"$filter"} >out.txt 2>err.txt) || {
      echo "sweep-loader-out-of-memory: tile $id of \"$group\" alone failed; see $refs/run-$id/err.txt" >&2
      exit 1
    }
    features_of "$refs/run-$id/geodata/$geojson" >"$refs/$id.features"
    cp "$refs/run-$id/rawdata/$id-$group.json" "$refs/$id.raw" 2>/dev/null || : >"$refs/$id.raw"
    rm -rf "$refs/run-$id"
  done
  for state in $states; do
    calls=$(cat "$base/$state.count")
    from=$([ "$state" = warm ] && echo "$template" || echo -)
    results=$scratch/results/$group-$state.txt
    all=$(seq "$offset" "$stride" "$calls" | wc -l)
    echo "Sweeping \"$group\", $state folder: $all runs, $jobs at once"
    export group state
    seq "$offset" "$stride" "$calls" |
      xargs -P "$jobs" -I{} bash -c 'run_one "$1/run-$2" "$3" "$2"' _ "$base" {} "$from" \
        2>>"$scratch/results/shell.log" |
      progress "\"$group\", $state folder" "$all" "$results"
    count() { awk -v c="$1" '$2 == c' "$results" | wc -l; }
    ks() { awk -v c="$1" '$2 == c { print $1 }' "$results" | sort -n | tr '\n' ' '; }
    wrong=$(awk -F'\t' '$2 != ""' "$results" | wc -l)
    echo
    echo "== $group, $state folder: $calls allocations in a clean run, $(wc -l <"$results") runs (from $offset every $stride)"
    echo "   exit 0: $(count exit0)   exit 1: $(count exit1)   named ends: $(count named)   other exits: $(count other)"
    echo "   signal without a line naming out of memory: $(count signal)   over ${limit} s: $(count hang)"
    echo "   runs with a failed tile whose cause names no out of memory or another fault: $wrong"
    if [ "$(count named)" -gt 0 ]; then
      echo "   the named ends' lines (runs each):"
      awk -F'\t' '$3 != "" { print $3 }' "$results" | sed -E "$normalize" | sort | uniq -c | sort -rn | sed 's/^/     /'
    fi
    [ "$(count signal)" -eq 0 ] || echo "   k of signals: $(first_of "$(ks signal)")"
    [ "$(count hang)" -eq 0 ] || echo "   k of hangs: $(first_of "$(ks hang)")"
    [ "$(count other)" -eq 0 ] || echo "   k of other exits: $(first_of "$(ks other)")"
    if [ "$wrong" -gt 0 ]; then
      echo "   k of wrong causes: $(first_of "$(awk -F'\t' '$2 != "" { split($1, f, " "); print f[1] }' "$results" |
        sort -n | tr '\n' ' ')")"
      echo "   the wrong causes (runs each):"
      awk -F'\t' '$2 != "" { n = split($2, c, "|"); for (i = 1; i < n; ++i) print c[i] }' "$results" |
        sed -E "$normalize" | sort | uniq -c | sort -rn | head -n 12 | sed 's/^/     /'
    fi
    disagreeing=$(awk -F'\t' '{ split($1, f, " ") } f[8] != "yes"' "$results" | wc -l)
    echo "   runs whose files disagree with their lines or exit code: $disagreeing"
    if [ "$disagreeing" -gt 0 ]; then
      echo "   the kinds (runs each; a run may show several):"
      awk -F'\t' '{ split($1, f, " ") } f[8] != "yes" { n = split(f[8], kind, ","); for (i = 1; i <= n; ++i) print kind[i] }' \
        "$results" | sort | uniq -c | sort -rn | sed 's/^/     /'
      echo "   k of those: $(first_of "$(awk -F'\t' '{ split($1, f, " ") } f[8] != "yes" { print f[1] }' "$results" |
        sort -n | tr '\n' ' ')")"
      failed=1
    fi
    stopped() { awk -F'\t' -v w="$1" '{ split($1, f, " ") } f[7] == w' "$results" | wc -l; }
    stopped_ks() { awk -F'\t' -v w="$1" '{ split($1, f, " ") } f[7] == w { print f[1] }' "$results" | sort -n |
      tr '\n' ' '; }
    echo "   runs that did not go on$([ "$burst" -gt 0 ] || echo ' (counted, not bad, under a limit that stays)'):" \
      "ended in the last catch after a tile began: $(stopped catch)   box runs stopped early without an" \
      "expected end: $(stopped early)"
    for kind in catch early; do
      [ "$(stopped "$kind")" -eq 0 ] || echo "   k of $kind: $(first_of "$(stopped_ks "$kind")")"
    done
    if [ "$(count signal)" -gt 0 ] || [ "$(count hang)" -gt 0 ] || [ "$(count other)" -gt 0 ] || [ "$wrong" -gt 0 ]; then
      failed=1
    fi
    if [ "$burst" -gt 0 ] && [ $(($(stopped catch) + $(stopped early))) -gt 0 ]; then
      failed=1
    fi
  done
done

sample_service_stop
elapsed=$(($(date +%s) - started))
echo
echo "Mode: $mode"
echo "Took $((elapsed / 60)) min $((elapsed % 60)) s; results in $scratch/results (logs of bad runs in kept/)"
exit "$failed"
