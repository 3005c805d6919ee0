// The encoded load: the undecoded payloads of one tile from several
// catalogs, merged into one answer keyed by catalog handle.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/MultiRequestJoin.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/src/OutOfMemoryReason.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDataStoreServerImplLoadEncodedLogTag[] = "DataStoreServer";

using Base = DataStoreServerImpl::Base;

using EncodedJoin = MultiRequestJoin<Base::EncodedPayloads>;
using EncodedAnswer = EncodedJoin::Response;
using PayloadOwners = std::vector<std::shared_ptr<std::vector<std::uint8_t>>>;

/// What the catalogs of one encoded load share: the join of their answers,
/// and one slot per catalog for the buffers its payloads point into, each
/// written once, by its own catalog, before it counts. Every catalog's
/// callback holds the load, so the slots outlive the answer.
struct EncodedLoad {
  EncodedLoad(Base::EncodedCallback callback, std::size_t total)
      : owners(std::make_shared<std::vector<PayloadOwners>>(total)),
        join(std::move(callback), total, EncodedJoin::Rule::kEverySuccess, kDataStoreServerImplLoadEncodedLogTag) {}

  std::shared_ptr<std::vector<PayloadOwners>> owners;
  EncodedJoin join;
};

void LogCatalogFailure(CatalogHandle handle, const TileRequest& request, Error error);

/// Counts catalog `index` of the load with its answer. A catalog listed
/// again (`repeated`) that succeeds is logged: the load fails as an invalid
/// argument.
void CompleteEncodedCatalogLoad(EncodedLoad& load, std::size_t index, CatalogHandle handle, bool repeated,
                                const TileRequest& request, BundleManager::EncodedTileResponse answer) {
  if (answer.IsSuccessful()) {
    EncodedTileData encoded = answer.MoveResult();
    (*load.owners)[index] = std::move(encoded.bundles);
    if (repeated) {
      try {
        TESK_LOG_WARNING(kDataStoreServerImplLoadEncodedLogTag,
                         "Failed to load encoded tile, duplicate catalog handle %zu", static_cast<std::size_t>(handle));
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();  // only the line is lost
      }
    }
    Base::EncodedPayloads entry;
    try {
      entry.emplace(handle, std::move(encoded.layers));
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
      load.join.Fail(index, Error::kUnknown, kOutOfMemoryReason);
      return;
    }
    load.join.Add(index, EncodedAnswer(std::move(entry)));
    return;
  }
  try {
    LogCatalogFailure(handle, request, answer.GetError());
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();  // only the line is lost
  }
  load.join.Fail(index, answer.GetError(), answer.GetReason());
}

void LogCatalogFailure(CatalogHandle handle, const TileRequest& request, Error error) {
  const std::string text = TileRequestToString(request);
  if (error == Error::kRequestCancelled) {
    TESK_LOG_DEBUG(kDataStoreServerImplLoadEncodedLogTag,
                   "Loading encoded tile data cancelled, catalog_handle=%zu, request=%s",
                   static_cast<std::size_t>(handle), text.c_str());
  } else if (error != Error::kNotFound) {
    TESK_LOG_WARNING(kDataStoreServerImplLoadEncodedLogTag,
                     "Failed to unbundle tile data, catalog_handle=%zu, request=%s, error=%s",
                     static_cast<std::size_t>(handle), text.c_str(), ErrorToString(error).c_str());
  } else if (request.fetch_option == client::CacheOnly) {
    TESK_LOG_DEBUG(kDataStoreServerImplLoadEncodedLogTag, "Tile not found in cache, catalog_handle=%zu, request=%s",
                   static_cast<std::size_t>(handle), text.c_str());
  } else {
    TESK_LOG_DEBUG(kDataStoreServerImplLoadEncodedLogTag,
                   "Tile not found in cache/online, catalog_handle=%zu, request=%s", static_cast<std::size_t>(handle),
                   text.c_str());
  }
}

}  // namespace

client::CancellationToken DataStoreServerImpl::LoadEncoded(std::vector<CatalogHandle> handles, TileRequest request,
                                                           Base::EncodedCallback callback) {
  RequestTagScope scope("LoadEncoded", request.tile_key, request.layer_group);
  if (!IsInitialized()) {
    std::vector<std::uint64_t> numbers(handles.begin(), handles.end());
    TESK_LOG_ERROR(kDataStoreServerImplLoadEncodedLogTag,
                   "Failed to load encoded tile, the server is not initialized, catalog_handles=%s, request=%s",
                   JoinForLog(numbers).c_str(), TileRequestToString(request).c_str());
    callback(EncodedAnswer(Error::kPreconditionFailed));
    return client::CancellationToken();
  }
  if (handles.empty()) {
    // Nothing was asked, so nothing failed; a caller that waits for the
    // answer must not wait forever.
    callback(EncodedAnswer(Base::EncodedPayloads()));
    return client::CancellationToken();
  }
  const std::size_t total = handles.size();
  // Made before the first read starts: the join's room for every catalog,
  // the payload slots, which catalogs are listed again, and the token. Once
  // a read may answer, nothing here throws.
  auto load = std::make_shared<EncodedLoad>(std::move(callback), total);
  std::vector<bool> repeated(total, false);
  for (std::size_t i = 0; i < total; ++i) {
    repeated[i] = std::find(handles.begin(), handles.begin() + static_cast<std::ptrdiff_t>(i), handles[i]) !=
                  handles.begin() + static_cast<std::ptrdiff_t>(i);
  }
  client::CancellationContext parent;
  client::CancellationToken token = MakeCancellationToken(parent);
  std::size_t index = 0;
  for (auto& [handle, child] : MakeChildCancellationContexts(parent, handles)) {
    const std::size_t i = index++;
    std::optional<RequestContext> registered;
    std::function<void(BundleManager::EncodedTileResponse)> completion;
    try {
      auto on_answer = [load, i, handle = handle, listed_again = static_cast<bool>(repeated[i]),
                        request](BundleManager::EncodedTileResponse answer) {
        CompleteEncodedCatalogLoad(*load, i, handle, listed_again, request, std::move(answer));
      };
      auto holder = std::make_shared<RequestCallbackImpl<BundleManager::EncodedTileResponse>>(std::move(on_answer));
      registered = pending_contexts_.AddContext(holder, child, client::OnlineIfNotFound);
      if (!registered) {
        holder->Cancel();
        continue;
      }
      completion = pending_contexts_.WrapCallback<BundleManager::EncodedTileResponse>(*registered, holder);
    } catch (const std::bad_alloc&) {
      // This catalog's read never started, while others' may have: the load
      // fails as out of memory through its answer instead of the call throwing.
      ::tesk::thread::NoteOutOfMemory();
      if (registered) {
        pending_contexts_.Abandon(*registered);
      }
      load->join.Fail(i, Error::kUnknown, kOutOfMemoryReason);
      continue;
    }
    // Cache-only reads of the lookup run here, on the calling thread;
    // anything that needs the network answers later. A read that throws
    // has taken the completion, which answers for it as it goes: the call
    // throws nothing once a read may have answered.
    try {
      bundle_manager_->GetEncodedTile(handle, request, child, std::move(completion));
    } catch (const std::bad_alloc&) {
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  return token;
}

}  // namespace tesk::quellan::datastore
