#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
/// Thread-safe. The destructor joins its threads; a gated load whose gate
/// never opens answers after the gate's bounded wait.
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
};

}  // namespace tesk::test
