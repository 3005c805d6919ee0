/*
 * Keeps the client's catalogs, caches and shutdown state. AddCatalog gives each catalog a client
 * handle, which is its index in several parallel vectors, and other methods use that index to
 * reach the server's handle or the load filter. Each vector has its own shared mutex, and
 * catalog_names_mutex_ serializes the adds so that the indexes agree. Finished TryLoad downloads
 * end up in the decoded tile cache. Shutdown raises a flag, cancels what is pending and empties
 * the caches before the destructor gives the catalogs back to the server.
 */
#include "mapsdk/datastore/client/DataStoreClientImpl.h"

#include <sstream>
#include <utility>

#include "mapsdk/datastore/common/RetryableError.h"
#include "mapsdk/datastore/client/src/ClientLog.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

namespace {

using logging::Level;

// Also logs the destructor's end: a line that cannot be made for want of
// memory is dropped.
void LogLifecycle(const DataStoreClientImpl* client, const char* what) noexcept {
  if (!logging::Log::IsEnabled(Level::kInfo, client_log::kTag)) {
    return;
  }
  try {
    std::ostringstream line;
    line << "DataStoreClient(" << static_cast<const void*>(client) << ") " << what;
    logging::Log::LogMessage(Level::kInfo, client_log::kTag, line.str().c_str());
  } catch (...) {
  }
}

}  // namespace

// The settings are copied rather than moved into settings_, so the parameter's cache_capacity is
// still valid for the initializers that follow. The decoded tiles, results and errors each get the
// whole capacity, not a share of it.
DataStoreClientImpl::DataStoreClientImpl(std::shared_ptr<AbstractDataStoreServer> server,
                                         DataStoreClientSettings settings)
    : settings_(settings),
      server_(std::move(server)),
      decoded_tiles_(settings.cache_capacity),
      results_(std::make_shared<LayerResultsLru>(settings.cache_capacity)),
      errors_(std::make_shared<LayerErrorsLru>(settings.cache_capacity)),
      pending_try_loads_(std::make_shared<PendingTryLoadRequests>()) {
  LogLifecycle(this, "created");
}

DataStoreClientImpl::~DataStoreClientImpl() {
  Shutdown();
  ReleaseCatalogs();
  LogLifecycle(this, "destroyed");
}

void DataStoreClientImpl::Shutdown() {
  // The flag goes up first, so that a LoadEncoded or AddCatalog starting from here on is refused
  // instead of adding work behind the cancel. The caches are emptied last to drop what was stored
  // up to then. The old flag value is ignored, so the destructor repeats the cancel and the
  // clearing after an explicit Shutdown.
  shut_down_.exchange(true);
  pending_.CancelAll();
  ClearCachedResults();
}

void DataStoreClientImpl::ClearCachedResults() {
  decoded_tiles_.Clear();
  results_->Locked([](auto& cache) { cache.Clear(); });
  errors_->Locked([](auto& cache) { cache.Clear(); });
}

bool DataStoreClientImpl::CancelPendingRequests() { return pending_.CancelPending(); }

bool DataStoreClientImpl::IsOnline() { return server_->IsOnline(); }

void DataStoreClientImpl::CloseCompletionLeases() { leases_->CloseAndWait(); }

std::size_t DataStoreClientImpl::GetCachedLayerCount() {
  const std::size_t results = results_->Locked([](auto& cache) { return cache.Size(); });
  const std::size_t errors = errors_->Locked([](auto& cache) { return cache.Size(); });
  return results + errors;
}

void DataStoreClientImpl::ReleaseCatalogs() noexcept {
  std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
  // Each successful AddCatalog put one handle here, and each is given back once. The handles stay
  // in the vector afterwards, so running this a second time would release them again.
  for (const CatalogHandle handle : server_handles_) {
    // Runs in the destructor: a release that runs out of memory leaves that
    // catalog's reference to the server's own shutdown and goes on with the
    // next, rather than end the process.
    try {
      const Error error = server_->ReleaseCatalog(handle);
      if (error != Error::kNone && logging::Log::IsEnabled(Level::kWarning, client_log::kTag)) {
        std::ostringstream line;
        line << "DataStoreClient(" << static_cast<const void*>(this)
             << ") failed to release catalog, catalog_handle=" << handle << ", error=" << error;
        logging::Log::LogMessage(Level::kWarning, client_log::kTag, line.str().c_str());
      }
    } catch (...) {
      thread::LogCaughtException(client_log::kTag, "Releasing a catalog of the client",
                                 "failed, that catalog stays added to the server");
    }
  }
}

