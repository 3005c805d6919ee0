/*
 * Fetches tile payloads in their encoded form from the server and hands them to a callback, for
 * one catalog or for the catalogs the client has added. Both forms turn an asynchronous server
 * request into a blocking call: the checks come first, then the request is registered with
 * pending_, and the calling thread waits on a future that the answer handler fulfils. The callback
 * runs on success only, and its work is finished when the call returns. The handlers borrow the
 * caller's arguments by reference, which holds only because the caller stays blocked until the
 * promise is set.
 */
#include <future>
#include <memory>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/client/src/ClientLog.h"

namespace tesk::quellan::datastore {

namespace {

using EncodedResponse = client::ApiResponse<AbstractDataStoreServer::EncodedPayloads, Error>;

// A level has 2^level rows and as many columns, so level 3 accepts 0 to 7 and refuses 8. The level
// is checked before the shift, because shifting by a negative count is undefined. The 64-bit one
// keeps level 31 exact, at 2147483648.
bool IsValidEncodedTileKey(const geo::TileKey& key) {
  const std::int32_t level = key.Level();
  if (level < 0 || level > 31) {
    return false;
  }
  const std::uint64_t size = std::uint64_t{1} << level;
  return key.Row() < size && key.Column() < size;
}

/// The failure line of an encoded load; no client handle for the
/// all-catalogs form.
void LogEncodedFailure(Error error, const TileRequest& request, std::optional<std::size_t> client_handle,
                       std::optional<CatalogHandle> server_handle) {
  const std::string text = TileRequestToString(request);
  const bool cache_only = request.fetch_option == client::CacheOnly;
  if (client_handle) {
    const auto server = static_cast<std::size_t>(server_handle.value_or(0));
    if (error == Error::kRequestCancelled) {
      TESK_LOG_DEBUG(client_log::kTag,
                     "Loading of encoded tile data is cancelled, catalog_handle=%zu, server_catalog_handle=%zu, "
                     "request=%s",
                     *client_handle, server, text.c_str());
    } else if (error == Error::kNotFound) {
      // Both texts take the same arguments in the same order, so one argument list serves either;
      // a change to one format has to be made to the other.
      TESK_LOG_DEBUG(client_log::kTag,
                     cache_only ? "Tile not found in cache, catalog_handle=%zu, request=%s"
                                : "Tile not found in cache/online, catalog_handle=%zu, request=%s",
                     *client_handle, text.c_str());
    } else {
      TESK_LOG_WARNING(client_log::kTag,
                       "Failed to load encoded tile data, catalog_handle=%zu, server_catalog_handle=%zu, "
                       "request=%s, error=%s",
                       *client_handle, server, text.c_str(), ErrorToString(error).c_str());
    }
    return;
  }
  if (error == Error::kRequestCancelled) {
    TESK_LOG_DEBUG(client_log::kTag, "Loading of encoded tile data is cancelled, catalog_handle=all, request=%s",
                   text.c_str());
  } else if (error == Error::kNotFound) {
    TESK_LOG_DEBUG(client_log::kTag,
                   cache_only ? "Tile not found in cache, catalog_handle=all, request=%s"
                              : "Tile not found in cache/online, catalog_handle=all, request=%s",
                   text.c_str());
  } else {
    TESK_LOG_WARNING(client_log::kTag, "Failed to load encoded tile data, catalog_handle=all, request=%s, error=%s",
                     text.c_str(), ErrorToString(error).c_str());
  }
}

}  // namespace

Error DataStoreClientImpl::LoadEncoded(std::size_t client_handle, const TileRequest& request,
                                       const EncodedCallback& callback) {
  const std::string text = TileRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot load encoded tile data, DataStoreClient is shut down, catalog_handle=%zu, request=%s",
                     client_handle, text.c_str());
    return Error::kForbidden;
  }
  if (request.layer_group.empty() || !IsValidEncodedTileKey(request.tile_key)) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot load encoded tile data, invalid arguments, catalog_handle=%zu, request=%s",
                   client_handle, text.c_str());
    return Error::kInvalidArgument;
  }
  // An unknown client handle passes this filter check, as IsLoadAllowed answers true for it, and
  // is caught by the handle lookup that follows. That lookup logs the failure itself.
  if (!IsLoadAllowed(client_handle, request.tile_key)) {
    TESK_LOG_DEBUG(client_log::kTag, "Cannot load encoded a tile %s, it is not allowed, catalog_handle=%zu",
                   request.tile_key.ToTileId().c_str(), client_handle);
    return Error::kForbidden;
  }
  const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(client_handle);
  if (!server_handle) {
    return Error::kUnknownCatalogHandle;
  }
  // A std::promise can't be copied, so a shared pointer keeps the handler copyable. It also keeps
  // the promise alive while set_value finishes, even if the waiting thread has already returned.
  auto promise = std::make_shared<std::promise<Error>>();
  std::future<Error> future = promise->get_future();
  AbstractDataStoreServer* const server = server_.get();
  const CatalogHandle handle = *server_handle;
  pending_.Add<EncodedResponse>(
      client::CancellationContext(),
      [&server, handle, &request](std::function<void(EncodedResponse)> completion) {
        return server->LoadEncoded({handle}, request, std::move(completion));
      },
      [promise, &callback, &request, client_handle, handle](EncodedResponse answer) {
        if (!answer.IsSuccessful()) {
          // The log line reads request, which belongs to the blocked caller, so it has to come
          // before set_value releases that caller.
          LogEncodedFailure(answer.GetError(), request, client_handle, handle);
          promise->set_value(answer.GetError());
          return;
        }
        const AbstractDataStoreServer::EncodedPayloads& payloads = answer.GetResult();
        // A success without entries is passed on as empty payloads, not as an error. Otherwise the
        // first entry is the answer, since only one server handle was asked for.
        if (payloads.empty()) {
          callback(Payloads());
        } else {
          callback(payloads.begin()->second);
        }
        promise->set_value(Error::kNone);
      },
      request.fetch_option);
  return future.get();
}

