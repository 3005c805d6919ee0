/*
 * Tests loading and prefetching of file assets, such as sign images, that are packed in tile
 * layers. Resources are grouped by tile and layer group, each group is read as one encoded tile,
 * and the files are taken out of the decoded layers, delivered as payloads and listed by id as
 * loaded or failed. The fixture replaces the tile read with a scripted reader and the catalog with
 * one that answers inline, so most results can be checked right after the call. Cancellation is
 * tested by holding the reader's callback, and prefetching goes through the catalog's
 * configuration and prefetch steps instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/FileLayer.pb.h"
#include "mapsdk/catalog/LoadAssetsManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackedTreeWriter.h"

namespace tesk::quellan::datastore {
namespace {
namespace load_assets_test {

namespace read = dataservice::read;
using Ids = std::vector<std::string>;
using test::LogCapture;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";

/// A map catalog that answers the configuration and prefetch steps of an
/// assets prefetch as the test scripts them, without a network.
class ScriptedCatalog : public UlvoCatalog {
 public:
  using UlvoCatalog::UlvoCatalog;

  // Notes the group and fetch option as "signs/<number>" and answers on the calling thread, so a
  // test sees the order of the requests without waiting.
  void GetLayerGroupConfiguration(const std::string& layer_group, client::FetchOptions fetch_option,
                                  client::CancellationContext /*context*/,
                                  Callback<ConfigurationDataResponse> callback) override {
    configuration_requests.push_back(layer_group + "/" + std::to_string(static_cast<int>(fetch_option)));
    if (configuration_error) {
      callback(ConfigurationDataResponse(*configuration_error, client::NetworkStatistics{}));
    } else {
      callback(ConfigurationDataResponse(ConfigurationData{}, client::NetworkStatistics{}));
    }
  }

  // Turns each scripted flag into one tile result. They all carry the first tile key, so the
  // request must hold at least one tile; an empty script gives an empty, but successful, list.
  void PrefetchTiles(const PrefetchRequest& request, client::CancellationContext /*context*/,
                     Callback<read::PrefetchTilesResponse> callback,
                     Callback<read::PrefetchStatus> /*status_callback*/) override {
    read::PrefetchTilesResult results;
    for (const bool ok : prefetch_results) {
      results.push_back(ok ? std::make_shared<read::PrefetchTileResult>(request.tile_keys.front(),
                                                                          client::ApiNoResult{})
                           : std::make_shared<read::PrefetchTileResult>(
                                 request.tile_keys.front(), client::ApiError(client::ErrorCode::kNotFound, "no")));
    }
    callback(std::move(results));
  }

  std::vector<std::string> configuration_requests;
  // When set, the configuration step fails and the prefetch should not count as loaded, whatever
  // the flags below say.
  std::optional<Error> configuration_error;
  // Starts with one success; a test that wants no results at all has to empty it.
  std::vector<bool> prefetch_results{true};
};

class LoadAssetsManagerTest : public ::testing::Test {
 protected:
  using Manager = LoadAssetsManager;

  LoadAssetsManagerTest() {
    namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
    proto::Configuration configuration;
    auto& signs = *(*configuration.mutable_layer_groups())["signs"].mutable_layers_extended();
    // The configuration knows a layer by name and numeric suffix, so "SignFile-14" and
    // "SignFile-12" are two entries of the same layer.
    signs["SignFile-14"].set_layer_bitset_index(1);
    signs["SignFile-12"].set_layer_bitset_index(2);
    signs["SignStyle-14"].set_layer_bitset_index(3);
    signs["SignStyle-12"].set_layer_bitset_index(4);
    // A dash inside the name itself: only the last part may be cut off to get "a-b".
    signs["a-b-14"].set_layer_bitset_index(5);
    (*(*configuration.mutable_layer_groups())["other"].mutable_layers_extended())["OtherFile-14"]
        .set_layer_bitset_index(6);
    // Goes through the serialized form, so the tests use a configuration built by the real
    // decoder.
    const std::string bytes = configuration.SerializeAsString();
    configuration_ = ::quellan::decoder::CatalogConfiguration::Create(std::vector<std::uint8_t>(bytes.begin(),
                                                                                               bytes.end()));
    Catalog::CatalogSettings settings;
    settings.version = 180;
    catalog_ = std::make_unique<ScriptedCatalog>(kCatalog, settings, client::TeskClientSettings(), false);

    // Keyed by the bare layer name, without the suffix, because that is how tile requests name
    // layers.
    layers_["SignFile"] = FileLayer({{"arrow.svg", "ARROW"}, {"stop.svg", "STOP"}});
    layers_["SignStyle"] = FileLayer({{"style.json", "{}"}});
    layers_["a-b"] = FileLayer({{"x", "AB"}});
    layers_["OtherFile"] = FileLayer({{"o", "OTHER"}});
  }

