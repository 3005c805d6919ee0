#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/server/BundleManager.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::server_load_test {

/// When a scripted catalog answers a load.
enum class Answer {
  kAtOnce,       // on the calling thread, before LoadLayers returns
  kOtherThread,  // on a thread of its own
  kGate,         // on a thread of its own, once the manager's gate opens
  kNever,        // only when its context is cancelled
};

/// How one catalog answers. A catalog without a script answers at once,
/// every layer with success.
struct CatalogScript {
  Answer answer = Answer::kAtOnce;
  /// kNone: every layer succeeds; else the whole catalog fails.
  Error error = Error::kNone;
  std::uint64_t bytes_downloaded = 0;
  /// Reported as the served layer groups before the catalog ends.
  std::vector<std::string> layer_groups;
};

/// A bundle manager whose answers the test writes per catalog. Every answer
/// ends at most once: a cancelled context answers kRequestCancelled at once,
/// and a later scripted answer is dropped. Threads it starts are joined in
/// its destructor.
class ScriptedBundleManager : public BundleManager {
 public:
  using BundleManager::BundleManager;

  ~ScriptedBundleManager() override {
    gate_.Open();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }

  void Script(CatalogHandle handle, CatalogScript script) {
    std::lock_guard lock(mutex_);
    scripts_[handle] = std::move(script);
  }
  /// The catalog's LoadLayers calls `raise` first and answers nothing: a
  /// load whose own work throws (out of memory, a refused thread).
  void ScriptThrow(CatalogHandle handle, std::function<void()> raise) {
    std::lock_guard lock(mutex_);
    raises_[handle] = std::move(raise);
  }
  /// The catalog's LoadLayers answers its first `answered` layers with
  /// success at once and then drops its completion uncalled: work that broke
  /// off halfway (out of memory) and let go of what it held.
  void ScriptDrop(CatalogHandle handle, std::size_t answered) {
    std::lock_guard lock(mutex_);
    drops_[handle] = answered;
  }
  /// Encoded answers: an error, or one layer "E" whose payload is `bytes`.
  void ScriptEncoded(CatalogHandle handle, Error error, std::string bytes = "payload") {
    std::lock_guard lock(mutex_);
    encoded_[handle] = {error, std::move(bytes)};
  }
  /// Decoded answers: an error, or a list of `tiles` tiles.
  void ScriptDecoded(Error error, std::size_t tiles = 1) {
    std::lock_guard lock(mutex_);
    decoded_ = {error, tiles};
  }

  test::Gate& GetGate() { return gate_; }

  /// Handles in the order of their LoadLayers calls.
  std::vector<CatalogHandle> LoadCalls() const {
    std::lock_guard lock(mutex_);
    return load_calls_;
  }
  std::size_t DecodedCalls() const { return decoded_calls_.load(); }
  /// (layer group, fetch option) of every configuration download.
  std::vector<std::pair<std::string, client::FetchOptions>> ConfigurationCalls() const {
    std::lock_guard lock(mutex_);
    return configuration_calls_;
  }

