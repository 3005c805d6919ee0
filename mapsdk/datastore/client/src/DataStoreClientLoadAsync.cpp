#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "mapsdk/datastore/client/DeferredAnswer.h"
#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/common/RetryableError.h"
#include "mapsdk/datastore/client/SingleTileStart.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "mapsdk/datastore/client/src/LoadSteps.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/MultiRequestJoin.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

namespace {

using QuellanTile = ::quellan::decoder::QuellanTile;
using TilesJoin = MultiRequestJoin<MultiRequestResult<QuellanTile>>;

/// Counts catalog `handle` of a load over every catalog: its tile moves into
/// the catalog's own `entry`, made before the load started. A catalog that
/// has no such tile (kNotFound, kIncompleteData) counts with an empty tile;
/// any other failure fails the load. Allocates nothing.
void CountCatalogTile(TilesJoin& join, MultiRequestResult<QuellanTile>& entry, std::size_t handle,
                      client::ApiResponse<QuellanTile, Error> answer) noexcept {
  if (!answer.IsSuccessful() && answer.GetError() != Error::kNotFound &&
      answer.GetError() != Error::kIncompleteData) {
    join.Fail(handle, answer.GetError(), answer.GetReason());
    return;
  }
  if (entry.empty()) {
    return;  // the catalog's entry went with its first answer
  }
  if (answer.IsSuccessful()) {
    entry.begin()->second = answer.MoveResult();
  }
  join.Add(handle, TilesJoin::Response(std::move(entry)));
}

bool IsValidAsyncTileKey(const geo::TileKey& key) {
  const std::int32_t level = key.Level();
  if (level < 0 || level >= 32) {
    return false;
  }
  const std::uint64_t size = std::uint64_t{1} << level;
  return key.Row() < size && key.Column() < size;
}


/// Logs the failure of a load over every catalog. A line that cannot be
/// made for want of memory is dropped: a log line never decides whether
/// the load is answered.
void LogAllCatalogsFailure(const TileRequest& request, Error error) noexcept {
  try {
    const std::string text = TileRequestToString(request);
    if (IsRetryableError(error)) {
      TESK_LOG_WARNING(client_log::kTag,
                       "Failed to async download a tile, please retry, catalog_handle=all, request=%s, error=%s",
                       text.c_str(), ErrorToString(error).c_str());
    } else {
      TESK_LOG_WARNING(client_log::kTag, "Failed to async download a tile, catalog_handle=all, request=%s, error=%s",
                       text.c_str(), ErrorToString(error).c_str());
    }
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
}

/// Logs the failure of a load of one catalog; a line that cannot be made for
/// want of memory is dropped, as LogAllCatalogsFailure's.
void LogSingleCatalogFailure(std::size_t client_handle, const TileRequest& request, Error error) noexcept {
  try {
    const std::string line = TileRequestToString(request);
    if (IsRetryableError(error)) {
      TESK_LOG_WARNING(client_log::kTag,
                       "Failed to async load a tile, please retry, catalog_handle=%zu, request=%s, error=%s",
                       client_handle, line.c_str(), ErrorToString(error).c_str());
    } else {
      TESK_LOG_WARNING(client_log::kTag, "Failed to async load a tile, catalog_handle=%zu, request=%s, error=%s",
                       client_handle, line.c_str(), ErrorToString(error).c_str());
    }
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
  }
}

}  // namespace

void DataStoreClientImpl::LoadFromServerAsync(CatalogHandle server_handle, const TileRequest& request,
                                              client::CancellationContext context, AsyncTileCallback completion,
                                              std::optional<Error>* refused) {
  AbstractDataStoreServer* const server = server_.get();
  context.ExecuteOrCancelled(
      [&] { return StartSingleTileLoad(*server, server_handle, request, completion, refused); },
      [&] { completion(TileResponse(Error::kRequestCancelled)); });
}

void DataStoreClientImpl::UpdateCachedTileAsync(std::size_t client_handle, CatalogHandle server_handle,
                                                const TileRequest& request, const QuellanTile& cached,
                                                client::CancellationContext context, AsyncTileCallback completion) {
  const bool key_valid = IsValidAsyncTileKey(request.tile_key);
  const Link link = MakeLink();
  auto with_missing = [link, client_handle, server_handle, request, cached, context, completion,
                       key_valid](NamesResponse missing) {
    if (!missing.IsSuccessful()) {
      const std::string text = TileRequestToString(request);
      TESK_LOG_WARNING(client_log::kTag,
                       "Failed to async find new layers to decode, catalog_handle=%zu, request=%s, error=%s",
                       client_handle, text.c_str(), ErrorToString(missing.GetError()).c_str());
      completion(TileResponse(missing.GetError()));
      return;
    }
    if (key_valid && missing.GetResult().empty()) {
      completion(TileResponse(cached));
      return;
    }
    const std::shared_ptr<DataStoreClientImpl> self = link.Lock();
    if (!self) {
      completion(TileResponse(Error::kRequestCancelled));
      return;
    }
    TileRequest update{request.tile_key, request.layer_group, load_steps::DistinctLayerNames(missing.GetResult()),
                       request.fetch_option};
    self->LoadFromServerAsync(server_handle, update, context, [cached, completion](TileResponse answer) {
      if (!answer.IsSuccessful()) {
        completion(TileResponse(answer.GetError()));
        return;
      }
      QuellanTile merged = cached;
      merged.MergeMissingLayers(answer.GetResult());
      completion(TileResponse(std::move(merged)));
    });
  };
  if (!key_valid) {
    with_missing(std::vector<std::string>());
    return;
  }
  FindNewLayersAsync(client_handle, server_handle, request, cached, context, with_missing);
}

void DataStoreClientImpl::UpdateCatalogTileAsync(std::size_t client_handle, CatalogHandle server_handle,
                                                 const TileRequest& request, const QuellanTile& cached,
                                                 client::CancellationContext context, AsyncTileCallback completion) {
  const Link link = MakeLink();
  auto with_validity = [link, client_handle, server_handle, request, cached, context, completion](bool valid) {
    if (valid) {
      completion(TileResponse(cached));
      return;
    }
    const std::shared_ptr<DataStoreClientImpl> self = link.Lock();
    if (!self) {
      completion(TileResponse(Error::kRequestCancelled));
      return;
    }
    self->UpdateCachedTileAsync(
        client_handle, server_handle, request, cached, context,
        [completion, client_handle, server_handle, request](TileResponse answer) {
          if (answer.IsSuccessful()) {
            completion(std::move(answer));
            return;
          }
          const std::string text = TileRequestToString(request);
          TESK_LOG_WARNING(client_log::kTag,
                           "Failed to download a valid tile, catalog_handle=%zu, server_catalog_handle=%zu, "
                           "request=%s, error=%s",
                           client_handle, static_cast<std::size_t>(server_handle), text.c_str(),
                           ErrorToString(answer.GetError()).c_str());
          completion(TileResponse(answer.GetError()));
        });
  };
  const auto level = static_cast<std::uint32_t>(request.tile_key.Level());
  if (!IsLoadAllowed(client_handle, request.tile_key)) {
    with_validity(true);
  } else if (!cached.layer_group_configuration) {
    with_validity(false);
  } else if (!request.layers.empty()) {
    with_validity(HasAllLayers(cached, request.layers, level));
  } else {
    NamesResponse names = FindLayerNames(client_handle, request.layer_group, level);
    if (names.IsSuccessful()) {
      with_validity(HasAllLayers(cached, names.GetResult(), level));
    } else {
      IsCachedTileValidAsync(client_handle, server_handle, request, cached, context, with_validity);
    }
  }
}

DataStoreClientImpl::StartAnswer DataStoreClientImpl::UpdateTilesAsync(
    const TileRequest& request, AsyncTilesCallback callback, std::shared_ptr<const Tiles> cached,
    const std::vector<CatalogHandle>& server_handles) {
  if (server_handles.empty()) {
    TESK_LOG_WARNING(client_log::kTag, "UpdateTilesAsync, no catalogs added to the client.");
    return Error::kPreconditionFailed;
  }
  // The courier gives an answer that comes inside this call.
  AnswerCourier* courier = nullptr;
  try {
    courier = &AnswerCourier::Get();
  } catch (const std::system_error& error) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot async load a tile, no thread to answer it: %s, catalog_handle=all",
                   error.what());
    return Error::kUnknown;
  }
  client::CancellationContext context;
  // Everything the answer needs is made here, before any catalog may
  // answer: the lease on the client and the answer's place with the
  // courier. Once the join counts as answered, nothing that needs memory
  // decides whether the caller hears of it.
  auto deferred = std::make_shared<DeferredAnswer<TilesResponse>>(std::move(callback), *courier);
  auto reserved = std::make_shared<CompletionLeases::Reserved>(leases_->Reserve());
  auto join = std::make_shared<TilesJoin>(
      [weak = weak_from_this(), leases = leases_, reserved, deferred, request](TilesJoin::Response answer) {
        const std::shared_ptr<DataStoreClientImpl> self = leases->Lock(*reserved, weak);
        if (!answer.IsSuccessful()) {
          LogAllCatalogsFailure(request, answer.GetError());
          deferred->Deliver(TilesResponse::FailedLike(answer));
          return;
        }
        MultiRequestResult<QuellanTile> results = answer.MoveResult();
        Tiles tiles;
        try {
          TESK_LOG(logging::Level::kTrace, client_log::kTag, "A tile is loaded async, catalog_handle=all, request=%s",
                   TileRequestToString(request).c_str());
          if (self) {
            tiles = self->StoreCatalogTiles(request, std::move(results));
          } else {
            tiles.resize(results.size());
            for (auto& [handle, tile] : results) {
              if (handle < tiles.size()) {
                tiles[handle] = std::move(tile);
              }
            }
          }
        } catch (const std::bad_alloc&) {
          // Every catalog has answered: the shortage is the load's answer.
          ::tesk::thread::NoteOutOfMemory();
          deferred->Deliver(MakeThrownResponse<TilesResponse>("out of memory"));
          return;
        }
        deferred->Deliver(TilesResponse(std::move(tiles)));
      },
      server_handles.size(), TilesJoin::Rule::kEverySuccess, client_log::kTag);
  // Every catalog's entry, made before any starts: a catalog's answer moves
  // its tile into its own entry, so counting it needs no memory.
  auto entries = std::make_shared<std::vector<MultiRequestResult<QuellanTile>>>(server_handles.size());
  for (std::size_t h = 0; h < entries->size(); ++h) {
    (*entries)[h].emplace(h, QuellanTile());
  }
  std::vector<client::CancellationContext> children = MakeChildCancellationContextsN(context, server_handles.size());
  // What the catalogs' starts need is made before the first starts: once one
  // may answer, nothing here throws.
  std::vector<client::CancellationToken> child_tokens;
  child_tokens.reserve(children.size());
  for (const client::CancellationContext& child : children) {
    child_tokens.push_back(MakeCancellationToken(child));
  }
  std::vector<QuellanTile> cached_tiles(server_handles.size());
  for (std::size_t h = 0; cached && h < cached->size() && h < cached_tiles.size(); ++h) {
    cached_tiles[h] = (*cached)[h];
  }
  client::CancellationToken token = MakeCancellationToken(join, &TilesJoin::Cancel);
  for (std::size_t h = 0; h < server_handles.size(); ++h) {
    if (join->IsFailed()) {
      // A lasting failure (or a cancel) decided the load: the catalogs left
      // never start, and only count.
      for (std::size_t unstarted = h; unstarted < server_handles.size(); ++unstarted) {
        join->Fail(unstarted, Error::kRequestCancelled, "");
      }
      break;
    }
    const QuellanTile& cached_tile = cached_tiles[h];
    const CatalogHandle server_handle = server_handles[h];
    try {
      pending_.Add<TileResponse>(
          children[h],
          [this, h, server_handle, &request, &cached_tile](client::CancellationContext step,
                                                           std::function<void(TileResponse)> completion) {
            UpdateCatalogTileAsync(h, server_handle, request, cached_tile, std::move(step), std::move(completion));
          },
          [join, entries, h](TileResponse answer) { CountCatalogTile(*join, (*entries)[h], h, std::move(answer)); },
          request.fetch_option);
    } catch (const std::bad_alloc&) {
      // Only the request's holder could not be made: this catalog and the
      // ones after it never start, and the load fails as out of memory
      // once the catalogs that started have answered. The join answers
      // without throwing: a caller's callback that throws is only logged.
      ::tesk::thread::NoteOutOfMemory();
      for (std::size_t unstarted = h; unstarted < server_handles.size(); ++unstarted) {
        join->Fail(unstarted, Error::kUnknown, "out of memory");
      }
      break;
    }
    try {
      join->AddCancellationToken(std::move(child_tokens[h]));
    } catch (const std::bad_alloc&) {
      // The catalog runs on without its own cancel; the load's registration
      // still cancels it when the client shuts down.
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  // Every catalog counts through the join, a refused start among them: the
  // load is never refused once accepted.
  deferred->StartReturned(false);
  return token;
}

DataStoreClientImpl::StartAnswer DataStoreClientImpl::LoadAsync(const TileRequest& request,
                                                                AsyncTilesCallback callback) {
  const std::string text = TileRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot async load a tile, DataStoreClient is shut down, catalog_handle=all, request=%s",
                     text.c_str());
    return Error::kForbidden;
  }
  if (request.layer_group.empty()) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot async load a tile, invalid arguments, catalog_handle=all, request=%s",
                   text.c_str());
    return Error::kInvalidArgument;
  }
  std::shared_ptr<const Tiles> cached = decoded_tiles_.GetTiles(request);
  if (!cached) {
    cached = std::make_shared<const Tiles>();
  }
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  return UpdateTilesAsync(request, std::move(callback), std::move(cached), server_handles_);
}