  // Builds the encoded bytes of one file layer from pairs of file name and content, in the packed
  // form the manager has to decode.
  static std::string FileLayer(const std::vector<std::pair<std::string, std::string>>& files) {
    com::varnok::platform::schema::quellan::v1::layers::FileLayer layer;
    for (const auto& [name, content] : files) {
      auto* file = layer.add_files();
      file->set_name(name);
      file->set_content(content);
    }
    return test::PackedTreeWriter().Write(layer);
  }

  static ResourceRequest Resource(const std::string& layer, const std::string& file, const std::string& id,
                                  const geo::TileKey& tile = geo::TileKey(1, 2, 14)) {
    return ResourceRequest{tile, layer, file, id};
  }

  /// The encoded-tile read: answers with the requested layers the test
  /// holds, or `error`; with `hold` set it keeps the callback.
  Manager::EncodedTileReader Reader() {
    // The reader captures the fixture, so what a test changes between two loads takes effect at
    // the next read.
    return [this](CatalogHandle, const TileRequest& request, client::CancellationContext,
                  std::function<void(Manager::EncodedTileResponse)> callback) {
      // Noted before the hold and error branches, so held and failing reads are counted too.
      requests_.push_back(request);
      if (hold_) {
        // Keeps the callback unanswered; the test decides when, or whether, it is called. Holding
        // takes precedence over a scripted error.
        held_.push_back(std::move(callback));
        return;
      }
      if (error_) {
        callback(*error_);
        return;
      }
      EncodedTileData data;
      for (const std::string& name : request.layers) {
        const auto found = layers_.find(name);
        // A layer the fixture lacks is left out of the answer without an error, which is how the
        // manager meets a missing layer.
        if (found == layers_.end()) {
          continue;
        }
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(found->second.begin(), found->second.end());
        // The layer below holds a raw pointer into these bytes, so the bundle must travel with the
        // data to keep them alive.
        data.bundles.push_back(bytes);
        LayerPayloadData layer;
        layer.data = bytes->data();
        layer.size = static_cast<std::int32_t>(bytes->size());
        layer.layer_name = name;
        data.layers.push_back(std::move(layer));
      }
      callback(std::move(data));
    };
  }

  /// Runs LoadAssets; the answer, if any, lands in `answer_`.
  std::shared_ptr<Manager::Collector> Load(const AssetsRequest& request) {
    // Clears just the answer. Requests and payloads pile up over several loads, so tests that
    // count them for one load clear them first.
    answer_.reset();
    return Manager::LoadAssets(
        7, NonOwningPtr<UlvoCatalog>(catalog_.get()), configuration_, request, Reader(), &cache_,
        [this](const ResourcePayloadData& payload) {
          // Guards the list in case payloads are delivered from more than one thread.
          std::lock_guard<std::mutex> lock(mutex_);
          // Copies the bytes during the callback, as the payload gives no more than a pointer and
          // a size.
          payloads_.emplace_back(payload.resource_id,
                                 std::string(reinterpret_cast<const char*>(payload.data), payload.size));
        },
        [this](Manager::AssetsResponse response) {
          // A fatal check inside the lambda returns from it, so a second answer fails the test and
          // leaves the first in place.
          ASSERT_FALSE(answer_) << "answered twice";
          answer_ = std::move(response);
        });
  }

