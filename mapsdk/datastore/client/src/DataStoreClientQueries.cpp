/*
 * Looks up catalog data other than tiles to load: configurations, latest version, cache presence
 * and assets. Its methods check shut_down_ first, then turn the caller's client handle into the
 * server's handle, since the server knows catalogs by its own ids. Configuration, version and
 * asset loads are registered in pending_, which passes the server's answer on, while the cache
 * check and the asset prefetch go straight to the server. The configuration call fans out over
 * several catalogs and joins the answers with a barrier; the version call blocks its thread until
 * the answer is there.
 */
#include <future>
#include <memory>
#include <sstream>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "mapsdk/datastore/common/Barrier.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/MakeCancellationToken.h"
#include "mapsdk/datastore/common/TileCacheRequest.h"
#include "platform/core/thread/Atomic.h"

namespace tesk::quellan::datastore {

namespace {

using logging::Level;
using ConfigurationAnswer =
    client::ApiResponse<std::shared_ptr<const ::quellan::decoder::CatalogConfiguration>, Error>;
using VersionResponse = client::ApiResponse<std::int64_t, Error>;

/// "[", the handles joined by ", ", "]": the request as the start's lines
/// print it.
std::string HandlesText(const std::vector<std::size_t>& handles) {
  std::ostringstream text;
  text << '[';
  for (std::size_t i = 0; i < handles.size(); ++i) {
    // The separator goes before each handle but the first, so {3, 5} prints as "[3, 5]" and an
    // empty list as "[]".
    text << (i == 0 ? "" : ", ") << handles[i];
  }
  text << ']';
  return text.str();
}

}  // namespace

// Asks the server for one configuration per handle and gathers the answers into one list. A
// catalog that fails adds an error entry with its client handle instead of failing the whole
// request. Entries are in order of arrival, not of the request, so callers must match them by
// handle.
ConfigurationAsyncResult DataStoreClientImpl::GetCatalogsConfiguration(const CatalogsConfigurationRequest& request) {
  using Response = ConfigurationAsyncResult::Response;
  // Shared by the returned result and the barrier's completion, whichever lives longer. The early
  // exits fill it before returning, so the caller gets a result that is already answered and has
  // no context to cancel.
  auto block = std::make_shared<ConfigurationAsyncResult::Block>();
  const std::string printed = HandlesText(request.catalog_handles);
  if (shut_down_.load()) {
    client_log::Operation(Level::kWarning, "GetCatalogsConfiguration", "instance is shut down", this, printed);
    block->SetResult(Response(Error::kForbidden));
    return ConfigurationAsyncResult(block, std::nullopt);
  }
  std::size_t count = 0;
  {
    // Held just for reading the size, so the lock is free again before the server is called and
    // answers start to arrive.
    std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
    count = server_handles_.size();
  }
  // Must come before the barrier is made: with no catalogs and no handles asked for, the barrier
  // would expect zero arrivals and nothing would ever arrive to complete it.
  if (count == 0) {
    client_log::Operation(Level::kWarning, "GetCatalogsConfiguration", "catalogs not resolved", this, printed);
    block->SetResult(Response(Error::kPreconditionFailed));
    return ConfigurationAsyncResult(block, std::nullopt);
  }
  std::vector<std::size_t> handles = request.catalog_handles;
  // No handles means all catalogs. Client handles are indexes into server_handles_, so a count of
  // 3 gives 0, 1 and 2.
  if (handles.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      handles.push_back(i);
    }
  }
  client::CancellationContext parent;
  // Held by both add_answer and the barrier's completion, so the list outlives this method; access
  // goes through its lock.
  auto collected = std::make_shared<thread::Atomic<CatalogsConfigurationResult>>();
  // An untyped address for the log lines alone, so an answer that arrives late does not reach into
  // the client through it.
  const void* self = this;
  // The count has to match the number of add_answer calls below: handles {0, 2, 7} need three
  // arrivals. One too few and the result is never set.
  auto barrier = std::make_shared<Barrier>(
      static_cast<std::int32_t>(handles.size()), [block, collected, self, request] {
        client_log::Operation(Level::kTrace, "GetCatalogsConfiguration", "complete", self, request);
        CatalogsConfigurationResult answers = collected->Locked([](auto& list) { return std::move(list); });
        block->SetResult(Response(std::move(answers)));
      });
  // The answer is stored before the arrival is counted. The last arrival may run the completion,
  // which moves the list out, so an answer stored after it would be lost.
  const auto add_answer = [collected, barrier](CatalogConfigurationResponse answer) {
    collected->Locked([&answer](auto& list) { list.push_back(std::move(answer)); });
    barrier->Arrive();
  };
  for (auto& [handle, child] : MakeCatalogCancellationContexts(parent, handles)) {
    const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(handle);
    // An unknown handle still has to arrive at the barrier, so it is answered here with its error.
    // With two catalogs and handles {0, 9}, 9 is answered at once and 0 when the server replies.
    if (!server_handle) {
      std::ostringstream text;
      text << "invalid handle: " << handle;
      client_log::Operation(Level::kWarning, "GetCatalogsConfiguration", text.str().c_str(), this, printed);
      add_answer(CatalogConfigurationResponse(Error::kUnknownCatalogHandle, handle));
      continue;
    }
    const CatalogHandle server_id = *server_handle;
    AbstractDataStoreServer* const server = server_.get();
    const client::FetchOptions fetch_option = request.fetch_option;
    // A plain copy, because a structured binding such as handle cannot be captured by a lambda
    // before C++20. Answers carry this handle, the one the caller knows; the server's id appears
    // just in the log.
    const std::size_t client_handle = handle;
    pending_.Add<ConfigurationAnswer>(
        child,
        [server, server_id, fetch_option](client::CancellationContext context,
                                          std::function<void(ConfigurationAnswer)> completion) {
          server->GetCatalogConfiguration(server_id, std::move(completion), std::move(context), fetch_option);
        },
        [add_answer, client_handle, server_id, self](ConfigurationAnswer answer) {
          if (answer.IsSuccessful() && answer.GetResult()) {
            add_answer(CatalogConfigurationResponse(answer.MoveResult(), client_handle));
            return;
          }
          std::ostringstream text;
          text << "failed with error: " << ErrorToString(answer.GetError());
          client_log::Operation(Level::kError, "GetCatalogConfiguration", text.str().c_str(), self, server_id);
          add_answer(CatalogConfigurationResponse(answer.GetError(), client_handle));
        },
        request.fetch_option);
  }
  return ConfigurationAsyncResult(block, parent);
}

