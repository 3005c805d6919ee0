#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/loader/AbstractMapEngine.h"

namespace sorv::maps::ulvo {

/// Exit codes of the loader.
enum LoaderExitCode : int {
  /// At least one tile of the area was loaded (tiles that failed are logged).
  kLoaderExitLoaded = 0,
  /// No tile of the area was loaded: the area gave no tile, or every load
  /// failed or its output could not be made.
  kLoaderExitNothingLoaded = 1,
  /// The arguments were refused before any engine was made: a layer group
  /// without an area, a filter that does not parse or that no one can mean
  /// (see ParseFilterExpression), a number that is not one decimal number
  /// as a whole, an area of no known form, a point or box with the wrong
  /// count of numbers, a coordinate outside the world, a box with its
  /// edges reversed or of more than a million tiles, a tile id that is not
  /// all digits or names no level-14 tile, or a layer group that is not one
  /// plain file-name component.
  kLoaderExitRejectedInput = 2,
  /// Another loader holds the working folder (see WorkFolderLock); this run
  /// made and changed nothing.
  kLoaderExitFolderInUse = 3,
};

/// The loader's whole run, as its entry calls it: `arguments` are argv
/// (program name, layer group, area, optional filter). Turns the area into
/// level-14 tiles, makes one engine through `make_engine`, loads the group's
/// layers tile by tile, and writes the group's GeoJSON file (for "isa" and
/// "rendering") and each tile's raw JSON file below the working directory.
/// Progress goes to `out`, the usage line and errors to `err`, log lines to
/// the logger under the tag "ULVOLoader".
///
/// Without arguments the run prints the usage line and runs the defaults
/// (group "isa", area "point:121.50673,25.10969", no filter); a group
/// alone is refused. Areas are
/// "point:LON,LAT", "bbox:LON1,LAT1,LON2,LAT2" or "tile:TILEID"; a filter is
/// "filter:" and conditions joined by ";". A tile fails when its answer
/// failed, when none of its requested layers came back without a load error
/// (see TileLoadVerdict; no data for a layer is no error), when its raw file
/// or GeoJSON cannot be written, or when anything else is thrown while it is
/// handled; a failed tile logs "Error in load tile." with its cause, and a
/// box run goes on with the next tile. A tile that fails leaves both output
/// files as they were, and a tile is in the GeoJSON file exactly when it
/// counts as loaded: its raw file and then its GeoJSON file are each
/// written whole under a temporary name, and only then put in place by
/// renames, the raw file first (the earlier one moved aside), then the
/// GeoJSON file; should a rename fail, what was put in place is put back
/// by a rename (see PlaceTileFiles), and should that fail too, a log line
/// says which file is left as what. A signal or the run's abort undoes a
/// tile's unfinished files the same way. Once both are in place, nothing
/// before the tile's count needs memory. Running out of memory while the
/// arguments are read, or between the engine's making and the first tile,
/// throws std::bad_alloc, never kLoaderExitRejectedInput; the run lets go
/// of the filter without memory.
/// Before any engine is made, the run takes the working folder's lock
/// (kLoaderExitFolderInUse when another loader holds it) and removes the
/// temporary files of the names it writes from the output folders (see
/// RemoveStaleTemporaryFiles): with the lock held, each is an earlier run's.
/// Runs on the calling thread.
int RunLoader(const std::vector<std::string>& arguments, const MapEngineFactory& make_engine, std::ostream& out,
              std::ostream& err);

}  // namespace sorv::maps::ulvo