  // Caching is off unless asked for, so repeated loads in most tests go to the reader again.
  static AssetsRequest Request(std::vector<ResourceRequest> resources, bool cache = false) {
    AssetsRequest request;
    request.resources = std::move(resources);
    request.cache_loaded_assets = cache;
    return request;
  }

  std::shared_ptr<::quellan::decoder::CatalogConfiguration> configuration_;
  std::unique_ptr<ScriptedCatalog> catalog_;
  AssetsCache cache_{1 << 20};
  std::map<std::string, std::string> layers_;
  std::vector<TileRequest> requests_;
  bool hold_ = false;
  std::vector<std::function<void(Manager::EncodedTileResponse)>> held_;
  std::optional<Error> error_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> payloads_;
  std::optional<Manager::AssetsResponse> answer_;
};

TEST_F(LoadAssetsManagerTest, ResourcesAreGroupedByTileAndLayerGroup) {
  const geo::TileKey other_tile(3, 3, 14);
  Ids invalid;
  const auto entries = Manager::CategorizeResourceIds(
      configuration_,
      {Resource("SignFile-14", "arrow.svg", "r1"), Resource("Unknown-14", "f", "no-group"),
       Resource("OtherFile-14", "o", "r2"), Resource("SignFile", "x", "", other_tile),
       Resource("SignStyle-12", "style.json", "r3", other_tile), Resource("SignFile-12", "stop.svg", "r4")},
      invalid);
  // The empty id comes first although "no-group" was requested before it, so this list does not
  // follow the request order.
  EXPECT_EQ(invalid, (Ids{"", "no-group"}));
  // The entries are signs and other on the default tile, then signs on the second tile. The same
  // group on two tiles gives two entries.
  ASSERT_EQ(entries->size(), 3U);
  EXPECT_EQ((*entries)[0].layer_group, "signs");
  // "r4" came last in the request and has another suffix, yet it joins "r1", since tile and group
  // are the same.
  EXPECT_EQ((*entries)[0].resources.size(), 2U);
  EXPECT_EQ((*entries)[1].layer_group, "other");
  EXPECT_EQ((*entries)[2].tile_key, other_tile);

  Ids no_configuration;
  // Without a configuration no group can be found, so the ids are all reported as invalid and the
  // result is empty rather than null.
  EXPECT_TRUE(Manager::CategorizeResourceIds(nullptr, {Resource("SignFile-14", "arrow.svg", "r1")}, no_configuration)
                  ->empty());
  EXPECT_EQ(no_configuration, Ids{"r1"});

  // Cuts at the last dash, and leaves a name without a suffix alone.
  EXPECT_EQ(Manager::LayerName("a-b-14"), "a-b");
  EXPECT_EQ(Manager::LayerName("SignFile"), "SignFile");
}

TEST_F(LoadAssetsManagerTest, AssetsLoadFromBundlesAndThenFromTheCache) {
  const AssetsRequest request = Request({Resource("SignFile-14", "arrow.svg", "arrow"),
                                         Resource("SignFile-12", "stop.svg", "stop"), Resource("a-b-14", "x", "ab"),
                                         Resource("OtherFile-14", "o", "other"), Resource("", "", "")},
                                        true);
  EXPECT_TRUE(Load(request));
  ASSERT_TRUE(answer_ && answer_->IsSuccessful());
  EXPECT_EQ(answer_->GetResult().loaded_resource_ids, (Ids{"arrow", "stop", "ab", "other"}));
  // The resource without an id fails by itself; the load as a whole still succeeds.
  EXPECT_EQ(answer_->GetResult().failed_resource_ids, Ids{""});
  // One read per tile and layer group, each layer once.
  ASSERT_EQ(requests_.size(), 2U);
  // "SignFile-14" and "SignFile-12" both come down to SignFile, which is asked for once. Order
  // follows the first use.
  EXPECT_EQ(requests_[0].layers, (Ids{"SignFile", "a-b"}));
  EXPECT_EQ(requests_[0].layer_group, "signs");
  EXPECT_EQ(requests_[1].layer_group, "other");
  EXPECT_EQ(payloads_.size(), 4U);
  EXPECT_EQ(payloads_[0], std::make_pair(std::string("arrow"), std::string("ARROW")));

  requests_.clear();
  payloads_.clear();
  EXPECT_TRUE(Load(request));
  // Served from the cache, answered inside the call.
  ASSERT_TRUE(answer_);
  // Loaded files are found under their resources in the cache shared by both loads, so the reader
  // is not called at all.
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(answer_->GetResult().loaded_resource_ids, (Ids{"arrow", "stop", "ab", "other"}));
  EXPECT_EQ(payloads_[1], std::make_pair(std::string("stop"), std::string("STOP")));
}