client::ApiResponse<std::size_t, Error> DataStoreClientImpl::AddCatalog(const std::string& vkn,
                                                                        ClientCatalogSettings settings) {
  const std::int64_t printed_version = settings.version.value_or(-1);
  if (shut_down_.load()) {
    client_log::Operation(Level::kWarning, "AddCatalog", "instance is shut down", this, vkn, printed_version);
    return Error::kForbidden;
  }
  // Held to the end of the method, so two adds can't interleave and leave the vectors in different
  // orders. GetCatalogs also takes this mutex before server_handles_mutex_; the reverse order
  // elsewhere could deadlock.
  std::lock_guard<std::mutex> names_lock(catalog_names_mutex_);
  // Only the name counts: the same vkn with another version is refused as well, before the server
  // is asked for a handle.
  if (catalog_names_.count(vkn) != 0) {
    client_log::Operation(Level::kWarning, "AddCatalog", "catalog already added", this, vkn, printed_version);
    return Error::kInvalidArgument;
  }
  const std::optional<CatalogHandle> server_handle = server_->GetCatalogHandle(vkn, settings.version, true);
  if (!server_handle) {
    client_log::Operation(Level::kWarning, "AddCatalog", "catalog not added, not found on server", this, vkn,
                          printed_version);
    return Error::kPreconditionFailed;
  }
  // Every per-handle table gets its element before the handle is published
  // in the server-handle vectors: a load that sees the handle there reads
  // each of them at that index.
  {
    std::unique_lock<std::shared_mutex> lock(layer_names_mutex_);
    layer_names_.emplace_back();
  }
  {
    std::unique_lock<std::shared_mutex> lock(load_filters_mutex_);
    load_filters_.push_back(std::move(settings.load_filter));
  }
  {
    std::unique_lock<std::shared_mutex> lock(layer_groups_mutex_);
    layer_groups_.push_back(std::move(settings.layer_groups));
  }
  std::size_t client_handle = 0;
  {
    std::unique_lock<std::shared_mutex> lock(server_handles_mutex_);
    // The size before the push is the new index: with two catalogs added it is 2, the same place
    // the three tables above have just filled.
    client_handle = server_handles_.size();
    server_handles_.push_back(*server_handle);
    catalog_names_.emplace(vkn, client_handle);
    if (logging::Log::IsEnabled(Level::kInfo, client_log::kTag)) {
      std::ostringstream text;
      text << ", client_handle=" << client_handle << ", server_handle=" << *server_handle << ", success";
      client_log::Operation(Level::kInfo, "AddCatalog", text.str().c_str(), this, vkn, printed_version);
    }
  }
  // The snapshot has its own mutex, and the two are taken in turn, not nested, so readers of the
  // snapshot don't wait on server_handles_mutex_. The snapshot can lag the main vector for a
  // moment. names_lock is still held, which keeps an older copy from overwriting a newer one.
  std::vector<CatalogHandle> copy;
  {
    std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
    copy = server_handles_;
  }
  {
    std::unique_lock<std::shared_mutex> lock(server_handles_copy_mutex_);
    server_handles_copy_ = std::move(copy);
  }
  return client_handle;
}

std::optional<std::size_t> DataStoreClientImpl::GetCatalogHandle(const std::string& vkn) {
  std::lock_guard<std::mutex> lock(catalog_names_mutex_);
  const auto found = catalog_names_.find(vkn);
  if (found == catalog_names_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::vector<CatalogListEntry> DataStoreClientImpl::GetCatalogs() {
  std::lock_guard<std::mutex> names_lock(catalog_names_mutex_);
  if (catalog_names_.empty()) {
    return {};
  }
  std::vector<CatalogListEntry> entries;
  {
    std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
    entries = server_->GetCatalogs(server_handles_);
  }
  std::vector<CatalogListEntry> answer;
  answer.reserve(entries.size());
  for (CatalogListEntry& entry : entries) {
    const auto found = catalog_names_.find(entry.vkn);
    if (found == catalog_names_.end()) {
      continue;  // a catalog this client never added
    }
    // Callers of this client work with its own index, so whatever handle the server filled in is
    // replaced by it.
    entry.handle = found->second;
    answer.push_back(std::move(entry));
  }
  return answer;
}

std::optional<CatalogHandle> DataStoreClientImpl::GetServerCatalogHandle(std::size_t client_handle) const {
  {
    std::shared_lock<std::shared_mutex> lock(server_handles_mutex_);
    if (client_handle < server_handles_.size()) {
      return server_handles_[client_handle];
    }
  }
  client_log::Operation(Level::kWarning, "GetServerCatalogHandle", "unknown catalog handle", this, client_handle);
  return std::nullopt;
}

bool DataStoreClientImpl::IsLoadAllowed(std::size_t client_handle, const geo::TileKey& tile_key) const {
  // The filter is copied and run after the lock is released, so a slow one doesn't keep
  // load_filters_mutex_ from AddCatalog. A handle without a filter, or an unknown one, counts as
  // allowed.
  std::function<bool(const geo::TileKey&)> filter;
  {
    std::shared_lock<std::shared_mutex> lock(load_filters_mutex_);
    if (client_handle >= load_filters_.size() || !load_filters_[client_handle]) {
      return true;
    }
    filter = load_filters_[client_handle];
  }
  return filter(tile_key);
}

std::vector<CatalogHandle> DataStoreClientImpl::SnapshotServerHandles() const {
  std::shared_lock<std::shared_mutex> lock(server_handles_copy_mutex_);
  return server_handles_copy_;
}

void DataStoreClientImpl::OnTryLoadTileDownloaded(std::size_t client_handle, const TileRequest& request,
                                                  client::ApiResponse<::quellan::decoder::QuellanTile, Error> answer) {
  if (answer.IsSuccessful()) {
    decoded_tiles_.PutTile(client_handle, request, answer.GetResult());
  } else {
    const Error error = answer.GetError();
    const std::string text = TileRequestToString(request);
    if (error == Error::kRequestCancelled) {
      TESK_LOG_DEBUG(client_log::kTag, "Loading a tile with TryLoad is cancelled, catalog_handle=%zu, request=%s",
                     client_handle, text.c_str());
    } else {
      TESK_LOG_WARNING(client_log::kTag, "Failed to load a tile with TryLoad, catalog_handle=%zu, request=%s, error=%s",
                       client_handle, text.c_str(), ErrorToString(error).c_str());
    }
    // A lasting failure is remembered as an empty tile in the decoded cache, while a retryable one
    // leaves that cache as it is. The status is recorded in both cases.
    if (!IsRetryableError(error)) {
      decoded_tiles_.PutTile(client_handle, request, ::quellan::decoder::QuellanTile());
    }
    try_load_statuses_.Insert(request, error);
  }
  // Erased last, on success and failure alike, so that the outcome is already stored when the
  // request stops counting as pending.
  pending_try_load_downloads_.Erase(client_handle, request);
}

}  // namespace tesk::quellan::datastore
