// The decoded tile loads: the current form fans a request out over its
// catalogs, one task per catalog; the older form answers one decoded tile of
// one layer group.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/Barrier.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/CatalogGroup.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/common/ScheduleTask.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/CatalogLayerAnswers.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/LayerLists.h"
#include "mapsdk/datastore/server/src/OutOfMemoryReason.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDataStoreServerImplLoadLogTag[] = "DataStoreServer";

using Base = DataStoreServerImpl::Base;
constexpr std::uint32_t kLoadPriority = 500;
constexpr std::uint32_t kLinkedTriggerPriority = 100;

using QuellanTile = ::quellan::decoder::QuellanTile;

void LogLoadRefusal(const void* server, const char* reason, const ServerLoadRequest& request) {
  std::ostringstream text;
  text << "Load" << "(" << server << ") " << reason << ", " << "load_request" << "=" << request;
  TESK_LOG_ERROR(kDataStoreServerImplLoadLogTag, "%s", text.str().c_str());
}

/// The failure of a whole catalog, answered once per requested layer not
/// answered yet.
void CompleteCatalogLoad(const BundleManager::LoadDoneResponse& answer, CatalogHandle handle,
                         CatalogLayerAnswers& layers) noexcept {
  if (answer.IsSuccessful()) {
    return;
  }
  const Error error = answer.GetError();
  const client::NetworkStatistics& statistics = answer.GetPayload();
  const bool moved_bytes = statistics.GetBytesUploaded() + statistics.GetBytesDownloaded() != 0;
  layers.FailTheRest(error, moved_bytes ? LayerLoadPayload::Source::kOnline : LayerLoadPayload::Source::kOffline,
                     answer.GetReason());
  try {
    std::vector<std::string> names;
    names.reserve(layers.Layers().size());
    for (const RequestedLayer& layer : layers.Layers()) {
      names.push_back(layer.name);
    }
    TESK_LOG_WARNING(kDataStoreServerImplLoadLogTag,
                     "Failed to load layers, error=%s, catalog_handle=%zu, request=%s", ErrorToString(error).c_str(),
                     static_cast<std::size_t>(handle), JoinForLog(names).c_str());
  } catch (...) {
    // The line is dropped; the layers were answered above.
    ::tesk::thread::NoteOutOfMemory();
  }
}

}  // namespace