TEST_F(LoadAssetsManagerTest, WithoutCachingEveryLoadReadsTheBundle) {
  const AssetsRequest request = Request({Resource("SignFile-14", "arrow.svg", "arrow")});
  Load(request);
  Load(request);
  EXPECT_EQ(requests_.size(), 2U);
  AssetsRequest cache_only = request;
  // The caller's fetch option has to be passed on to the tile request, or a cache-only load could
  // go to the network.
  cache_only.fetch_option = client::CacheOnly;
  Load(cache_only);
  EXPECT_EQ(requests_.back().fetch_option, client::CacheOnly);
}

TEST_F(LoadAssetsManagerTest, FailuresMoveOnlyTheirIds) {
  // Twelve 0xFF bytes that do not decode. SignFile and a-b come from the same read and must not
  // suffer from it.
  layers_["SignStyle"] = std::string(12, '\xFF');
  LogCapture log;
  Load(Request({Resource("SignFile-14", "arrow.svg", "arrow"), Resource("SignFile-14", "missing.svg", "missing"),
                Resource("SignStyle-14", "style.json", "broken"), Resource("a-b-14", "x", "ab")}));
  ASSERT_TRUE(answer_);
  EXPECT_EQ(answer_->GetResult().loaded_resource_ids, (Ids{"arrow", "ab"}));
  // One file is missing from a good layer and one layer is broken; both end as failed ids, told
  // apart by their log lines.
  EXPECT_EQ(answer_->GetResult().failed_resource_ids, (Ids{"missing", "broken"}));
  EXPECT_TRUE(log.Contains("[WARN] LoadAssetsManager - Failed to get the file: missing.svg"));
  EXPECT_TRUE(log.Contains("[WARN] LoadAssetsManager - Failed to decode layer: SignStyle-14"));

  // A layer absent from the tile is an ordinary case: its ids fail, but the log line is at debug
  // level, not a warning.
  layers_.erase("a-b");
  Load(Request({Resource("a-b-14", "x", "absent"), Resource("SignFile-14", "arrow.svg", "arrow")}));
  EXPECT_EQ(answer_->GetResult().loaded_resource_ids, Ids{"arrow"});
  EXPECT_EQ(answer_->GetResult().failed_resource_ids, Ids{"absent"});
  EXPECT_TRUE(log.Contains("[DEBUG] LoadAssetsManager - The a-b-14 layer is not present."));

  // Now the reads themselves fail, so the ids of both groups are lost. With caching off, "arrow"
  // cannot come from an earlier load.
  error_ = Error::kIncompleteData;
  Load(Request({Resource("SignFile-14", "arrow.svg", "arrow"), Resource("OtherFile-14", "o", "other")}));
  EXPECT_TRUE(answer_->GetResult().loaded_resource_ids.empty());
  // A failed read shows up as failed ids in the result, not as an error in place of it.
  EXPECT_EQ(answer_->GetResult().failed_resource_ids, (Ids{"arrow", "other"}));
  EXPECT_TRUE(log.Contains("[ERROR] LoadAssetsManager - Failed to load encoded layers. Error: kIncompleteData"));
}

