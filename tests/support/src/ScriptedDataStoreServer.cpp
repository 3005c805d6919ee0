/*
 * Stands in for a data store server: it records the calls that reach it and answers them from
 * scripted errors, built-in values or handlers set by the test. One mutex guards the records and
 * the script. Methods copy what they need under it and release it before they run a callback or
 * handler, since those may call the server again. Layer loads are answered on the caller's thread,
 * on a thread of the server, or when AnswerHeld is called, depending on the mode. The destructor
 * waits for the threads the server started.
 */
#include "tests/support/ScriptedDataStoreServer.h"

#include <google/protobuf/empty.pb.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

namespace tesk::test {

namespace {

using quellan::datastore::LayerLoadPayload;
using quellan::datastore::LayerLoadResult;
using quellan::datastore::ServerLoadRequest;
namespace decoder = ::quellan::decoder;

// Makes the smallest layer of the requested kind: three bytes for Encoded, an empty protobuf
// message for Dynamic, and for other types the variant's third alternative with its default value.
std::shared_ptr<const decoder::LayerVariant> MakeLayer(ServerLoadRequest::LayerDataType type) {
  switch (type) {
    case ServerLoadRequest::LayerDataType::Encoded: {
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
      // The layer gets both the vector's owner and a raw pointer into it; the pointer stays valid
      // as long as that owner is held.
      const void* data = bytes->data();
      return std::make_shared<const decoder::LayerVariant>(
          std::in_place_type<decoder::EncodedLayer>, std::shared_ptr<const void>(bytes), data,
          static_cast<std::int64_t>(bytes->size()));
    }
    case ServerLoadRequest::LayerDataType::Dynamic: {
      decoder::DecodedLayer<google::protobuf::Message> dynamic;
      dynamic.layer = std::make_shared<const google::protobuf::Empty>();
      return std::make_shared<const decoder::LayerVariant>(std::move(dynamic));
    }
    default:
      return std::make_shared<const decoder::LayerVariant>(std::in_place_index<2>);
  }
}

}  // namespace

ScriptedDataStoreServer::~ScriptedDataStoreServer() {
  // Must come before the joins: a load in gate mode waits here, and its thread would otherwise not
  // end.
  gate_.Open();
  while (true) {
    // An answer being joined may start another (a handler that answers on
    // a thread of its own): take the threads until none are left, so no
    // joinable thread is destroyed with the list.
    std::vector<std::thread> threads;
    {
      // The lock covers only the taking of the list. An answer needs the same mutex, so joining
      // while holding it would block both sides.
      std::lock_guard<std::mutex> lock(mutex_);
      threads = std::exchange(threads_, {});
    }
    if (threads.empty()) {
      break;
    }
    for (std::thread& thread : threads) {
      // The last holder of the server may be one of its own answers (a
      // client that a completion kept alive): that thread cannot join
      // itself.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
}

void ScriptedDataStoreServer::AddKnownCatalog(const std::string& vkn, std::int64_t version, CatalogHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A handle that is already known gets the new name and version. No reference is counted for it.
  catalogs_[handle] = KnownCatalog{vkn, version};
}

void ScriptedDataStoreServer::SetReleaseAnswer(CatalogHandle handle, Error error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An error other than kNone makes ReleaseCatalog refuse this handle and leave its references as
  // they are.
  release_answers_[handle] = error;
}

void ScriptedDataStoreServer::SetLoadMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to later loads; Load copies the mode when it is called, so loads already waiting keep
  // theirs.
  mode_ = mode;
}

void ScriptedDataStoreServer::SetLayerError(CatalogHandle handle, const std::string& layer_name, Error error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Answer reads these errors when it runs, not when the load arrives, so an error set now also
  // reaches a load that is still held or waiting at the gate.
  layer_errors_[{handle, layer_name}] = error;
}

void ScriptedDataStoreServer::ClearLayerErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  layer_errors_.clear();
}

void ScriptedDataStoreServer::SetDoneError(std::optional<Error> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While set, a layer load ends with this error alone and no layer is delivered. An empty
  // optional brings the layers back.
  done_error_ = error;
}

void ScriptedDataStoreServer::SetOnline(bool online) {
  std::lock_guard<std::mutex> lock(mutex_);
  online_ = online;
}

void ScriptedDataStoreServer::SetLayerNamesAnswer(std::optional<Error> refusal, std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Used only while no layer names handler is set. A refusal wins over the names.
  layer_names_refusal_ = refusal;
  layer_names_ = std::move(names);
}

std::size_t ScriptedDataStoreServer::LoadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts layer loads only; tile loads are recorded separately and returned by TileLoads.
  return loads_.size();
}

