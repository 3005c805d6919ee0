#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"
#include "tools/loader/AbstractMapEngine.h"
#include "tools/loader/DataStoreServerFactory.h"
#include "tools/loader/TileLoadResponse.h"
#include "tools/loader/UlvoEngineSettings.h"

namespace sorv::maps::ulvo {

/// The map engine over the data store: every LoadTile builds a complete
/// data store for its one tile (credentials, caches below
/// settings.cache_root, a 4-thread pool, a server made by the factory, a
/// client with the settings' catalog), asks for the layers in decoded form,
/// waits for the answer and tears it all down again before it returns. Only
/// the caches on disk carry anything from one tile to the next, and no
/// thread of the engine outlives a LoadTile.
///
/// Credentials are the settings' key id and secret when both are given,
/// else the credentials file; without any, "No valid authentication
/// credentials found in <file>." (the file read, never its contents) is
/// logged for each tile and the tile is loaded without them. The platform's place comes from DirectEndpointProvider:
/// when none is configured, the engine says so once, when it is made, and
/// every tile then fails with kPreconditionFailed without a data store.
///
/// LoadTile returns the client's answer unchanged, or kTimeOut when no
/// answer came within settings.load_timeout. Every request of the tile goes
/// through a network of the tile's own, watched for a connection this
/// process could not make (UnmadeConnectionReason). It throws only when the data
/// store cannot be made (the factory throws or answers null). Used from one
/// thread; the engine is not copied.
class UlvoMapEngine : public AbstractMapEngine {
 public:
  UlvoMapEngine(const UlvoEngineSettings& settings, DataStoreServerFactory make_server);
  ~UlvoMapEngine() override;

  UlvoMapEngine(const UlvoMapEngine&) = delete;
  UlvoMapEngine& operator=(const UlvoMapEngine&) = delete;

  TileLoadResponse LoadTile(const tesk::geo::TileKey& key, const std::vector<std::string>& layers) override;
  std::string UnmadeConnectionReason() const override;

 private:
  class UlvoMapEngineImpl;
  std::shared_ptr<UlvoMapEngineImpl> impl_;
};

}  // namespace sorv::maps::ulvo
