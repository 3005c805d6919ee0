#include <memory>
#include <new>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/MultiRequestJoin.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {

namespace {

using PrefetchJoin = MultiRequestJoin<MultiRequestResult<PrefetchResult>>;
using PrefetchResponse = PrefetchJoin::Response;

bool IsValidPrefetchRequest(const PrefetchRequest& request) {
  return !request.layer_group.empty() && (!request.tile_keys.empty() || !request.area.empty());
}

/// The first client handle whose server handle is `server_handle`.
std::optional<std::size_t> FindClientHandle(const std::vector<CatalogHandle>& table, CatalogHandle server_handle) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == server_handle) {
      return i;
    }
  }
  return std::nullopt;
}

/// A catalog's answer of a prefetch over every catalog, its entry keyed by
/// the catalog's client handle instead of its server handle. The node moves
/// within its own map, whose buckets it held already: allocates nothing.
PrefetchResponse ToClientHandle(std::size_t client_handle, CatalogHandle server_handle, PrefetchResponse answer) {
  if (!answer.IsSuccessful()) {
    return answer;
  }
  MultiRequestResult<PrefetchResult> entries = answer.MoveResult();
  const auto entry = entries.find(server_handle);
  if (entry == entries.end()) {
    // Not expected of the server: an answer without the catalog's entry.
    return PrefetchResponse(Error::kUnknown);
  }
  auto node = entries.extract(entry);
  entries.clear();
  node.key() = client_handle;
  entries.insert(std::move(node));
  return PrefetchResponse(std::move(entries));
}

}  // namespace

DataStoreClientImpl::StartAnswer DataStoreClientImpl::Prefetch(std::size_t client_handle,
                                                               const PrefetchRequest& request,
                                                               PrefetchCallback callback,
                                                               PrefetchStatusCallback status_callback) {
  const std::string text = PrefetchRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot prefetch tile data, DataStoreClient is shut down, catalog_handle=%zu, request=%s",
                     client_handle, text.c_str());
    return Error::kForbidden;
  }
  if (!IsValidPrefetchRequest(request)) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot prefetch tile data, invalid arguments, catalog_handle=%zu, request=%s",
                     client_handle, text.c_str());
    return Error::kInvalidArgument;
  }
  const bool use_area = !request.area.empty();
  const std::vector<geo::TileKey>& tested = use_area ? request.area : request.tile_keys;
  std::vector<geo::TileKey> allowed;
  bool refused = false;
  for (const geo::TileKey& key : tested) {
    if (IsLoadAllowed(client_handle, key)) {
      allowed.push_back(key);
    } else {
      refused = true;
    }
  }
  PrefetchRequest filtered = request;
  if (refused) {
    if (allowed.empty()) {
      TESK_LOG_DEBUG(client_log::kTag, "Cannot prefetch a tile %s, it is not allowed, catalog_handle=%zu",
                     text.c_str(), client_handle);
      return Error::kForbidden;
    }
    filtered.tile_keys.clear();
    filtered.area.clear();
    (use_area ? filtered.area : filtered.tile_keys) = std::move(allowed);
  }
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  if (client_handle >= server_handles_.size()) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot prefetch tile data, unknown catalog handle %zu, size=%zu",
                     client_handle, server_handles_.size());
    return Error::kUnknownCatalogHandle;
  }
  AbstractDataStoreServer::PrefetchStatusCallback server_status;
  if (status_callback) {
    server_status = [status_callback](CatalogHandle, const dataservice::read::PrefetchStatus& status) {
      status_callback(status);
    };
  }
  client::CancellationContext context;
  AbstractDataStoreServer* const server = server_.get();
  const CatalogHandle handle = server_handles_[client_handle];
  // Made before the prefetch starts: once it may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(context);
  const std::optional<Error> not_started = pending_.Add<PrefetchResponse>(
      context,
      [&server, handle, &filtered, &server_status](std::function<void(PrefetchResponse)> completion) {
        return server->Prefetch({handle}, std::move(filtered), std::move(completion), std::move(server_status));
      },
      [callback = std::move(callback)](PrefetchResponse answer) {
        if (!answer.IsSuccessful()) {
          callback(client::ApiResponse<PrefetchResult, Error>(answer.GetError()));
          return;
        }
        MultiRequestResult<PrefetchResult> results = answer.MoveResult();
        if (results.empty()) {
          // Not expected of the server: an answer without the catalog's entry.
          callback(client::ApiResponse<PrefetchResult, Error>(Error::kUnknown));
          return;
        }
        callback(std::move(results.begin()->second));
      },
      client::OnlineIfNotFound);
  if (not_started) {
    return *not_started;
  }
  return token;
}

