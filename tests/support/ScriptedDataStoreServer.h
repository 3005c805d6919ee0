#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/server/AbstractDataStoreServer.h"
#include "tests/support/Gate.h"

namespace tesk::test {

/// A data-store server whose answers a test scripts: it knows the catalogs
/// it is given, records the calls the client makes, and answers each tile
/// load at once on the calling thread, on a thread of its own, on such a
/// thread once a Gate opens, or never until the test answers the held loads.
/// It stands in for the server, not for the network.
///
/// A load answers every requested layer in request order, then on_done
/// successfully: by default each layer succeeds in its requested form
/// (layer group "group", source Online) with a configuration shared by every
/// answer of that layer; a scripted error fails it; a layer whose load
/// context was cancelled fails with kRequestCancelled. A scripted done error
/// refuses the whole request instead, as the real server refuses a request
/// that is not valid.
///
/// Thread-safe. The destructor joins its threads (but the one it runs on);
/// a gated load whose gate never opens answers after the gate's bounded
/// wait.
class ScriptedDataStoreServer : public quellan::datastore::AbstractDataStoreServer {
 public:
  using CatalogHandle = quellan::datastore::CatalogHandle;
  using Error = quellan::datastore::Error;

  enum class Mode { kInline, kThread, kGate, kNever };

  ScriptedDataStoreServer() = default;
  ~ScriptedDataStoreServer() override;

  // Script.
  void AddKnownCatalog(const std::string& vkn, std::int64_t version, CatalogHandle handle);
  void SetReleaseAnswer(CatalogHandle handle, Error error);
  void SetLoadMode(Mode mode);
  /// The gate of Mode::kGate.
  Gate& LoadGate() { return gate_; }
  void SetLayerError(CatalogHandle handle, const std::string& layer_name, Error error);
  void ClearLayerErrors();
  void SetDoneError(std::optional<Error> error);
  void SetOnline(bool online);
  /// GetLayerNames refuses to start with `error`, or (nullopt) answers the
  /// names at once.
  void SetLayerNamesAnswer(std::optional<Error> refusal, std::vector<std::string> names = {});
  /// The older tile load refuses to start with `error`, or (nullopt)
  /// answers an empty tile at once.
  void SetTileLoadRefusal(std::optional<Error> refusal);

  // Handlers: a test that needs more than the answers above scripts an
  // operation as a function, which the server calls in place of its own
  // answer (on the caller's thread; the handler may keep the callback and
  // answer later, on any thread). Calls are recorded either way.
  using TileLoadHandler = std::function<StartAnswer(CatalogHandle, const quellan::datastore::TileRequest&,
                                                    TileCallback)>;
  using EncodedHandler = std::function<client::CancellationToken(
      const std::vector<CatalogHandle>&, const quellan::datastore::TileRequest&, EncodedCallback)>;
  using PrefetchHandler = std::function<StartAnswer(const std::vector<CatalogHandle>&,
                                                    const quellan::datastore::PrefetchRequest&, PrefetchCallback,
                                                    PrefetchStatusCallback)>;
  using LoadAssetsHandler = std::function<StartAnswer(CatalogHandle, AssetDataCallback, AssetsCallback)>;
  using PrefetchAssetsHandler = std::function<StartAnswer(CatalogHandle, AssetsCallback)>;
  using ConfigurationHandler = std::function<void(CatalogHandle, CatalogConfigurationCallback,
                                                  client::CancellationContext)>;
  using VersionHandler = std::function<StartAnswer(CatalogHandle, VersionCallback)>;
  using LayerNamesHandler = std::function<StartAnswer(CatalogHandle, const quellan::datastore::LayerNamesRequest&,
                                                      LayerNamesCallback)>;
  using IsCachedHandler = std::function<bool(CatalogHandle, const quellan::datastore::TileCacheRequest&)>;

  void SetTileLoadHandler(TileLoadHandler handler);
  void SetEncodedHandler(EncodedHandler handler);
  void SetPrefetchHandler(PrefetchHandler handler);
  void SetLoadAssetsHandler(LoadAssetsHandler handler);
  void SetPrefetchAssetsHandler(PrefetchAssetsHandler handler);
  void SetConfigurationHandler(ConfigurationHandler handler);
  void SetVersionHandler(VersionHandler handler);
  void SetLayerNamesHandler(LayerNamesHandler handler);
  void SetIsCachedHandler(IsCachedHandler handler);

  /// The older tile loads, (server handle, request), in call order.
  std::vector<std::pair<CatalogHandle, quellan::datastore::TileRequest>> TileLoads() const;
  /// The encoded loads' handle lists, in call order.
  std::vector<std::vector<CatalogHandle>> EncodedLoads() const;
  /// The prefetches, (handle list, request), in call order.
  std::vector<std::pair<std::vector<CatalogHandle>, quellan::datastore::PrefetchRequest>> Prefetches() const;
  std::size_t LayerNamesCalls() const;
  std::size_t ConfigurationCalls() const;
  /// Runs `work` on a thread of the server (joined by the destructor): for
  /// handlers that answer later.
  void RunOnThread(std::function<void()> work);

