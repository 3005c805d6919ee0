#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/catalog/tests/CatalogPublishing.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/PatchInfo.pb.h"
#include "mapsdk/catalog/tests/UlvoCatalogFixture.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "platform/core/utils/Crc32c.h"
#include "tests/support/BundlePatchSample.h"
#include "tests/support/LoopbackLookupService.h"

namespace tesk::quellan::datastore::catalog_test {

/// A map catalog "<vkn>" at version 180 whose patch catalog "<vkn>-patch"
/// lives on a second loopback service, listed in the first one's lookup.
/// The patch catalog's compatible versions 7 and 8 both depend on (<vkn>,
/// 180); its patch info supports the differences 1 to 3 and 4 to 10; its
/// patch index "lg-10" lists the sample bundle with itself as the source,
/// and its "patch-layer" holds the sample patch.
///
/// The map catalog's group "lg" has the sample's layers; its index lists
/// the sample bundle root. PrepareSource() caches version 170 (the
/// configuration and the source bundle) and then publishes the target
/// bundle "tgt" with the target's size and crc.
class UlvoCatalogPatchingFixture : public UlvoCatalogFixture {
 protected:
  using Sample = test::BundlePatchSample;
  using State = UlvoCatalog::PatchingState;
  using PatchIndexMessage = ::com::varnok::platform::schema::quellan::v1::experimental::patch::BundlePatchIndex;
  using PatchInfoMessage = ::com::varnok::platform::schema::quellan::v1::experimental::patch::PatchInfo;

  static constexpr std::int64_t kTargetVersion = 180;
  static constexpr std::int64_t kSourceVersion = 170;
  static constexpr char kGroup[] = "lg";
  static constexpr char kPatchBlobPath[] = "/blob/v1/layers/patch-layer/data/p";
  static constexpr char kTargetBlobPath[] = "/blob/v1/layers/lg/data/tgt";

  UlvoCatalogPatchingFixture() {
    using Lookup = test::LoopbackLookupService;
    service_.Lookup().SetResourceAnswer(
        kPatchCatalog, Lookup::ListAnswer({{"metadata", "v1", patch_service_.ServiceUrl("metadata"), {}},
                                           {"query", "v1", patch_service_.ServiceUrl("query"), {}},
                                           {"blob", "v1", patch_service_.ServiceUrl("blob"), {}}}));
    SetCompatibles({{7, kCatalog}, {8, kCatalog}});
    AddPatchPartition("patch-info", "info", "pinfo");
    AddPatchPartition("patch-index", "lg-10", "pidx");
    SetPatchInfo("1", {{1, 3}, {4, 10}});
    SetPatchIndex(PatchIndexBytes(Sample::Root().ToQuadKey64()));
    patch_service_.SetQuadTree("patch-layer", geo::TileKey(0, 0, 0).ToTileId(), 4,
                               SubQuads(Sample::Root().GetSubQuadKey64(3), "p", std::nullopt));
    patch_service_.SetBlob("patch-layer", "p", Sample::Patch().SerializeAsString());
    PublishPatchConfiguration();
    PublishIndex(kGroup, {Sample::Root().ToQuadKey64()});
  }

  /// Compatible versions in answer order, each depending on (vkn, 180).
  void SetCompatibles(const std::vector<std::pair<std::int64_t, std::string>>& versions) {
    std::string body = R"({"versions":[)";
    for (std::size_t i = 0; i < versions.size(); ++i) {
      body += (i == 0 ? "" : ",") + std::string(R"({"version":)") + std::to_string(versions[i].first) +
              R"(,"sharedDependencies":[{"vkn":")" + versions[i].second + R"(","version":180}]})";
    }
    patch_service_.SetCompatiblesBody(body + "]}");
  }

  void SetPatchInfo(const std::string& format, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges) {
    PatchInfoMessage info;
    info.set_patch_format_version(format);
    for (const auto& [minimum, maximum] : ranges) {
      auto* range = info.add_version_offset_ranges();
      range->set_minimum(minimum);
      range->set_maximum(maximum);
    }
    patch_service_.SetBlob("patch-info", "pinfo", info.SerializeAsString());
  }