DataStoreClientImpl::StartAnswer DataStoreClientImpl::Prefetch(const PrefetchRequest& request,
                                                               PrefetchAllCallback callback,
                                                               PrefetchAllStatusCallback status_callback) {
  const std::string text = PrefetchRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot prefetch tile data, DataStoreClient is shut down, catalog_handle=all, request=%s",
                     text.c_str());
    return Error::kForbidden;
  }
  if (!IsValidPrefetchRequest(request)) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot prefetch tile data, invalid arguments, catalog_handle=all, request=%s",
                     text.c_str());
    return Error::kInvalidArgument;
  }
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  const std::vector<CatalogHandle> table = server_handles_;
  if (table.empty()) {
    // A join expecting no answer would never call back.
    TESK_LOG_WARNING(client_log::kTag, "Cannot prefetch tile data, no catalogs added, catalog_handle=all, request=%s",
                     text.c_str());
    return Error::kPreconditionFailed;
  }
  std::vector<PrefetchRequest> requests(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    PrefetchRequest& sub = requests[i];
    sub.layer_group = request.layer_group;
    sub.priority = request.priority;
    sub.billing_tag = request.billing_tag;
    for (const geo::TileKey& key : request.tile_keys) {
      if (IsLoadAllowed(i, key)) {
        sub.tile_keys.push_back(key);
      }
    }
    // The area is filtered the same way, so that an area-only request
    // reaches the catalogs.
    for (const geo::TileKey& key : request.area) {
      if (IsLoadAllowed(i, key)) {
        sub.area.push_back(key);
      }
    }
  }
  // Keyed by client handle: each catalog's entry is moved over to its own
  // handle's key as it arrives, so answering needs no memory.
  auto join = std::make_shared<PrefetchJoin>(std::move(callback), table.size(), PrefetchJoin::Rule::kAnySuccess,
                                             client_log::kTag);
  client::CancellationContext parent;
  std::vector<client::CancellationContext> children = MakeChildCancellationContextsN(parent, table.size());
  AbstractDataStoreServer::PrefetchStatusCallback server_status =
      [table, status_callback](CatalogHandle server_handle, const dataservice::read::PrefetchStatus& status) {
        const std::optional<std::size_t> client_handle = FindClientHandle(table, server_handle);
        if (!client_handle) {
          TESK_LOG_DEBUG(client_log::kTag,
                         "Cannot call prefetch status callback, client catalog handle not found, "
                         "server_catalog_handle=%zu",
                         static_cast<std::size_t>(server_handle));
          return;
        }
        if (status_callback) {
          status_callback(*client_handle, status);
        }
      };
  AbstractDataStoreServer* const server = server_.get();
  // What the catalogs' starts need is made before the first starts: once one
  // may answer, nothing here throws.
  std::vector<client::CancellationToken> child_tokens;
  child_tokens.reserve(children.size());
  for (const client::CancellationContext& child : children) {
    child_tokens.push_back(MakeCancellationToken(child));
  }
  client::CancellationToken token = MakeCancellationToken(parent);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CatalogHandle handle = table[i];
    try {
      const std::optional<Error> not_started = pending_.Add<PrefetchResponse>(
          children[i],
          [&server, handle, &requests, i, &server_status](std::function<void(PrefetchResponse)> completion) {
            return server->Prefetch({handle}, requests[i], std::move(completion), server_status);
          },
          [join, i, handle](PrefetchResponse answer) { join->Add(i, ToClientHandle(i, handle, std::move(answer))); },
          client::OnlineIfNotFound);
      if (not_started) {
        // A refused start is this catalog's failure, with its cause.
        join->Fail(i, *not_started, "");
        continue;
      }
    } catch (const std::bad_alloc&) {
      // This catalog never started: it fails as out of memory, and the
      // others still complete the prefetch.
      ::tesk::thread::NoteOutOfMemory();
      join->Fail(i, Error::kUnknown, "out of memory");
      continue;
    }
    try {
      join->AddCancellationToken(std::move(child_tokens[i]));
    } catch (const std::bad_alloc&) {
      // The catalog runs on without its own cancel; the prefetch's
      // registration still cancels it when the client shuts down.
      ::tesk::thread::NoteOutOfMemory();
    }
  }
  return token;
}

}  // namespace tesk::quellan::datastore