std::vector<ServerLoadRequest> ScriptedDataStoreServer::LoadRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loads_;
}

std::vector<ScriptedDataStoreServer::CatalogHandle> ScriptedDataStoreServer::ReleasedHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return released_;
}

std::size_t ScriptedDataStoreServer::GetCatalogsCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return get_catalogs_calls_;
}

std::int64_t ScriptedDataStoreServer::References(CatalogHandle handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = references_.find(handle);
  // Becomes negative when a handle is released more often than it was referenced: a single release
  // without a reference gives -1.
  return found == references_.end() ? 0 : found->second;
}

bool ScriptedDataStoreServer::WaitForLoads(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once if enough loads have come, and false if the time runs out first. A counted
  // load has arrived but need not have been answered, as it is recorded before its answer.
  return loads_changed_.wait_for(lock, timeout, [this, count] { return loads_.size() >= count; });
}

std::size_t ScriptedDataStoreServer::AnswerHeld() {
  std::vector<HeldLoad> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is taken whole, so a load that a callback causes to be held during the loop waits
    // for the next call. clear gives the moved-from vector a definite empty state.
    held = std::move(held_);
    held_.clear();
  }
  for (HeldLoad& load : held) {
    Answer(std::move(load));
  }
  // The loads have been moved from, but the vector still has its elements, so this is the number
  // answered.
  return held.size();
}

std::shared_ptr<const decoder::configuration::LayerConfiguration> ScriptedDataStoreServer::ConfigurationOf(
    CatalogHandle handle, const std::string& layer_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first request for a handle and layer name creates the configuration; later ones get the
  // same object, so its pointer can be compared between loads. Call it without holding the mutex,
  // which it takes itself.
  auto& configuration = configurations_[{handle, layer_name}];
  if (!configuration) {
    configuration = std::make_shared<const decoder::configuration::LayerConfiguration>();
  }
  return configuration;
}

// Runs the callbacks of one load: each layer in the order of the request, then on_done once. The
// caller must not hold the mutex, which is taken here and again in ConfigurationOf.
void ScriptedDataStoreServer::Answer(HeldLoad load) {
  std::optional<Error> done_error;
  std::map<std::pair<CatalogHandle, std::string>, Error> layer_errors;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies are taken so that the callbacks run unlocked. A script changed by one of them affects
    // the next load, not the rest of this one.
    done_error = done_error_;
    layer_errors = layer_errors_;
  }
  if (done_error) {
    load.on_done(client::ApiResponse<client::ApiNoResult, Error>(*done_error));
    return;
  }
  for (const ServerLoadRequest::Layer& layer : load.request.layers) {
    LayerLoadPayload payload;
    payload.catalog_handle = layer.catalog_handle;
    payload.layer_group = "group";
    payload.layer_name = layer.name;
    payload.source = LayerLoadPayload::Source::kOnline;
    const auto scripted = layer_errors.find({layer.catalog_handle, layer.name});
    // Asked anew for each layer, so a cancellation made in the callback of the first layer already
    // shows in the second. It takes precedence over a scripted error.
    if (load.context.IsCancelled()) {
      load.on_layer(LayerResponse(Error::kRequestCancelled, std::move(payload)));
    } else if (scripted != layer_errors.end()) {
      load.on_layer(LayerResponse(scripted->second, std::move(payload)));
    } else {
      LayerLoadResult result{MakeLayer(layer.type), ConfigurationOf(layer.catalog_handle, layer.name)};
      load.on_layer(LayerResponse(std::move(result), std::move(payload)));
    }
  }
  // Reports success even if single layers failed or were cancelled; only a done error makes the
  // load as a whole fail.
  load.on_done(client::ApiResponse<client::ApiNoResult, Error>(client::ApiNoResult()));
}

