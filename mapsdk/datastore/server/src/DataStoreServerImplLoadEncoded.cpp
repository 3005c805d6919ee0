// The encoded load: the undecoded payloads of one tile from several
// catalogs, merged into one answer keyed by catalog handle.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/LogArguments.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/src/OutOfMemoryReason.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/Atomic.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDataStoreServerImplLoadEncodedLogTag[] = "DataStoreServer";

using Base = DataStoreServerImpl::Base;

using EncodedAnswer = client::ApiResponse<Base::EncodedPayloads, Error>;

/// What the catalogs of one encoded load gather, guarded by its own mutex.
struct TileData {
  Base::EncodedPayloads result;
  Error error = Error::kNone;
  /// The reason of the failure kept in `error`.
  std::string reason;
  /// Keep the payload bytes of every catalog alive until the answer is out.
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> data_owners;
  std::size_t count = 0;
};

using SharedTileData = std::shared_ptr<thread::Atomic<TileData>>;

/// Keeps `error` and its reason as the load's failure; a reason that cannot
/// be copied reads "out of memory". Allocates nothing else.
void KeepFailure(TileData& data, Error error, std::string_view reason) noexcept {
  data.error = error;
  try {
    data.reason.assign(reason);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    data.reason.assign(kOutOfMemoryReason);  // fits the string's own room
  }
}

/// The last catalog to arrive answers, still under the mutex. The answer is
/// the load's only one, so it takes what the catalogs gathered.
void FinishEncodedLoad(TileData& data, const Base::EncodedCallback& callback) {
  if (data.error != Error::kNone) {
    callback(EncodedAnswer(data.error, std::move(data.reason)));
  } else {
    callback(EncodedAnswer(std::move(data.result)));
  }
}

/// Counts one catalog, after what it brought was kept.
void CountCatalog(TileData& data, std::size_t total, const Base::EncodedCallback& callback) {
  if (++data.count == total) {
    FinishEncodedLoad(data, callback);
  }
}

/// A catalog whose read could not be started counts as failed; it makes
/// nothing, since memory has just run out.
void CountUnstartedCatalog(const SharedTileData& shared, std::size_t total, const Base::EncodedCallback& callback) {
  shared->Locked([&](TileData& data) {
    KeepFailure(data, Error::kUnknown, kOutOfMemoryReason);
    CountCatalog(data, total, callback);
  });
}

void LogCatalogFailure(CatalogHandle handle, const TileRequest& request, Error error);

void CompleteEncodedCatalogLoad(const SharedTileData& shared, CatalogHandle handle, std::size_t total,
                                const Base::EncodedCallback& callback, const TileRequest& request,
                                BundleManager::EncodedTileResponse answer) {
  if (answer.IsSuccessful()) {
    EncodedTileData encoded = answer.MoveResult();
    shared->Locked([&](TileData& data) {
      // The catalog counts however keeping its payloads ends.
      bool duplicate = false;
      try {
        data.data_owners.insert(data.data_owners.end(), encoded.bundles.begin(), encoded.bundles.end());
        duplicate = !data.result.emplace(handle, std::move(encoded.layers)).second;
      } catch (const std::bad_alloc&) {
        ::tesk::thread::NoteOutOfMemory();
        KeepFailure(data, Error::kUnknown, kOutOfMemoryReason);
      }
      if (duplicate) {
        KeepFailure(data, Error::kInvalidArgument, "");
        try {
          TESK_LOG_WARNING(kDataStoreServerImplLoadEncodedLogTag,
                           "Failed to load encoded tile, duplicate catalog handle %zu",
                           static_cast<std::size_t>(handle));
        } catch (const std::bad_alloc&) {
          ::tesk::thread::NoteOutOfMemory();  // only the line is lost
        }
      }
      CountCatalog(data, total, callback);
    });
    return;
  }
  try {
    LogCatalogFailure(handle, request, answer.GetError());
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();  // only the line is lost
  }
  shared->Locked([&](TileData& data) {
    KeepFailure(data, answer.GetError(), answer.GetReason());
    CountCatalog(data, total, callback);
  });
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
  auto shared = std::make_shared<thread::Atomic<TileData>>();
  client::CancellationContext parent;
  const std::size_t total = handles.size();
  // Made before the first read starts: once one may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(parent);
  for (auto& [handle, child] : MakeChildCancellationContexts(parent, handles)) {
    std::optional<RequestContext> registered;
    std::function<void(BundleManager::EncodedTileResponse)> completion;
    try {
      auto on_answer = [shared, handle = handle, total, callback,
                        request](BundleManager::EncodedTileResponse answer) {
        CompleteEncodedCatalogLoad(shared, handle, total, callback, request, std::move(answer));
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
      CountUnstartedCatalog(shared, total, callback);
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
