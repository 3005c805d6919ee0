#pragma once

#include <string>

#include "platform/core/geo/TileKey.h"
#include "tools/loader/ReplaceFile.h"

namespace sorv::maps::ulvo {

/// Puts a tile's two staged files in place, its raw file at `raw_path` and
/// its GeoJSON file at `geojson_path` (either may have nothing staged), so
/// that the tile is in either file exactly when it counts: the raw file
/// goes first, undoably (StagedFile::PlaceUndoably), then the GeoJSON file;
/// when that rename fails the raw file is put back as it was. Throws
/// std::runtime_error with the file and the system's reason when a rename
/// fails, both files then as they were. Should putting back fail too, a log
/// line (tag "ULVOLoader") first says which file is left as what. Keeps the
/// raw file's placement once both are in place: nothing after the renames
/// needs memory. Runs on the loader's main thread.
void PlaceTileFiles(const tesk::geo::TileKey& key, StagedFile& raw, const std::string& raw_path,
                    StagedFile& geojson, const std::string& geojson_path);

}  // namespace sorv::maps::ulvo