AsyncLoadStart DataStoreClientImpl::LoadAsync(std::size_t client_handle, const TileRequest& request,
                                              AsyncTileCallback callback) {
  const std::string text = TileRequestToString(request);
  AsyncLoadStart start;
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot async load a tile, DataStoreClient is shut down, catalog_handle=%zu, request=%s",
                     client_handle, text.c_str());
    start.error = Error::kForbidden;
    return start;
  }
  if (request.layer_group.empty()) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot async load a tile, invalid arguments, catalog_handle=%zu, request=%s",
                   client_handle, text.c_str());
    start.error = Error::kInvalidArgument;
    return start;
  }
  if (!IsLoadAllowed(client_handle, request.tile_key)) {
    TESK_LOG_DEBUG(client_log::kTag, "Cannot async load a tile %s, it is not allowed, catalog_handle=%zu",
                   request.tile_key.ToTileId().c_str(), client_handle);
    start.error = Error::kForbidden;
    return start;
  }
  const std::optional<CatalogHandle> found = GetServerCatalogHandle(client_handle);
  if (!found) {
    start.error = Error::kUnknownCatalogHandle;
    return start;
  }
  const CatalogHandle server_handle = *found;
  // The courier gives an answer that comes inside this call; its first
  // thread starts with the first load that may need it.
  AnswerCourier* courier = nullptr;
  try {
    courier = &AnswerCourier::Get();
  } catch (const std::system_error& error) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot async load a tile, no thread to answer it: %s, catalog_handle=%zu",
                   error.what(), client_handle);
    start.error = Error::kUnknown;
    return start;
  }
  client::CancellationContext context;
  const std::shared_ptr<const Tiles> cached = decoded_tiles_.GetTiles(request);
  // Everything the answer needs is made here, before the load may answer:
  // the lease on the client and the answer's place with the courier. Once
  // its holder counts as answered, nothing that needs memory decides
  // whether the caller hears of it.
  auto deferred = std::make_shared<DeferredAnswer<TileResponse>>(std::move(callback), *courier);
  auto reserved = std::make_shared<CompletionLeases::Reserved>(leases_->Reserve());
  auto on_answer = [weak = weak_from_this(), leases = leases_, reserved, deferred, request,
                    client_handle](TileResponse answer) {
    const std::shared_ptr<DataStoreClientImpl> self = leases->Lock(*reserved, weak);
    if (!answer.IsSuccessful()) {
      const Error error = answer.GetError();
      LogSingleCatalogFailure(client_handle, request, error);
      if (self && !IsRetryableError(error)) {
        self->StoreAnswer(client_handle, request, QuellanTile());
      }
      answer = TileResponse(error);
    } else if (self) {
      self->StoreAnswer(client_handle, request, answer.GetResult());
    }
    deferred->Deliver(std::move(answer));
  };
  // Made before the request starts: once it may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(context);
  std::optional<Error> refused;
  pending_.Add<TileResponse>(
      context,
      [this, client_handle, server_handle, &request, &cached, &refused](client::CancellationContext step,
                                                                        std::function<void(TileResponse)> completion) {
        if (cached && client_handle < cached->size()) {
          UpdateCachedTileAsync(client_handle, server_handle, request, (*cached)[client_handle], std::move(step),
                                std::move(completion));
        } else {
          LoadFromServerAsync(server_handle, request, std::move(step), std::move(completion), &refused);
        }
      },
      std::move(on_answer), request.fetch_option);
  // A server that refused the start refuses the load: an answer it gave
  // before on this thread is dropped, never delivered.
  if (deferred->StartReturned(refused.has_value())) {
    start.error = *refused;
    return start;
  }
  start.token = std::move(token);
  start.success = true;
  start.started = true;
  return start;
}

void DataStoreClientImpl::StoreAnswer(std::size_t client_handle, const TileRequest& request,
                                      const QuellanTile& tile) noexcept {
  try {
    decoded_tiles_.PutTile(client_handle, request, tile);
  } catch (const std::bad_alloc&) {
    // The answer is given all the same; only the next load misses the LRU.
    ::tesk::thread::NoteOutOfMemory();
  }
}

}  // namespace tesk::quellan::datastore