TEST_F(LoadAssetsManagerTest, RequestsWithNothingToReadAreAnsweredAtOnce) {
  // With no usable id there is nothing to read, so no collector is returned, but the answer still
  // arrives within the call.
  EXPECT_FALSE(Load(Request({Resource("SignFile-14", "a", ""), Resource("SignFile-14", "b", "")})));
  ASSERT_TRUE(answer_ && answer_->IsSuccessful());
  EXPECT_TRUE(answer_->GetResult().loaded_resource_ids.empty());
  // Duplicates are kept: two resources give two failed ids.
  EXPECT_EQ(answer_->GetResult().failed_resource_ids, (Ids{"", ""}));
  EXPECT_TRUE(requests_.empty());
}

TEST_F(LoadAssetsManagerTest, ACancelledCallAnswersItsCancellation) {
  hold_ = true;
  // The resource without an id has failed already, yet the answer must wait for the held read.
  const auto collector = Load(Request({Resource("SignFile-14", "arrow.svg", "arrow"), Resource("", "", "")}));
  ASSERT_TRUE(collector);
  EXPECT_FALSE(answer_);
  // Answers within the call, without waiting for the reader.
  collector->Cancel();
  ASSERT_TRUE(answer_);
  EXPECT_FALSE(answer_->IsSuccessful());
  // Cancelling gives an error for the whole call; the partial lists are not handed out.
  EXPECT_EQ(answer_->GetError(), Error::kRequestCancelled);
  // The late answer changes nothing.
  ASSERT_EQ(held_.size(), 1U);
  // Lets the held read finish after the cancellation. A second answer would trip the check in
  // Load.
  held_.front()(EncodedTileData{});
  EXPECT_EQ(answer_->GetError(), Error::kRequestCancelled);
}

// An entry here is one tile with one layer group, and the first result of its prefetch decides for
// all its ids.
TEST_F(LoadAssetsManagerTest, PrefetchCountsAnEntryByItsFirstResult) {
  struct Case {
    std::vector<bool> results;
    std::optional<Error> configuration_error;
    Ids loaded;
    Ids failed;
  };
  // With {true, false} the first flag is a success, so both groups count as loaded; {false, true}
  // fails them despite the later success. No result at all is a failure, as is an error from the
  // configuration step, even with a successful prefetch scripted.
  const Case cases[] = {
      {{true, false}, std::nullopt, {"arrow", "other"}, {}},
      {{false, true}, std::nullopt, {}, {"arrow", "other"}},
      {{}, std::nullopt, {}, {"arrow", "other"}},
      {{true}, Error::kNotFound, {}, {"arrow", "other"}},
  };
  for (const Case& c : cases) {
    // The catalog is shared by the cases, so its script is set anew and its request log emptied
    // for each.
    catalog_->prefetch_results = c.results;
    catalog_->configuration_error = c.configuration_error;
    catalog_->configuration_requests.clear();
    AssetsRequest request = Request({Resource("SignFile-14", "arrow.svg", "arrow"), Resource("OtherFile-14", "o",
                                                                                              "other")});
    request.fetch_option = client::CacheOnly;
    std::optional<Manager::AssetsResponse> answer;
    EXPECT_TRUE(Manager::PrefetchAssets(NonOwningPtr<UlvoCatalog>(catalog_.get()), configuration_, request,
                                        [&answer](Manager::AssetsResponse response) { answer = response; }));
    ASSERT_TRUE(answer && answer->IsSuccessful());
    EXPECT_EQ(answer->GetResult().loaded_resource_ids, c.loaded);
    EXPECT_EQ(answer->GetResult().failed_resource_ids, c.failed);
    // Each group's configuration is asked for once, in request order and with the caller's fetch
    // option. The second group is still tried after the first has failed.
    EXPECT_EQ(catalog_->configuration_requests,
              (Ids{"signs/" + std::to_string(static_cast<int>(client::CacheOnly)),
                   "other/" + std::to_string(static_cast<int>(client::CacheOnly))}));
  }
}

}  // namespace load_assets_test
}  // namespace
}  // namespace tesk::quellan::datastore
