/*
 * Puts a tile's raw file and its GeoJSON file in place as a pair. The raw file goes first, in a
 * way that can be undone; if the GeoJSON file then fails, the raw placement is taken back and the
 * failure is thrown. A failed undo is logged, and the exception still names the placement that
 * failed first.
 */
#include "tools/loader/TileFilesPlacement.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/core/log/Log.h"
#include "tools/loader/GeoJsonWriter.h"
#include "tools/loader/LoaderLogTag.h"

namespace sorv::maps::ulvo {
namespace {

// The id as the number it is (ToTileId's text), which needs no string: the
// lines below follow a failed rename, where memory may be short as well.
unsigned long long IdOf(const tesk::geo::TileKey& key) { return static_cast<unsigned long long>(key.ToQuadKey64()); }

[[noreturn]] void ThrowRawNotPlaced(const std::string& path, int reason) {
  throw std::runtime_error("the file could not be written: " + path + ": " + std::strerror(reason));
}

}  // namespace

void PlaceTileFiles(const tesk::geo::TileKey& key, StagedFile& raw, const std::string& raw_path,
                    StagedFile& geojson, const std::string& geojson_path) {
  if (!raw.PlaceUndoably()) {
    // Saved at once, because the logging and Discard below may overwrite errno.
    const int reason = errno;
    if (raw.EarlierLeftAside()) {
      TESK_LOG_ERROR(kLoaderLogTag,
                     "Tile %llu: the earlier %s could not be put back (%s) and is left as %s, which the next run "
                     "in this folder removes",
                     IdOf(key), raw_path.c_str(), std::strerror(raw.AsideReason()), raw.AsidePath().c_str());
    }
    geojson.Discard();
    ThrowRawNotPlaced(raw_path, reason);
  }
  if (!PlaceGeoJson(geojson, geojson_path)) {
    const int reason = errno;
    // Asked before Undo, so that it describes the state Undo started from; it picks the message if
    // the undo fails.
    const bool earlier = raw.EarlierAside();
    if (!raw.Undo()) {
      const int undo_reason = errno;
      if (earlier) {
        TESK_LOG_ERROR(kLoaderLogTag,
                       "Tile %llu: %s could not be put back (%s): it holds this tile's raw data, and its earlier "
                       "contents are left as %s, which the next run in this folder removes",
                       IdOf(key), raw_path.c_str(), std::strerror(undo_reason), raw.AsidePath().c_str());
      } else {
        TESK_LOG_ERROR(kLoaderLogTag, "Tile %llu: %s could not be removed (%s): it holds this tile's raw data",
                       IdOf(key), raw_path.c_str(), std::strerror(undo_reason));
      }
    }
    ThrowGeoJsonNotPlaced(geojson_path, reason);
  }
  // Reached once both files are in place; until here the raw placement has to stay undoable.
  raw.Keep();
}

}  // namespace sorv::maps::ulvo