// Turns the server's asynchronous answer into a blocking call. It must not run on a thread that is
// needed to deliver that answer, or the wait never ends.
client::ApiResponse<std::int64_t, Error> DataStoreClientImpl::GetLatestVersion(std::size_t client_handle) {
  if (shut_down_.load()) {
    client_log::Operation(Level::kWarning, "GetLatestVersion", "instance is shut down", this, client_handle);
    return Error::kForbidden;
  }
  const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(client_handle);
  if (!server_handle) {
    return Error::kUnknownCatalogHandle;
  }
  // Held by a shared pointer because std::promise can only be moved, which would make the lambda
  // that captures it uncopyable.
  auto promise = std::make_shared<std::promise<VersionResponse>>();
  std::future<VersionResponse> future = promise->get_future();
  AbstractDataStoreServer* const server = server_.get();
  const CatalogHandle handle = *server_handle;
  const std::optional<Error> refused = pending_.Add<VersionResponse>(
      client::CancellationContext(),
      [&server, handle](std::function<void(VersionResponse)> completion) {
        return server->GetLatestVersion(handle, std::move(completion));
      },
      [promise](VersionResponse answer) { promise->set_value(std::move(answer)); }, client::OnlineIfNotFound);
  // Returns before the wait below: a load that was refused may never fill the promise.
  if (refused) {
    std::ostringstream text;
    text << "failed to get the latest catalog version, error=" << ErrorToString(*refused);
    client_log::Operation(Level::kWarning, "GetLatestVersion", text.str().c_str(), this, client_handle);
    return *refused;
  }
  return future.get();
}

// False has three meanings that the caller cannot tell apart: the client is shut down, the handle
// is unknown, or the server does not have the tile cached.
bool DataStoreClientImpl::IsCached(std::size_t client_handle, const TileRequest& request) {
  if (shut_down_.load()) {
    const std::string text = TileRequestToString(request);
    TESK_LOG_WARNING(client_log::kTag,
                     "Cannot check if tile data is in the cache, DataStoreClient is shut down, catalog_handle=%zu, "
                     "request=%s",
                     client_handle, text.c_str());
    return false;
  }
  const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(client_handle);
  if (!server_handle) {
    return false;
  }
  // The server reads the tile and the layer group alone.
  return server_->IsCached(*server_handle, TileCacheRequest{request.tile_key, request.layer_group});
}

// Returns either an error, when the load did not start, or a token that cancels it. The outcome of
// a started load comes through callback, and the asset data through data_callback.
DataStoreClientImpl::StartAnswer DataStoreClientImpl::LoadAssets(std::size_t client_handle,
                                                                 const AssetsRequest& request,
                                                                 AbstractDataStoreServer::AssetDataCallback data_callback,
                                                                 AbstractDataStoreServer::AssetsCallback callback) {
  using AssetsResponse = client::ApiResponse<AssetsResult, Error>;
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot load assets, DataStoreClient is shut down, catalog_handle=%zu",
                     client_handle);
    return Error::kForbidden;
  }
  const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(client_handle);
  if (!server_handle) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot load assets, unknown catalog handle %zu", client_handle);
    return Error::kUnknownCatalogHandle;
  }
  client::CancellationContext context;
  AbstractDataStoreServer* const server = server_.get();
  const CatalogHandle handle = *server_handle;
  // Made before the load starts: once it may answer, nothing here throws.
  client::CancellationToken token = MakeCancellationToken(context);
  // The start function borrows request and data_callback by reference and moves data_callback out,
  // so it has to run before this method returns, and no more than once.
  const std::optional<Error> refused = pending_.Add<AssetsResponse>(
      context,
      [&server, handle, &request, &data_callback](std::function<void(AssetsResponse)> completion) {
        return server->LoadAssets(handle, request, std::move(data_callback), std::move(completion));
      },
      std::move(callback), request.fetch_option);
  if (refused) {
    return *refused;
  }
  return token;
}

// Not registered in pending_, unlike LoadAssets: the server gets the callback directly, and its
// own answer is returned unchanged. Here shut_down_ matters just at the start.
DataStoreClientImpl::StartAnswer DataStoreClientImpl::PrefetchAssets(std::size_t client_handle,
                                                                     const AssetsRequest& request,
                                                                     AbstractDataStoreServer::AssetsCallback callback) {
  if (shut_down_.load()) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot prefetch assets, DataStoreClient is shut down, catalog_handle=%zu",
                     client_handle);
    return Error::kForbidden;
  }
  const std::optional<CatalogHandle> server_handle = GetServerCatalogHandle(client_handle);
  if (!server_handle) {
    TESK_LOG_WARNING(client_log::kTag, "Cannot prefetch assets, unknown catalog handle %zu", client_handle);
    return Error::kUnknownCatalogHandle;
  }
  return server_->PrefetchAssets(*server_handle, request, std::move(callback));
}

}  // namespace tesk::quellan::datastore