void ScriptedDataStoreServer::Load(const ServerLoadRequest& request, LayerCallback on_layer, DoneCallback on_done,
                                   client::CancellationContext context) {
  HeldLoad load{request, std::move(on_layer), std::move(on_done), std::move(context)};
  Mode mode = Mode::kInline;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded in every mode, before any answer.
    loads_.push_back(request);
    mode = mode_;
    if (mode == Mode::kNever) {
      held_.push_back(std::move(load));
    } else if (mode != Mode::kInline) {
      // The thread is started under the lock so that it is in the list the destructor takes. Its
      // Answer waits for the mutex until this block ends. The modes other than kNever, kInline and
      // kGate answer without waiting at the gate.
      threads_.emplace_back([this, mode, load = std::move(load)]() mutable {
        if (mode == Mode::kGate) {
          gate_.Wait();
        }
        Answer(std::move(load));
      });
    }
  }
  loads_changed_.notify_all();
  // Answers on the caller's thread, so on_done has run before Load returns. In the other modes the
  // load has been moved away and must not be touched here. The lock is already released, as Answer
  // needs it.
  if (mode == Mode::kInline) {
    Answer(std::move(load));
  }
}

client::CancellationToken ScriptedDataStoreServer::AddCatalog(const std::string&,
                                                              quellan::datastore::AddCatalogSettings,
                                                              AddCatalogCallback callback) {
  // The callback runs before the token is returned, so a caller must be ready for its answer while
  // the call is still in progress.
  callback(Error::kNotImplemented);
  return client::CancellationToken();
}

client::ApiResponse<ScriptedDataStoreServer::CatalogHandle, ScriptedDataStoreServer::Error>
ScriptedDataStoreServer::AddCatalog(const std::string&, quellan::datastore::AddCatalogSettings) {
  return Error::kNotImplemented;
}

ScriptedDataStoreServer::Error ScriptedDataStoreServer::ReleaseCatalog(CatalogHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Noted even if the release is then refused, so ReleasedHandles shows attempts, while References
  // shows only those that succeeded.
  released_.push_back(handle);
  const auto scripted = release_answers_.find(handle);
  const Error error = scripted == release_answers_.end() ? Error::kNone : scripted->second;
  if (error == Error::kNone) {
    --references_[handle];
  }
  return error;
}

std::optional<ScriptedDataStoreServer::CatalogHandle> ScriptedDataStoreServer::GetCatalogHandle(
    const std::string& vkn, std::optional<std::int64_t> version, bool add_reference) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a version the highest one wins: with versions 3, 7 and 5 of one name the result is 7,
  // while asking for 5 gives 5 and asking for 6 gives nothing. Testing best itself, not a marker
  // in best_version, lets versions of 0 or below be found too.
  std::optional<CatalogHandle> best;
  std::int64_t best_version = 0;
  for (const auto& [handle, catalog] : catalogs_) {
    if (catalog.vkn != vkn || (version && catalog.version != *version)) {
      continue;
    }
    if (!best || catalog.version > best_version) {
      best = handle;
      best_version = catalog.version;
    }
  }
  // A lookup that finds nothing leaves the references alone.
  if (best && add_reference) {
    ++references_[*best];
  }
  return best;
}

std::vector<quellan::datastore::CatalogListEntry> ScriptedDataStoreServer::GetCatalogs(
    const std::vector<CatalogHandle>& handles) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++get_catalogs_calls_;
  std::vector<quellan::datastore::CatalogListEntry> entries;
  for (const CatalogHandle handle : handles) {
    const auto found = catalogs_.find(handle);
    // Unknown handles are left out, so the result can be shorter than the list asked for. The
    // order follows the handles, and a repeated handle gives a repeated entry.
    if (found != catalogs_.end()) {
      entries.push_back({handle, found->second.vkn, found->second.version});
    }
  }
  return entries;
}

client::ApiResponse<std::int64_t, ScriptedDataStoreServer::Error> ScriptedDataStoreServer::GetAvailableVersion(
    const std::string&, cache::CacheType) {
  return Error::kNotImplemented;
}

void ScriptedDataStoreServer::SetTileLoadRefusal(std::optional<Error> refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  tile_load_refusal_ = refusal;
}