  // Records.
  std::size_t LoadCount() const;
  std::vector<quellan::datastore::ServerLoadRequest> LoadRequests() const;
  std::vector<CatalogHandle> ReleasedHandles() const;
  std::size_t GetCatalogsCalls() const;
  /// References taken through GetCatalogHandle(add_reference) less releases.
  std::int64_t References(CatalogHandle handle) const;
  /// Waits until `count` loads arrived.
  bool WaitForLoads(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  /// Answers every held load (Mode::kNever) on this thread; how many.
  std::size_t AnswerHeld();

  // AbstractDataStoreServer.
  client::CancellationToken AddCatalog(const std::string& vkn, quellan::datastore::AddCatalogSettings settings,
                                       AddCatalogCallback callback) override;
  client::ApiResponse<CatalogHandle, Error> AddCatalog(const std::string& vkn,
                                                       quellan::datastore::AddCatalogSettings settings) override;
  Error ReleaseCatalog(CatalogHandle handle) override;
  std::optional<CatalogHandle> GetCatalogHandle(const std::string& vkn, std::optional<std::int64_t> version,
                                                bool add_reference) override;
  std::vector<quellan::datastore::CatalogListEntry> GetCatalogs(const std::vector<CatalogHandle>& handles) override;
  client::ApiResponse<std::int64_t, Error> GetAvailableVersion(const std::string& vkn, cache::CacheType kind) override;
  void Load(const quellan::datastore::ServerLoadRequest& request, LayerCallback on_layer, DoneCallback on_done,
            client::CancellationContext context) override;
  StartAnswer Load(CatalogHandle handle, quellan::datastore::TileRequest request, TileCallback callback) override;
  client::CancellationToken LoadEncoded(std::vector<CatalogHandle> handles, quellan::datastore::TileRequest request,
                                        EncodedCallback callback) override;
  StartAnswer LoadAssets(CatalogHandle handle, quellan::datastore::AssetsRequest request,
                         AssetDataCallback data_callback, AssetsCallback callback) override;
  StartAnswer Prefetch(std::vector<CatalogHandle> handles, quellan::datastore::PrefetchRequest request,
                       PrefetchCallback callback, PrefetchStatusCallback status_callback) override;
  StartAnswer PrefetchAssets(CatalogHandle handle, quellan::datastore::AssetsRequest request,
                             AssetsCallback callback) override;
  StartAnswer GetLatestVersion(CatalogHandle handle, VersionCallback callback) override;
  StartAnswer GetLayerNames(CatalogHandle handle, quellan::datastore::LayerNamesRequest request,
                            LayerNamesCallback callback) override;
  void GetLayerGroupConfiguration(CatalogHandle handle, const std::string& layer_group,
                                  LayerGroupConfigurationCallback callback, client::CancellationContext context,
                                  client::FetchOptions fetch_option) override;
  void GetCatalogConfiguration(CatalogHandle handle, CatalogConfigurationCallback callback,
                               client::CancellationContext context, client::FetchOptions fetch_option) override;
  void GetLayerDescriptors(CatalogHandle handle, LayerDescriptorsCallback callback,
                           client::CancellationContext context, client::FetchOptions fetch_option) override;
  bool IsCached(CatalogHandle handle, const quellan::datastore::TileCacheRequest& request) override;
  Error SetNetworkMode(bool online) override;
  bool IsOnline() override;

 private:
  struct KnownCatalog {
    std::string vkn;
    std::int64_t version = -1;
  };
  struct HeldLoad {
    quellan::datastore::ServerLoadRequest request;
    LayerCallback on_layer;
    DoneCallback on_done;
    client::CancellationContext context;
  };

  void Answer(HeldLoad load);
  std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration> ConfigurationOf(
      CatalogHandle handle, const std::string& layer_name);

  mutable std::mutex mutex_;
  mutable std::condition_variable loads_changed_;
  std::map<CatalogHandle, KnownCatalog> catalogs_;
  std::map<CatalogHandle, Error> release_answers_;
  std::map<CatalogHandle, std::int64_t> references_;
  std::map<std::pair<CatalogHandle, std::string>, Error> layer_errors_;
  std::map<std::pair<CatalogHandle, std::string>,
           std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration>>
      configurations_;
  std::optional<Error> done_error_;
  std::optional<Error> layer_names_refusal_;
  std::optional<Error> tile_load_refusal_ = Error::kNotImplemented;
  std::vector<std::string> layer_names_;
  Mode mode_ = Mode::kInline;
  bool online_ = true;
  std::vector<quellan::datastore::ServerLoadRequest> loads_;
  std::vector<CatalogHandle> released_;
  std::size_t get_catalogs_calls_ = 0;
  std::vector<HeldLoad> held_;
  std::vector<std::thread> threads_;
  Gate gate_;

  TileLoadHandler tile_load_handler_;
  EncodedHandler encoded_handler_;
  PrefetchHandler prefetch_handler_;
  LoadAssetsHandler load_assets_handler_;
  PrefetchAssetsHandler prefetch_assets_handler_;
  ConfigurationHandler configuration_handler_;
  VersionHandler version_handler_;
  LayerNamesHandler layer_names_handler_;
  IsCachedHandler is_cached_handler_;
  std::vector<std::pair<CatalogHandle, quellan::datastore::TileRequest>> tile_loads_;
  std::vector<std::vector<CatalogHandle>> encoded_loads_;
  std::vector<std::pair<std::vector<CatalogHandle>, quellan::datastore::PrefetchRequest>> prefetches_;
  std::size_t layer_names_calls_ = 0;
  std::size_t configuration_calls_ = 0;
};

}  // namespace tesk::test