  /// An index listing `root` whose only source bundle is itself.
  static std::string PatchIndexBytes(std::uint64_t root) {
    PatchIndexMessage index;
    index.add_bundle_roots(root);
    index.add_required_source_bundle_roots_counts(1);
    index.add_required_source_bundle_roots(0);
    index.add_patch_compressed_kbytes(1);
    index.set_patch_layer_id("patch-layer");
    return index.SerializeAsString();
  }

  void SetPatchIndex(const std::string& bytes) { patch_service_.SetBlob("patch-index", "pidx", bytes); }

  void AddPatchPartition(const std::string& layer, const std::string& partition, const std::string& handle) {
    test::LoopbackDataService::Partition entry;
    entry.id = partition;
    entry.data_handle = handle;
    patch_service_.AddPartition(layer, entry);
  }

  /// Group "lg" with the sample's layer keys and bitset indexes.
  void PublishPatchConfiguration() {
    namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
    proto::Configuration configuration;
    auto& group = (*configuration.mutable_layer_groups())[kGroup];
    for (const auto& [key, index] : Sample::LayerKeys()) {
      auto& layer = (*group.mutable_layers_extended())[key];
      layer.set_layer_bitset_index(index);
      layer.set_fully_qualified_message_name(key);
    }
    catalog_test::PublishConfiguration(service_, configuration);
  }

  static std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
  }