ScriptedDataStoreServer::StartAnswer ScriptedDataStoreServer::Load(CatalogHandle handle,
                                                                   quellan::datastore::TileRequest request,
                                                                   TileCallback callback) {
  std::optional<Error> refusal;
  TileLoadHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tile_loads_.emplace_back(handle, request);
    refusal = tile_load_refusal_;
    // The handler is copied and later called unlocked, so it may use the server itself, for
    // example RunOnThread, which takes the same mutex. The other methods with handlers do
    // likewise.
    handler = tile_load_handler_;
  }
  loads_changed_.notify_all();
  // A handler decides alone, even if a refusal is set. Without one, a refusal is returned and the
  // callback is not called; with neither, the callback gets an empty tile before this call
  // returns.
  if (handler) {
    return handler(handle, request, std::move(callback));
  }
  if (refusal) {
    return *refusal;
  }
  callback(decoder::QuellanTile());
  return client::CancellationToken();
}

client::CancellationToken ScriptedDataStoreServer::LoadEncoded(std::vector<CatalogHandle> handles,
                                                               quellan::datastore::TileRequest request,
                                                               EncodedCallback callback) {
  EncodedHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    encoded_loads_.push_back(handles);
    handler = encoded_handler_;
  }
  if (handler) {
    return handler(handles, request, std::move(callback));
  }
  // This method returns only a token and has no way to refuse the start, so the error goes through
  // the callback.
  callback(Error::kNotImplemented);
  return client::CancellationToken();
}

ScriptedDataStoreServer::StartAnswer ScriptedDataStoreServer::LoadAssets(CatalogHandle handle,
                                                                         quellan::datastore::AssetsRequest,
                                                                         AssetDataCallback data_callback,
                                                                         AssetsCallback callback) {
  LoadAssetsHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = load_assets_handler_;
  }
  if (handler) {
    return handler(handle, std::move(data_callback), std::move(callback));
  }
  // Refused at the start: neither callback is called. A handler, when set, is not given the
  // request.
  return Error::kNotImplemented;
}

ScriptedDataStoreServer::StartAnswer ScriptedDataStoreServer::Prefetch(std::vector<CatalogHandle> handles,
                                                                       quellan::datastore::PrefetchRequest request,
                                                                       PrefetchCallback callback,
                                                                       PrefetchStatusCallback status_callback) {
  PrefetchHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the handler is looked at, so a prefetch that is refused for want of a
    // handler also appears in Prefetches.
    prefetches_.emplace_back(handles, request);
    handler = prefetch_handler_;
  }
  if (handler) {
    return handler(handles, request, std::move(callback), std::move(status_callback));
  }
  return Error::kNotImplemented;
}

ScriptedDataStoreServer::StartAnswer ScriptedDataStoreServer::PrefetchAssets(CatalogHandle handle,
                                                                             quellan::datastore::AssetsRequest,
                                                                             AssetsCallback callback) {
  PrefetchAssetsHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = prefetch_assets_handler_;
  }
  if (handler) {
    return handler(handle, std::move(callback));
  }
  return Error::kNotImplemented;
}

ScriptedDataStoreServer::StartAnswer ScriptedDataStoreServer::GetLatestVersion(CatalogHandle handle,
                                                                               VersionCallback callback) {
  VersionHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = version_handler_;
  }
  if (handler) {
    return handler(handle, std::move(callback));
  }
  return Error::kNotImplemented;
}

ScriptedDataStoreServer::StartAnswer ScriptedDataStoreServer::GetLayerNames(
    CatalogHandle handle, quellan::datastore::LayerNamesRequest request, LayerNamesCallback callback) {
  std::optional<Error> refusal;
  std::vector<std::string> names;
  LayerNamesHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts each call, whether a handler, the refusal or the stored names answer it.
    ++layer_names_calls_;
    handler = layer_names_handler_;
  }
  if (handler) {
    return handler(handle, request, std::move(callback));
  }
  {
    // The stored answer is read only when no handler took the call. The names are a copy, so
    // moving them into the callback leaves the script intact for the next call.
    std::lock_guard<std::mutex> lock(mutex_);
    refusal = layer_names_refusal_;
    names = layer_names_;
  }
  if (refusal) {
    return *refusal;
  }
  callback(std::move(names));
  return client::CancellationToken();
}

