/*
 * Loads a tile's layers by polling: a call either answers from what is already held or starts a
 * download and returns kNotReady, and the caller repeats the same request until it gets something
 * else. The calls are tied together by pending_try_loads_, which the download's callbacks share.
 * TryLoadUpdate stores layers as they arrive, CompleteTryLoad then sets the final status, and a
 * later TryLoad reads both and erases the entry.
 */
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "mapsdk/datastore/client/src/LoadSteps.h"

namespace tesk::quellan::datastore {

namespace {

using logging::Level;
using load_steps::LayerResponse;
using load_steps::UpdateState;

// Holds its own copies and shared pointers, because layer answers may arrive after TryLoad has
// returned.
struct TryLoadUpdateState {
  UpdateState update;
  TileLoadRequest request;
  std::shared_ptr<PendingTryLoadRequests> statuses;
};

struct TryLoadCompletionState {
  const void* client = nullptr;
  std::shared_ptr<PendingTryLoadRequests> statuses;
  TileLoadRequest request;
  std::shared_ptr<DataStoreClientImpl::Collector> collector;
};

// Handles one layer's answer: translates its server handle with the table snapshot taken at the
// start, then stores the result or error in the shared caches and in the request's status. An
// answer whose handle is not in the snapshot is logged and dropped.
void TryLoadUpdate(const TryLoadUpdateState& state, LayerResponse answer) {
  // Copied before the answer is moved from, as the log line for an unresolved handle still needs
  // it.
  const LayerLoadPayload received = answer.GetPayload();
  std::optional<LayerResponse> resolved =
      load_steps::ResolveClientHandle(std::move(answer), state.update.snapshot);
  if (!resolved) {
    client_log::Operation(Level::kError, "TryLoadUpdate", "failed to resolve client handle", state.update.client,
                          received);
    return;
  }
  if (!resolved->IsSuccessful()) {
    client_log::OperationWithError(Level::kDebug, "TryLoadUpdate", "layer load failed", resolved->GetError(),
                                   state.update.client, resolved->GetPayload());
  }
  // The lock spans the finished check and the stores. CompleteTryLoad sets the mark under the same
  // lock, so a layer is either stored completely before the finish or dropped.
  state.update.collector->Locked([&state, &resolved](DataStoreClientImpl::AggregatedLoadResult& collected) {
    if (collected.finished) {
      client_log::OperationWithError(Level::kTrace, "TryLoadUpdate", "orphaned callback for finished request",
                                     resolved->GetError(), state.update.client);
      return;
    }
    const LayerLoadPayload& payload = resolved->GetPayload();
    StoreLayerResult(payload.catalog_handle, state.update.tile_key, *resolved, *state.update.results,
                     *state.update.errors);
    if (resolved->IsSuccessful()) {
      // Kept beside the status as well: the next TryLoad answers from it
      // even when the results LRU is too small to hold every layer.
      state.statuses->SetLayerResult(state.request, payload.catalog_handle, payload.layer_name,
                                     DeliveredDataType(resolved->GetResult()),
                                     TryLoadStatus::LayerResult{payload.layer_group, resolved->GetResult()});
    } else {
      // Records this layer's failure alone; the status of the whole request is left to
      // CompleteTryLoad.
      state.statuses->SetLayerError(state.request, payload.catalog_handle, payload.layer_name,
                                    resolved->GetError());
    }
  });
}

// Sets the finished mark first and the status last. Until the status is set, TryLoad keeps
// answering kNotReady, so by the time a poller sees the outcome, late layers are already shut out.
void CompleteTryLoad(const TryLoadCompletionState& state,
                     const client::ApiResponse<client::ApiNoResult, Error>& answer) {
  state.collector->Locked([](DataStoreClientImpl::AggregatedLoadResult& collected) { collected.finished = true; });
  if (answer.IsSuccessful()) {
    client_log::Operation(Level::kTrace, "TryLoad", "complete", state.client, state.request);
  } else if (logging::Log::IsEnabled(Level::kWarning, client_log::kTag)) {
    const std::string message = "failed with error - " + ErrorToString(answer.GetError());
    client_log::Operation(Level::kWarning, "TryLoad", message.c_str(), state.client, state.request);
  }
  state.statuses->SetStatus(state.request, answer.IsSuccessful() ? Error::kNone : answer.GetError());
}

}  // namespace

// Takes the request by value because it may fill in the catalog handles. A download's failure is
// returned once and its entry erased, so the next call starts afresh.
DataStoreClientImpl::LoadResponse DataStoreClientImpl::TryLoad(TileLoadRequest request) {
  if (shut_down_.load()) {
    client_log::Operation(Level::kWarning, "TryLoad", "instance is shut down", this, request);
    return Error::kForbidden;
  }
  if (request.GetLayers().empty()) {
    client_log::Operation(Level::kWarning, "TryLoad", "no layers specified", this, request);
    return Error::kBadRequest;
  }
  const CategorizedHandles handles = CategorizeCatalogHandles(request.GetCatalogHandles(), request.GetTileKey());
  // Done before the request is first used as a key, so that Find, MarkInFlight, Erase and the
  // callbacks all work with the same request.
  if (request.GetCatalogHandles().empty()) {
    request.WithCatalogHandles(handles.allowed);
  }
  if (handles.allowed.empty() && handles.not_allowed.empty() && handles.unknown.empty()) {
    client_log::Operation(Level::kWarning, "TryLoad", "catalogs not resolved", this, request);
    return Error::kPreconditionFailed;
  }
  const std::optional<TryLoadStatus> status = pending_try_loads_->Find(request);
  if (status) {
    // An entry without a status is a download still running; kNone means it finished, and its
    // layers are picked up below.
    if (!status->status) {
      return Error::kNotReady;
    }
    // The status is a local copy, so it can still be returned after its entry is erased.
    if (*status->status != Error::kNone) {
      pending_try_loads_->Erase(request);
      return *status->status;
    }
  }
  auto collector = std::make_shared<Collector>();
  collector->Locked([&](AggregatedLoadResult& collected) { AppendRejected(handles, request, collected); });
  if (handles.allowed.empty()) {
    client_log::Operation(Level::kTrace, "TryLoad", "no allowed catalogs", this, request);
    return collector->Locked([](AggregatedLoadResult& collected) { return LoadResponse(std::move(collected.results)); });
  }
  ServerLoadRequest to_load;
  to_load.tile_key = request.GetTileKey();
  to_load.fetch_option = request.GetFetchOption();
  // Gathers what is already held and puts the rest into to_load. Layers kept by a finished
  // download are offered through status; without one a null pointer is passed.
  collector->Locked([&](AggregatedLoadResult& collected) {
    for (const std::size_t handle : handles.allowed) {
      FindCachedResults(request.GetTileKey(), handle, request.GetLayers(), status ? &*status : nullptr, to_load,
                        collected);
    }
  });
  // Nothing is left to fetch, so the entry has served its purpose and the answer is complete.
  if (to_load.layers.empty()) {
    pending_try_loads_->Erase(request);
    return collector->Locked([](AggregatedLoadResult& collected) { return LoadResponse(std::move(collected.results)); });
  }
  // Marked before the download starts: an early answer sets the final status, and marking after it
  // could hide that status and leave the poller waiting.
  pending_try_loads_->MarkInFlight(request);
  // The download feeds only the caches and the status; its collector holds
  // no answers, just the finished mark that drops late layer answers.
  auto download = std::make_shared<Collector>();
  TryLoadUpdateState update{{this, request.GetTileKey(), download, SnapshotServerHandles(), results_, errors_},
                            request,
                            pending_try_loads_};
  TryLoadCompletionState completion{this, pending_try_loads_, request, download};
  client::CancellationContext context;
  // The start function borrows to_load and moves update out, so it has to run once at most, before
  // this method returns. The outcome is not returned here; the next call finds it in the status.
  pending_.Add(
      context,
      [this, &to_load, &update](client::CancellationContext load_context,
                                std::function<void(client::ApiResponse<client::ApiNoResult, Error>)> on_done) {
        server_->Load(
            to_load,
            [update = std::move(update)](LayerResponse answer) { TryLoadUpdate(update, std::move(answer)); },
            std::move(on_done), std::move(load_context));
      },
      [completion = std::move(completion)](client::ApiResponse<client::ApiNoResult, Error> answer) {
        CompleteTryLoad(completion, answer);
      },
      request.GetFetchOption());
  return Error::kNotReady;
}

}  // namespace tesk::quellan::datastore