  void LoadLayers(CatalogHandle catalog_handle, const CatalogLoadRequest& request,
                  std::vector<std::string> /*layer_groups*/, LayerCallback on_layer,
                  client::CancellationContext context, LoadDoneCallback on_done,
                  LayerGroupsCallback on_layer_groups) override {
    CatalogScript script;
    std::function<void()> raise;
    std::optional<std::size_t> answered_before_drop;
    {
      std::lock_guard lock(mutex_);
      load_calls_.push_back(catalog_handle);
      const auto found = scripts_.find(catalog_handle);
      if (found != scripts_.end()) {
        script = found->second;
      }
      const auto raising = raises_.find(catalog_handle);
      if (raising != raises_.end()) {
        raise = raising->second;
      }
      const auto dropping = drops_.find(catalog_handle);
      if (dropping != drops_.end()) {
        answered_before_drop = dropping->second;
      }
    }
    if (raise) {
      raise();
    }
    if (answered_before_drop) {
      for (std::size_t i = 0; i < *answered_before_drop && i < request.layers.size(); ++i) {
        LayerLoadPayload payload;
        payload.catalog_handle = catalog_handle;
        payload.layer_name = request.layers[i].name;
        on_layer(LayerResponse(LayerLoadResult{}, payload));
      }
      return;
    }
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto finish = [answered, catalog_handle, request, script, on_layer, on_done,
                   on_layer_groups](std::optional<Error> cancelled) {
      if (answered->exchange(true)) {
        return;
      }
      const client::NetworkStatistics statistics(0, script.bytes_downloaded);
      const Error error = cancelled ? *cancelled : script.error;
      if (error != Error::kNone) {
        on_done(LoadDoneResponse(error, statistics));
        return;
      }
      for (const RequestedLayer& layer : request.layers) {
        LayerLoadPayload payload;
        payload.catalog_handle = catalog_handle;
        payload.layer_name = layer.name;
        on_layer(LayerResponse(LayerLoadResult{}, payload));
      }
      if (!script.layer_groups.empty() && on_layer_groups) {
        on_layer_groups(script.layer_groups);
      }
      on_done(LoadDoneResponse(client::ApiNoResult{}, statistics));
    };
    // The token is replaced while it runs (the completion resets the
    // context's operation), so it calls a copy that outlives it.
    auto shared_finish = std::make_shared<std::function<void(std::optional<Error>)>>(finish);
    const bool started = context.ExecuteOrCancelled([&] {
      return client::CancellationToken([shared_finish] {
        auto keep = shared_finish;
        (*keep)(Error::kRequestCancelled);
      });
    });
    if (!started) {
      finish(Error::kRequestCancelled);
      return;
    }
    switch (script.answer) {
      case Answer::kAtOnce:
        finish(std::nullopt);
        break;
      case Answer::kOtherThread:
        Start([finish] { finish(std::nullopt); });
        break;
      case Answer::kGate:
        Start([this, finish] {
          gate_.Wait();
          finish(std::nullopt);
        });
        break;
      case Answer::kNever:
        break;
    }
  }

  void GetEncodedTile(CatalogHandle catalog_handle, const TileRequest& /*request*/,
                      client::CancellationContext /*context*/, EncodedTileCallback callback) override {
    std::pair<Error, std::string> script{Error::kNone, "payload"};
    {
      std::lock_guard lock(mutex_);
      const auto found = encoded_.find(catalog_handle);
      if (found != encoded_.end()) {
        script = found->second;
      }
    }
    if (script.first != Error::kNone) {
      callback(script.first);
      return;
    }
    EncodedTileData data;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(script.second.begin(), script.second.end());
    LayerPayloadData layer;
    layer.data = bytes->data();
    layer.size = static_cast<std::int32_t>(bytes->size());
    layer.layer_name = "E";
    data.layers.push_back(layer);
    data.bundles.push_back(std::move(bytes));
    callback(std::move(data));
  }

  void GetDecodedTile(CatalogHandle /*catalog_handle*/, const TileRequest& /*request*/,
                      client::CancellationContext context, DecodedTileCallback callback) override {
    ++decoded_calls_;
    std::pair<Error, std::size_t> script;
    {
      std::lock_guard lock(mutex_);
      script = decoded_;
    }
    if (context.IsCancelled()) {
      callback(Error::kRequestCancelled);
    } else if (script.first != Error::kNone) {
      callback(script.first);
    } else {
      callback(std::vector<::quellan::decoder::QuellanTile>(script.second));
    }
  }

  void DownloadConfiguration(CatalogHandle /*catalog_handle*/, const std::string& layer_group,
                             client::FetchOptions fetch_option, client::CancellationContext /*context*/,
                             ErrorCallback callback) override {
    {
      std::lock_guard lock(mutex_);
      configuration_calls_.emplace_back(layer_group, fetch_option);
    }
    callback(Error::kNone);
  }

 private:
  template <typename F>
  void Start(F work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }

  mutable std::mutex mutex_;
  std::map<CatalogHandle, CatalogScript> scripts_;
  std::map<CatalogHandle, std::function<void()>> raises_;
  std::map<CatalogHandle, std::size_t> drops_;
  std::map<CatalogHandle, std::pair<Error, std::string>> encoded_;
  std::pair<Error, std::size_t> decoded_{Error::kNone, 1};
  std::vector<CatalogHandle> load_calls_;
  std::vector<std::pair<std::string, client::FetchOptions>> configuration_calls_;
  std::atomic<std::size_t> decoded_calls_{0};
  std::vector<std::thread> threads_;
  test::Gate gate_;
};

}  // namespace tesk::quellan::datastore::server_load_test
