/*
 * Loads the layers of one tile from several catalogs, answering what it can from memory and asking
 * the server for the rest in one request. Load sorts the catalog handles, puts rejections and
 * cached answers into a shared collector, and completes at once if nothing is left to fetch.
 * Otherwise the server's layer answers pass through LoadUpdate into the same collector, and the
 * end of the request passes through CompleteLoad, which hands the collected list to the caller.
 * The collector's lock orders these callbacks. Callers name a catalog by its position in the
 * client's list, the server by its own handle, so handles are translated both ways.
 */
#include <algorithm>
#include <new>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "mapsdk/datastore/client/src/LoadSteps.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

namespace load_steps {

// Builds a failed answer that still names its catalog and layer, so the caller can tell which part
// of the request it belongs to.
LayerResponse MakeLayerAnswer(std::size_t client_handle, const std::string& layer_name, Error error,
                              LayerLoadPayload::Source source) {
  LayerLoadPayload payload;
  payload.catalog_handle = client_handle;
  payload.layer_name = layer_name;
  payload.source = source;
  return LayerResponse(error, std::move(payload));
}

// Replaces the server's handle in the payload with its position in the snapshot, which is the
// client's handle. With a snapshot of {7, 3, 9}, an answer for server handle 3 comes back with
// handle 1. The first match wins; a handle that is not in the snapshot gives nullopt, and the
// answer is consumed either way.
std::optional<LayerResponse> ResolveClientHandle(LayerResponse answer, const std::vector<CatalogHandle>& snapshot) {
  // Only the payload leaves the answer here; the result or the error stays in it until it is
  // joined with the changed payload below.
  LayerLoadPayload payload = answer.MovePayload();
  for (std::size_t position = 0; position < snapshot.size(); ++position) {
    if (snapshot[position] == payload.catalog_handle) {
      payload.catalog_handle = position;
      if (answer.IsSuccessful()) {
        return LayerResponse(answer.MoveResult(), std::move(payload));
      }
      return LayerResponse(answer.GetError(), answer.GetReason(), std::move(payload));
    }
  }
  return std::nullopt;
}

// Keeps the first occurrence of each name and the order of the input: {"a", "b", "a"} gives {"a",
// "b"}. The search is linear for each name, which suits short lists.
std::vector<std::string> DistinctLayerNames(const std::vector<std::string>& names) {
  std::vector<std::string> unique;
  for (const std::string& name : names) {
    if (std::find(unique.begin(), unique.end(), name) == unique.end()) {
      unique.push_back(name);
    }
  }
  return unique;
}

}  // namespace load_steps