void DataStoreServerImpl::Load(const ServerLoadRequest& request, Base::LayerCallback on_layer,
                               Base::DoneCallback on_done, client::CancellationContext context) {
  RequestTagScope scope("Load", request.tile_key);
  if (!IsInitialized()) {
    LogLoadRefusal(this, "Not initialized", request);
    on_done(Error::kPreconditionFailed);
    return;
  }
  if (!request.tile_key.IsValid() || request.layers.empty()) {
    LogLoadRefusal(this, "Invalid request", request);
    on_done(Error::kBadRequest);
    return;
  }
  // The load goes on after each layer's answer: the callback runs as owing.
  on_layer = OwedDeliveries::WhileOwing(std::move(on_layer));
  // No catalog lock: the grouping reads the request alone, the bundle
  // manager answers a handle it does not know, and a catalog whose start
  // fails answers on this thread, where a callback may let go of the last
  // client, whose release takes that lock exclusively.
  const std::vector<CatalogGroup> groups = GroupLayersByCatalog(request);
  // Set when a layer callback threw while a catalog's failure was told: that
  // answer may never have been kept, so the load ends with an error, not
  // with a success.
  auto answers_lost = std::make_shared<std::atomic<bool>>(false);
  auto barrier = std::make_shared<Barrier>(static_cast<std::int32_t>(groups.size()),
                                           [on_done = std::move(on_done), answers_lost] {
                                             if (answers_lost->load()) {
                                               // Short enough to need no memory, as none may be left.
                                               on_done(client::ApiResponse<client::ApiNoResult, Error>(
                                                   Error::kUnknown, std::string("out of memory")));
                                               return;
                                             }
                                             on_done(client::ApiNoResult{});
                                           });
  // Everything each catalog's start needs is made before the first starts:
  // once a catalog may answer, the load throws nothing, and a throw before
  // that answers nothing.
  struct CatalogStart {
    std::shared_ptr<CatalogLayerAnswers> layers;
    client::CancellationContext context;
    std::function<void(client::CancellationContext, std::function<void(BundleManager::LoadDoneResponse)>)> execute;
    std::function<void(BundleManager::LoadDoneResponse)> on_catalog_done;
  };
  std::vector<CatalogStart> starts;
  starts.reserve(groups.size());
  for (auto& [group, group_context] : MakeChildCancellationContexts(std::move(context), groups)) {
    auto [load_context, linked_context] = LinkCancellationContext(group_context);
    auto layers = std::make_shared<CatalogLayerAnswers>(group.catalog_handle, group.layers, on_layer);
    // The load's answer waits for every catalog to arrive, so each one
    // arrives however the report of its failure ends. A catalog whose work
    // broke off after some of its layers fails only the others.
    auto on_catalog_done = [handle = group.catalog_handle, layers, barrier,
                            answers_lost](BundleManager::LoadDoneResponse answer) {
      CompleteCatalogLoad(answer, handle, *layers);
      if (!layers->NoAnswerThrew()) {
        answers_lost->store(true);
        try {
          TESK_LOG_ERROR(kDataStoreServerImplLoadLogTag,
                         "A failed catalog's layer callback threw, so the load ends with an error");
        } catch (...) {
          ::tesk::thread::NoteOutOfMemory();  // only the line is lost
        }
      }
      barrier->Arrive();
    };
    CatalogLoadRequest catalog_request{request.tile_key, group.layers, request.fetch_option};
    // The bundle manager reports the layer groups it served; their linked
    // groups are fetched by a task of their own, so the load never waits.
    auto on_layer_groups = [this, handle = group.catalog_handle, tile = request.tile_key,
                            linked_context = linked_context](std::vector<std::string> layer_groups) {
      ScheduleTask(
          scheduler_, pending_requests_,
          [this, handle, tile, linked_context, layer_groups = std::move(layer_groups)] {
            for (auto& [layer_group, child] : MakeChildCancellationContexts(linked_context, layer_groups)) {
              TriggerLinkedLayerGroups(handle, layer_group, tile, child);
            }
          },
          kLoadPriority);
    };
    auto on_catalog_layer = [layers](BundleManager::LayerResponse answer) { layers->Answer(std::move(answer)); };
    // The task loads also when it was cancelled before it ran: the
    // cancellation reaches the bundle manager through the load context, and
    // the catalog is still answered once.
    auto execute = [this, handle = group.catalog_handle, catalog_request = std::move(catalog_request),
                    layer_groups = group.layer_groups, on_layer = std::move(on_catalog_layer),
                    on_layer_groups = std::move(on_layer_groups)](
                       client::CancellationContext catalog_context,
                       std::function<void(BundleManager::LoadDoneResponse)> completion) mutable {
      // The completion answers once: a load that threw after answering
      // stays answered as it was.
      auto failed = [completion](Error error, const std::string& cause) {
        completion(BundleManager::LoadDoneResponse(error, cause, client::NetworkStatistics()));
      };
      auto task = [manager = bundle_manager_, handle, catalog_request = std::move(catalog_request),
                   layer_groups = std::move(layer_groups), on_layer, catalog_context,
                   completion = std::move(completion), on_layer_groups = std::move(on_layer_groups)]() mutable {
        manager->LoadLayers(handle, catalog_request, std::move(layer_groups), on_layer, catalog_context,
                            std::move(completion), std::move(on_layer_groups));
      };
      ScheduleAnsweringTask(scheduler_, pending_requests_, std::move(task), std::move(failed), kLoadPriority);
    };
    starts.push_back(CatalogStart{std::move(layers), std::move(load_context), std::move(execute),
                                  std::move(on_catalog_done)});
  }
  for (CatalogStart& start : starts) {
    // Add throws only while it makes the request's holder, before anything
    // of it runs: the catalog then fails as out of memory, here.
    try {
      pending_contexts_.Add(start.context, std::move(start.execute), std::move(start.on_catalog_done),
                            client::OnlineIfNotFound);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      start.layers->FailTheRest(Error::kUnknown, LayerLoadPayload::Source::kOffline, kOutOfMemoryReason);
      if (!start.layers->NoAnswerThrew()) {
        answers_lost->store(true);
      }
      barrier->Arrive();
    }
  }
}