void ScriptedDataStoreServer::GetLayerGroupConfiguration(CatalogHandle, const std::string&,
                                                         LayerGroupConfigurationCallback callback,
                                                         client::CancellationContext, client::FetchOptions) {
  callback(Error::kNotImplemented);
}

void ScriptedDataStoreServer::GetCatalogConfiguration(CatalogHandle handle, CatalogConfigurationCallback callback,
                                                      client::CancellationContext context, client::FetchOptions) {
  ConfigurationHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++configuration_calls_;
    handler = configuration_handler_;
  }
  if (handler) {
    // The handler receives the caller's cancellation context but not the fetch options.
    handler(handle, std::move(callback), std::move(context));
    return;
  }
  callback(Error::kNotImplemented);
}

void ScriptedDataStoreServer::GetLayerDescriptors(CatalogHandle, LayerDescriptorsCallback callback,
                                                  client::CancellationContext, client::FetchOptions) {
  callback(Error::kNotImplemented);
}

bool ScriptedDataStoreServer::IsCached(CatalogHandle handle, const quellan::datastore::TileCacheRequest& request) {
  IsCachedHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = is_cached_handler_;
  }
  // Without a handler each tile counts as not cached.
  return handler ? handler(handle, request) : false;
}

// Defines one setter per handler. Setting an empty handler brings back the method's built-in
// answer. A call that has already copied the old handler still finishes with it.
#define TESK_SCRIPTED_SETTER(Setter, Type, member)  \
  void ScriptedDataStoreServer::Setter(Type handler) { \
    std::lock_guard<std::mutex> lock(mutex_);         \
    member = std::move(handler);                      \
  }
TESK_SCRIPTED_SETTER(SetTileLoadHandler, TileLoadHandler, tile_load_handler_)
TESK_SCRIPTED_SETTER(SetEncodedHandler, EncodedHandler, encoded_handler_)
TESK_SCRIPTED_SETTER(SetPrefetchHandler, PrefetchHandler, prefetch_handler_)
TESK_SCRIPTED_SETTER(SetLoadAssetsHandler, LoadAssetsHandler, load_assets_handler_)
TESK_SCRIPTED_SETTER(SetPrefetchAssetsHandler, PrefetchAssetsHandler, prefetch_assets_handler_)
TESK_SCRIPTED_SETTER(SetConfigurationHandler, ConfigurationHandler, configuration_handler_)
TESK_SCRIPTED_SETTER(SetVersionHandler, VersionHandler, version_handler_)
TESK_SCRIPTED_SETTER(SetLayerNamesHandler, LayerNamesHandler, layer_names_handler_)
TESK_SCRIPTED_SETTER(SetIsCachedHandler, IsCachedHandler, is_cached_handler_)
#undef TESK_SCRIPTED_SETTER

std::vector<std::pair<ScriptedDataStoreServer::CatalogHandle, quellan::datastore::TileRequest>>
ScriptedDataStoreServer::TileLoads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while other threads go on
  // loading. The other record getters do the same.
  return tile_loads_;
}

std::vector<std::vector<ScriptedDataStoreServer::CatalogHandle>> ScriptedDataStoreServer::EncodedLoads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encoded_loads_;
}

std::vector<std::pair<std::vector<ScriptedDataStoreServer::CatalogHandle>, quellan::datastore::PrefetchRequest>>
ScriptedDataStoreServer::Prefetches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prefetches_;
}

std::size_t ScriptedDataStoreServer::LayerNamesCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layer_names_calls_;
}

std::size_t ScriptedDataStoreServer::ConfigurationCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_calls_;
}

void ScriptedDataStoreServer::RunOnThread(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The thread joins the list that the destructor empties, so the work must come to an end by
  // itself or the destructor will wait for it without limit. The work may call the server: it
  // starts unlocked and at most waits for this method to return.
  threads_.emplace_back(std::move(work));
}

ScriptedDataStoreServer::Error ScriptedDataStoreServer::SetNetworkMode(bool online) {
  // SetOnline takes the mutex itself, so it must not be held here. The load methods do not look at
  // the flag; going offline changes what IsOnline reports, not how loads are answered.
  SetOnline(online);
  return Error::kNone;
}

bool ScriptedDataStoreServer::IsOnline() {
  std::lock_guard<std::mutex> lock(mutex_);
  return online_;
}

}  // namespace tesk::test