namespace {

using logging::Level;
using load_steps::LayerResponse;
using load_steps::UpdateState;

// Held by value in the completion callback, so it outlives the call to Load. The client pointer
// does not keep the client alive and serves only to label log lines.
struct CompletionState {
  const void* client = nullptr;
  std::shared_ptr<DataStoreClientImpl::Collector> collector;
  TileLoadRequest request;
  std::shared_ptr<AsyncResult::Block> block;
};

void KeepLayerAnswer(const UpdateState& state, LayerResponse answer);

// Keeps a shortage of memory from escaping into the server's callback. The lost layer is recorded
// instead, so that CompleteLoad does not report a list with a gap in it as a success.
void LoadUpdate(const UpdateState& state, LayerResponse answer) {
  try {
    KeepLayerAnswer(state, std::move(answer));
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    thread::LogCaughtException(client_log::kTag, "A layer's answer", "could not be kept, so the load ends with an error");
    state.collector->Locked([](DataStoreClientImpl::AggregatedLoadResult& collected) { collected.answer_lost = true; });
  }
}

void KeepLayerAnswer(const UpdateState& state, LayerResponse answer) {
  // Copied because the answer is moved away next, while the log line for an unresolved handle
  // still needs the payload as the server sent it.
  const LayerLoadPayload received = answer.GetPayload();
  std::optional<LayerResponse> resolved = load_steps::ResolveClientHandle(std::move(answer), state.snapshot);
  if (!resolved) {
    client_log::Operation(Level::kError, "LoadUpdate", "failed to resolve client handle", state.client, received);
    return;
  }
  if (!resolved->IsSuccessful()) {
    client_log::OperationWithError(Level::kDebug, "LoadUpdate", "layer load failed", resolved->GetError(),
                                   state.client, resolved->GetPayload());
  }
  state.collector->Locked([&state, &resolved](DataStoreClientImpl::AggregatedLoadResult& collected) {
    // Checked under the lock that CompleteLoad takes to set the flag. A layer that comes after
    // completion is neither cached nor added to the results.
    if (collected.finished) {
      client_log::OperationWithError(Level::kTrace, "LoadUpdate", "orphaned callback for finished request",
                                     resolved->GetError(), state.client);
      return;
    }
    // Must come before the push below, which moves the answer away.
    StoreLayerResult(resolved->GetPayload().catalog_handle, state.tile_key, *resolved, *state.results,
                     *state.errors);
    collected.results.push_back(std::move(*resolved));
  });
}

// Gives the load its final answer. Load calls it directly with a ready success when no server
// request is needed; otherwise it runs when the pending request ends.
void CompleteLoad(const CompletionState& state, const client::ApiResponse<client::ApiNoResult, Error>& answer) {
  TileLoadResult results;
  bool answer_lost = false;
  // The flag is set and the results are taken in one locked step, so a layer's answer is either in
  // this list or finds the load finished; it cannot be added to a list already handed over.
  state.collector->Locked([&results, &answer_lost](DataStoreClientImpl::AggregatedLoadResult& collected) {
    collected.finished = true;
    results = std::move(collected.results);
    answer_lost = collected.answer_lost;
  });
  // Only a success is overridden; a load that failed for another reason keeps its own error.
  if (answer_lost && answer.IsSuccessful()) {
    // Short enough to need no memory, as none may be left.
    state.block->SetResult(DataStoreClientImpl::LoadResponse(Error::kUnknown, std::string("out of memory")));
    return;
  }
  if (answer.IsSuccessful()) {
    client_log::Operation(Level::kTrace, "Load", "complete", state.client, state.request);
    // The load succeeds even if single layers failed: their errors travel inside the results.
    state.block->SetResult(DataStoreClientImpl::LoadResponse(std::move(results)));
    return;
  }
  if (logging::Log::IsEnabled(Level::kWarning, client_log::kTag)) {
    try {
      const std::string message = "failed with error - " + ErrorToString(answer.GetError());
      client_log::Operation(Level::kWarning, "Load", message.c_str(), state.client, state.request);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      // The line is dropped; the answer below is given all the same.
    }
  }
  // A failed load carries only its error; the layers collected so far are dropped with the local
  // list.
  state.block->SetResult(DataStoreClientImpl::LoadResponse::FailedLike(answer));
}

}  // namespace

// Sorts handles into allowed, forbidden and unknown, keeping order and duplicates. An empty list
// stands for every catalog, and without a tile key every known handle is allowed. With three
// catalogs, handles {0, 5} put 5 among the unknown, while 0 depends on IsLoadAllowed.
DataStoreClientImpl::CategorizedHandles DataStoreClientImpl::CategorizeCatalogHandles(
    const std::vector<std::size_t>& handles, std::optional<geo::TileKey> tile_key) const {
  std::size_t count = 0;
  {
    // The lock covers only the reading of the size, so it is not held while IsLoadAllowed runs.
    std::shared_lock<std::shared_mutex> lock(server_handles_copy_mutex_);
    count = server_handles_copy_.size();
  }
  CategorizedHandles sorted;
  const auto sort_one = [this, &sorted, &tile_key](std::size_t handle) {
    if (!tile_key || IsLoadAllowed(handle, *tile_key)) {
      sorted.allowed.push_back(handle);
    } else {
      sorted.not_allowed.push_back(handle);
    }
  };
  if (handles.empty()) {
    for (std::size_t handle = 0; handle < count; ++handle) {
      sort_one(handle);
    }
    return sorted;
  }
  for (const std::size_t handle : handles) {
    if (handle < count) {
      sort_one(handle);
      continue;
    }
    if (logging::Log::IsEnabled(Level::kWarning, client_log::kTag)) {
      const std::string message = "invalid handle, client_handle=" + std::to_string(handle);
      client_log::Operation(Level::kWarning, "CategorizeCatalogHandles", message.c_str(), this, handles);
    }
    sorted.unknown.push_back(handle);
  }
  return sorted;
}