DataStoreServerImpl::Base::StartAnswer DataStoreServerImpl::Load(CatalogHandle handle, TileRequest request,
                                                                 Base::TileCallback callback) {
  RequestTagScope scope("Load/Old", request.tile_key, request.layer_group);
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplLoadLogTag,
                   "Failed to load tile, the server is not initialized, catalog_handle=%zu, request=%s",
                   static_cast<std::size_t>(handle), TileRequestToString(request).c_str());
    // A refused start is answered by the returned error alone.
    return Error::kPreconditionFailed;
  }
  // No catalog lock: the bundle manager answers a handle it does not know,
  // and a start that fails answers on this thread, where a callback may let
  // go of the last client, whose release takes that lock exclusively.
  client::CancellationContext load_context;
  client::CancellationContext trigger_context;

  // The bundle manager answers a list of tiles; the caller gets the first.
  auto on_tiles = [callback = std::move(callback), handle,
                   text = TileRequestToString(request)](BundleManager::DecodedTileResponse answer) {
    if (!callback) {
      return;
    }
    if (!answer.IsSuccessful()) {
      callback(client::ApiResponse<QuellanTile, Error>(answer.GetError()));
      return;
    }
    std::vector<QuellanTile> tiles = answer.MoveResult();
    if (tiles.empty()) {
      TESK_LOG_WARNING(kDataStoreServerImplLoadLogTag, "Load/Old answered no tile, catalog_handle=%zu, request=%s",
                       static_cast<std::size_t>(handle), text.c_str());
      callback(client::ApiResponse<QuellanTile, Error>(Error::kNotFound));
      return;
    }
    callback(client::ApiResponse<QuellanTile, Error>(std::move(tiles.front())));
  };
  auto execute = [this, handle, request](client::CancellationContext context,
                                         std::function<void(BundleManager::DecodedTileResponse)> completion) {
    auto failed = [completion](Error /*kUnknown*/, const std::string& cause) {
      completion(MakeThrownResponse<BundleManager::DecodedTileResponse>(cause));
    };
    auto task = [manager = bundle_manager_, handle, request, context, completion = std::move(completion)]() mutable {
      manager->GetDecodedTile(handle, request, context, std::move(completion));
    };
    ScheduleAnsweringTask(scheduler_, pending_requests_, std::move(task), std::move(failed), kLoadPriority);
  };
  // Made before the load starts: once it may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(load_context, trigger_context);
  pending_contexts_.Add(load_context, std::move(execute), std::move(on_tiles), client::OnlineIfNotFound);

  // The linked groups are fetched ahead only: without memory for their task
  // the load goes on without them.
  if (request.fetch_option != client::CacheOnly && request.tile_key.IsValid()) {
    try {
      auto trigger = [this, handle, request, trigger_context](TaskOutcome outcome) {
        if (!outcome.IsSuccessful()) {
          return;
        }
        TESK_LOG_DEBUG(kDataStoreServerImplLoadLogTag,
                       "Linked layer groups trigger for the request=%s, catalog_handle=%zu",
                       TileRequestToString(request).c_str(), static_cast<std::size_t>(handle));
        TriggerLinkedLayerGroups(handle, request.layer_group, request.tile_key, trigger_context);
      };
      ScheduleTask(scheduler_, pending_requests_, std::move(trigger), kLinkedTriggerPriority);
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  return token;
}

}  // namespace tesk::quellan::datastore