  static std::string SubQuads(std::uint64_t sub_key, const std::string& handle, std::optional<std::string> crc,
                              std::int64_t size = 0) {
    std::string entry = R"({"subQuadKey":")" + std::to_string(sub_key) + R"(","version":1,"dataHandle":")" + handle +
                        "\"";
    if (size > 0) {
      entry += R"(,"dataSize":)" + std::to_string(size);
    }
    if (crc) {
      entry += R"(,"crc":")" + *crc + "\"";
    }
    return R"({"subQuads":[)" + entry + R"(}],"parentQuads":[]})";
  }

  /// The bundle "handle" with `bytes`, for the root tile's quad tree and for
  /// the sample tile's.
  void PublishBundle(const std::string& handle, const std::string& bytes, std::optional<std::string> crc) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    const geo::TileKey root = Sample::Root();
    service_.SetQuadTree(kGroup, geo::TileKey(0, 0, 0).ToTileId(), 4,
                         SubQuads(root.GetSubQuadKey64(root.Level()), handle, crc, size));
    const geo::TileKey tile_root = Sample::Tile().ChangedLevelBy(-4);
    service_.SetQuadTree(kGroup, tile_root.ToTileId(), 4,
                         SubQuads(root.GetSubQuadKey64(root.Level() - tile_root.Level()), handle, crc, size));
    service_.SetBlob(kGroup, handle, bytes);
  }

  static std::string TargetBytes() {
    const auto bytes = Sample::Target(Sample::TargetLayer0(kTargetVersion - kSourceVersion));
    return std::string(bytes.begin(), bytes.end());
  }

  /// What the service publishes as the target when it is not what the
  /// patch builds: one byte differs, the size is the same.
  static std::string OtherTargetBytes() {
    std::string bytes = TargetBytes();
    bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
    return bytes;
  }

  static std::string CrcOf(const std::string& bytes) { return Hex32(utils::Crc32c(bytes.data(), bytes.size())); }

  static std::string TargetCrc() {
    const std::string bytes = TargetBytes();
    return Hex32(utils::Crc32c(bytes.data(), bytes.size()));
  }

  /// Caches version `source` (configuration and source bundle), then
  /// publishes the target bundle with `crc`.
  void PrepareSource(std::int64_t source = kSourceVersion, std::optional<std::string> crc = TargetCrc()) {
    const auto source_bytes = Sample::Source();
    PublishBundle("src", std::string(source_bytes.begin(), source_bytes.end()), std::nullopt);
    auto older = MakeUlvo(source);
    const auto configuration = Await<UlvoCatalog::ConfigurationDataResponse>([&](auto callback) {
      older->GetLayerGroupConfiguration(kGroup, client::OnlineIfNotFound, {}, std::move(callback));
    });
    EXPECT_TRUE(configuration.IsSuccessful());
    // Both quad trees: the tile's and the bundle root's.
    for (const geo::TileKey& tile : {Sample::Tile(), Sample::Root()}) {
      const auto bundle = Await<dataservice::read::AggregatedDataResponse>([&](auto callback) {
        older->GetAggregatedData(kGroup, tile, client::OnlineIfNotFound, {}, std::move(callback));
      });
      EXPECT_TRUE(bundle.IsSuccessful()) << bundle.GetError().GetMessage();
    }
    PublishBundle("tgt", TargetBytes(), std::move(crc));
  }

  std::shared_ptr<TestUlvoCatalog> MakePatchable(std::int64_t version = kTargetVersion, bool online = true) {
    return MakeUlvo(version, online, std::string(kPatchCatalog));
  }

  static UlvoCatalog::PatchReadyResponse Initialize(UlvoCatalog& catalog, std::int64_t source = kSourceVersion,
                                                    bool store_in_cache = true) {
    return Await<UlvoCatalog::PatchReadyResponse>([&](auto callback) {
      catalog.InitializePatching(source, {}, std::move(callback), store_in_cache);
    });
  }

  /// A catalog in kReady with its patcher, its bundle index and its patch
  /// index in place, so that the first tile load can patch.
  std::shared_ptr<TestUlvoCatalog> MakeReady() {
    auto catalog = MakePatchable();
    const auto ready = Initialize(*catalog);
    EXPECT_TRUE(ready.IsSuccessful() && ready.GetResult());
    EXPECT_TRUE(Await<UlvoCatalog::NoResultErrorResponse>([&](auto callback) {
                  catalog->PrewarmPatching(kGroup, {}, std::move(callback));
                }).IsSuccessful());
    EXPECT_TRUE(Await<UlvoCatalog::IndexesResponse>([&](auto callback) {
                  catalog->GetIndexes({kGroup}, client::OnlineIfNotFound, {}, std::move(callback));
                }).IsSuccessful());
    EXPECT_TRUE(Await<UlvoCatalog::PatchIndexesResponse>([&](auto callback) {
                  catalog->GetPatchIndexes({kGroup}, {}, std::move(callback));
                }).IsSuccessful());
    return catalog;
  }

  static dataservice::read::AggregatedDataResponse Load(UlvoCatalog& catalog,
                                                        client::FetchOptions option = client::OnlineIfNotFound) {
    return Await<dataservice::read::AggregatedDataResponse>([&](auto callback) {
      catalog.GetAggregatedData(kGroup, Sample::Tile(), option, {}, std::move(callback));
    });
  }

  static std::string Text(const dataservice::read::model::Data& data) {
    return data ? std::string(data->begin(), data->end()) : std::string();
  }

  static std::size_t Count(const std::vector<test::RecordedRequest>& requests, const std::string& part) {
    std::size_t count = 0;
    for (const auto& request : requests) {
      count += request.target.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  static TrafficStatistics Totals() { return NetworkStatisticsRecorder::Instance().GetTotals(); }

  static void ExpectNotReady(const client::ApiError& error) {
    EXPECT_EQ(error.GetErrorCode(), client::ErrorCode::kPreconditionFailed);
    EXPECT_EQ(error.GetHttpStatus(), -9);
    EXPECT_EQ(error.GetMessage(), "Not ready to patch");
    EXPECT_FALSE(error.ShouldRetry());
  }

  test::LoopbackDataService patch_service_{kPatchCatalog};
};

}  // namespace tesk::quellan::datastore::catalog_test