// Adds one failed answer for each pair of rejected handle and requested layer: two handles and
// three layers give six. The caller must hold the collector's lock, as the list is changed
// directly.
void DataStoreClientImpl::AppendRejected(const CategorizedHandles& handles, const TileLoadRequest& request,
                                         AggregatedLoadResult& collected) {
  const auto append = [&request, &collected](const std::vector<std::size_t>& list, Error error) {
    for (const std::size_t handle : list) {
      for (const RequestedLayer& layer : request.GetLayers()) {
        collected.results.push_back(
            load_steps::MakeLayerAnswer(handle, layer.name, error, LayerLoadPayload::Source::kUnspecified));
      }
    }
  };
  append(handles.unknown, Error::kUnknownCatalogHandle);
  append(handles.not_allowed, Error::kForbidden);
}

// Settles each layer of one catalog from the first source that knows it: the error cache, the
// result cache, then the results and errors of the given status, if there is one. A layer found
// nowhere is added to to_load. The caller holds the collector's lock, and the cache locks are
// taken inside it, an order other code must keep.
void DataStoreClientImpl::FindCachedResults(const geo::TileKey& tile_key, std::size_t client_handle,
                                            const std::vector<RequestedLayer>& layers, const TryLoadStatus* status,
                                            ServerLoadRequest& to_load, AggregatedLoadResult& collected) {
  const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(client_handle);
  if (!server_handle) {
    return;
  }
  bool has_work = false;
  for (const RequestedLayer& layer : layers) {
    const std::optional<Error> cached_error = errors_->Locked([&](auto& cache) -> std::optional<Error> {
      // The error key has no layer type, unlike the result key below, so a cached error answers
      // for the layer whatever type is requested.
      const auto found = cache.Find(LayerErrorKey{client_handle, tile_key, layer.name});
      if (found == cache.end()) {
        return std::nullopt;
      }
      return cache.Promote(found).value();
    });
    if (cached_error) {
      client_log::Operation(Level::kTrace, "FindCachedResults", "error found in LRU", this, client_handle,
                            tile_key.ToQuadKey64(), layer, *cached_error);
      collected.results.push_back(
          load_steps::MakeLayerAnswer(client_handle, layer.name, *cached_error, LayerLoadPayload::Source::kOffline));
      continue;
    }
    std::optional<DataForLoadTileLRU> cached = results_->Locked([&](auto& cache) -> std::optional<DataForLoadTileLRU> {
      const auto found = cache.Find(LayerResultKey{client_handle, tile_key, layer.name, layer.type});
      if (found == cache.end()) {
        return std::nullopt;
      }
      // The value is copied out under the cache's lock, so a later eviction cannot affect it.
      return cache.Promote(found).value();
    });
    // The status is asked only when the cache has no result, so a cached result takes precedence.
    if (!cached && status != nullptr) {
      const auto kept = status->layer_results.find(TryLoadStatus::ResultKey(client_handle, layer.name, layer.type));
      if (kept != status->layer_results.end()) {
        cached = DataForLoadTileLRU{kept->second.layer_group, kept->second.result};
      }
    }
    if (cached) {
      client_log::Operation(Level::kTrace, "FindCachedResults", "layer found in LRU", this, client_handle,
                            tile_key.ToQuadKey64(), layer);
      LayerLoadPayload payload;
      payload.catalog_handle = client_handle;
      payload.layer_group = std::move(cached->layer_group);
      payload.layer_name = layer.name;
      payload.source = LayerLoadPayload::Source::kOffline;
      collected.results.emplace_back(std::move(cached->result), std::move(payload));
      continue;
    }
    if (status != nullptr) {
      const auto failed = status->layer_errors.find(TryLoadStatus::LayerKey(client_handle, layer.name));
      if (failed != status->layer_errors.end()) {
        client_log::Operation(Level::kTrace, "FindCachedResults", "error found in pending TryLoad statuses", this,
                              client_handle, tile_key.ToQuadKey64(), layer, failed->second);
        collected.results.push_back(
            load_steps::MakeLayerAnswer(client_handle, layer.name, failed->second, LayerLoadPayload::Source::kOffline));
        continue;
      }
    }
    // The request carries the server's handle, while the answers collected above carry the
    // client's.
    to_load.AddLayer(*server_handle, layer.name, layer.type);
    has_work = true;
  }
  // Layer groups are sent only for a catalog that has at least one layer to fetch.
  if (!has_work) {
    return;
  }
  std::vector<std::string> groups;
  {
    std::shared_lock<std::shared_mutex> lock(layer_groups_mutex_);
    // The list of groups may be shorter than the list of catalogs; such a catalog is requested
    // without groups.
    if (client_handle < layer_groups_.size()) {
      groups = layer_groups_[client_handle];
    }
  }
  if (!groups.empty()) {
    to_load.layer_groups.push_back(ServerLoadRequest::LayerGroups{std::move(groups), *server_handle});
  }
}

