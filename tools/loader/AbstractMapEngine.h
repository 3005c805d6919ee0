#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"
#include "tools/loader/TileLoadResponse.h"
#include "tools/loader/UlvoEngineSettings.h"

namespace sorv::maps::ulvo {

/// The loader's one gateway to map data: it loads the layers of one tile at
/// a time. The loader makes one engine through a MapEngineFactory before the
/// first tile and keeps it until the run ends; making it touches no file,
/// network or thread.
///
/// LoadTile blocks the calling thread until the tile's answer is there and
/// returns it unchanged: a failed load is an answer with the success flag
/// cleared, not an exception. An engine may throw only when it cannot build
/// what a load needs; the loader then counts that tile as failed. Engines
/// are used from the loader's main thread only.
class AbstractMapEngine {
 public:
  virtual ~AbstractMapEngine() = default;

  /// The named layers of `key`, each requested once in decoded form, in the
  /// order given.
  virtual TileLoadResponse LoadTile(const tesk::geo::TileKey& key, const std::vector<std::string>& layers) = 0;

  /// The system's reason ("Too many open files") when this process could
  /// not make a connection that the last LoadTile tried, for want of a
  /// descriptor, thread or memory; "" when it made every one (a platform
  /// that gives no answer among them), and before the first LoadTile.
  virtual std::string UnmadeConnectionReason() const { return std::string(); }
};

/// Makes the engine of one run from its settings. The loader calls it once;
/// a factory that throws or returns null ends the run before any tile.
using MapEngineFactory = std::function<std::unique_ptr<AbstractMapEngine>(const UlvoEngineSettings&)>;

}  // namespace sorv::maps::ulvo