Error DataStoreClientImpl::LoadEncoded(const TileRequest& request, const EncodedAllCallback& callback) {
  const std::string text = TileRequestToString(request);
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot load encoded tile data, DataStoreClient is shut down, catalog_handle=all, request=%s",
                     text.c_str());
    return Error::kForbidden;
  }
  if (request.layer_group.empty() || !IsValidEncodedTileKey(request.tile_key)) {
    TESK_LOG_ERROR(client_log::kTag, "Cannot load encoded tile data, invalid arguments, catalog_handle=all, request=%s",
                   text.c_str());
    return Error::kInvalidArgument;
  }
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  // Client handles are indexes into this table. With server handles 7, 9 and 4 and a filter
  // refusing index 1, handles becomes 7 and 4, while the callback still gets three elements, the
  // middle one empty.
  const std::vector<CatalogHandle> table = server_handles_;
  std::vector<CatalogHandle> handles;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (IsLoadAllowed(i, request.tile_key)) {
      handles.push_back(table[i]);
    }
  }
  if (handles.empty()) {
    // The server answers per catalog, so an empty list would never be
    // answered: no catalog serves the tile, which is an empty success.
    callback(std::vector<Payloads>(table.size()));
    return Error::kNone;
  }
  auto promise = std::make_shared<std::promise<Error>>();
  std::future<Error> future = promise->get_future();
  AbstractDataStoreServer* const server = server_.get();
  pending_.Add<EncodedResponse>(
      client::CancellationContext(),
      [&server, &handles, &request](std::function<void(EncodedResponse)> completion) {
        return server->LoadEncoded(handles, request, std::move(completion));
      },
      [promise, &callback, &request, &table](EncodedResponse answer) {
        if (!answer.IsSuccessful()) {
          LogEncodedFailure(answer.GetError(), request, std::nullopt, std::nullopt);
          promise->set_value(answer.GetError());
          return;
        }
        std::vector<Payloads> result(table.size());
        // Answers are keyed by server handle and have to be put back at the client index: payloads
        // under 4 go to result[2] in a table of 7, 9, 4. Catalogs that were filtered out or not
        // answered keep their empty element, and a handle absent from the table is dropped.
        for (const auto& [server_handle, payloads] : answer.GetResult()) {
          for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i] == server_handle) {
              result[i] = payloads;
              break;
            }
          }
        }
        callback(result);
        promise->set_value(Error::kNone);
      },
      request.fetch_option);
  return future.get();
}

}  // namespace tesk::quellan::datastore