// Each path that returns without a server request has already set the block's result, and returns
// no cancellation context because nothing is left to cancel.
AsyncResult DataStoreClientImpl::Load(TileLoadRequest request) {
  auto block = std::make_shared<AsyncResult::Block>();
  const auto refuse = [this, &request, &block](const char* message, Error error) {
    client_log::Operation(Level::kWarning, "Load", message, this, request);
    block->SetResult(LoadResponse(error));
    return AsyncResult(block, std::nullopt);
  };
  if (shut_down_.load()) {
    return refuse("instance is shut down", Error::kForbidden);
  }
  if (request.GetLayers().empty()) {
    return refuse("no layers specified", Error::kBadRequest);
  }
  const CategorizedHandles handles = CategorizeCatalogHandles(request.GetCatalogHandles(), request.GetTileKey());
  if (request.GetCatalogHandles().empty()) {
    // The request now names the catalogs it covers, and the completion's copy below includes them.
    // Forbidden catalogs are left out here but still get their answers from AppendRejected.
    request.WithCatalogHandles(handles.allowed);
  }
  // Every handle lands in one of the three lists, so all are empty only when the caller named no
  // catalog and the client knows none.
  if (handles.allowed.empty() && handles.not_allowed.empty() && handles.unknown.empty()) {
    return refuse("catalogs not resolved", Error::kPreconditionFailed);
  }
  auto collector = std::make_shared<Collector>();
  CompletionState completion{this, collector, request, block};
  const client::ApiResponse<client::ApiNoResult, Error> done_now{client::ApiNoResult()};
  collector->Locked([&](AggregatedLoadResult& collected) { AppendRejected(handles, request, collected); });
  // With no catalog to ask, the load still succeeds, and its results hold the rejections.
  if (handles.allowed.empty()) {
    CompleteLoad(completion, done_now);
    return AsyncResult(block, std::nullopt);
  }
  ServerLoadRequest to_load;
  to_load.tile_key = request.GetTileKey();
  to_load.fetch_option = request.GetFetchOption();
  collector->Locked([&](AggregatedLoadResult& collected) {
    for (const std::size_t handle : handles.allowed) {
      FindCachedResults(request.GetTileKey(), handle, request.GetLayers(), nullptr, to_load, collected);
    }
  });
  if (to_load.layers.empty()) {
    CompleteLoad(completion, done_now);
    return AsyncResult(block, std::nullopt);
  }
  // The snapshot is taken before the server is asked, and the answers are resolved against it when
  // they come back.
  UpdateState update{this, request.GetTileKey(), collector, SnapshotServerHandles(), results_, errors_};
  client::CancellationContext context;
  // The start step refers to locals of this call and moves update away, so it must run before Load
  // returns, and only once. The completion owns its state and may run later.
  pending_.Add(
      context,
      [this, &to_load, &update](client::CancellationContext load_context,
                                std::function<void(client::ApiResponse<client::ApiNoResult, Error>)> on_done) {
        server_->Load(
            to_load, [update = std::move(update)](LayerResponse answer) { LoadUpdate(update, std::move(answer)); },
            std::move(on_done), std::move(load_context));
      },
      [completion = std::move(completion)](client::ApiResponse<client::ApiNoResult, Error> answer) {
        CompleteLoad(completion, answer);
      },
      request.GetFetchOption());
  return AsyncResult(block, context);
}

}  // namespace tesk::quellan::datastore
