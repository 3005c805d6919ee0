#pragma once

#include <string>
#include <vector>

#include "tools/loader/TileLoadResponse.h"

namespace sorv::maps::ulvo {

/// What one tile's answer means for the loader's output and its exit code.
///
/// A layer entry that failed with kNoContent says the catalog has no data
/// for that layer in this tile: the tile is empty there, which is not an
/// error. Any other failed entry is a layer that could not be loaded.
struct TileLoadVerdict {
  /// The answer is a success and at least one requested layer came back
  /// without a load error (with data, or with none for this tile).
  bool loaded = false;
  /// For a tile that did not load: the first real cause, the answer's error
  /// or that of the first layer that could not be loaded ("IsaNode:
  /// kAccessDenied").
  std::string cause;
  /// For a loaded tile: each requested layer that could not be loaded, with
  /// its error ("IsaNode: kAccessDenied"), in the answer's order.
  std::vector<std::string> failed_layers;
};

/// Judges `response` to a load of `layers`. Entries of layers not asked for
/// are ignored; a requested layer without any entry counts as not loaded.
/// `unmade_connection` is the system's reason when this process could not
/// make a connection of the load (AbstractMapEngine::UnmadeConnectionReason):
/// a connection error of that load is then named as this process's, with
/// the reason, rather than as a platform that could not be reached.
/// `ran_out_of_memory` says this process ran out of memory while the load
/// ran (tesk::thread::RanOutOfMemorySince): an answer whose completion was
/// dropped uncalled ("an exception ended its work", "its work ended without
/// an answer") could not see why, and its cause then says that too ("...;
/// this process ran out of memory").
TileLoadVerdict JudgeTileLoad(const TileLoadResponse& response, const std::vector<std::string>& layers,
                              const std::string& unmade_connection = std::string(),
                              bool ran_out_of_memory = false);

}  // namespace sorv::maps::ulvo
