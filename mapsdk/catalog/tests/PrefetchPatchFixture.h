#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/experimental/patch/BundlePatchIndex.pb.h"
#include "mapsdk/catalog/tests/UlvoCatalogFixture.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/utils/Crc32c.h"
#include "tests/support/BundlePatchSample.h"

namespace tesk::quellan::datastore::catalog_test {

/// A map catalog whose patching state a test sets by hand.
class PatchableUlvoCatalog : public TestUlvoCatalog {
 public:
  using TestUlvoCatalog::TestUlvoCatalog;
  using UlvoCatalog::SetBinaryPatchFetcher;
};

/// Map catalogs at version 180 with the patch catalog "<vkn>-patch" on a
/// second loopback service (patch catalog version 4, difference 10: patch
/// index partition "lg-10" of layer "patch-index", patches in layer
/// "patch-layer"), and an offline source catalog at 170 over the same cache.
/// Bundles of layer group "lg" are served by the map catalog's service.
class PrefetchPatchFixture : public UlvoCatalogFixture {
 protected:
  static constexpr std::int64_t kVersion = 180;
  static constexpr std::int64_t kSourceVersion = 170;
  static constexpr std::uint32_t kDifference = 10;
  static constexpr char kGroup[] = "lg";

  PrefetchPatchFixture() {
    patch_settings_ = patch_service_.Settings(network_);
    patch_settings_.cache = generalized_;
    patch_settings_.retry_settings.max_attempts = 0;
    patch_settings_.task_scheduler = settings_.task_scheduler;
  }

  // The catalogs go before the patch catalog's service.
  ~PrefetchPatchFixture() override {
    hold_->Open();
    catalogs_.clear();
  }

  std::shared_ptr<PatchableUlvoCatalog> MakeCatalog(bool online = true) {
    Catalog::CatalogSettings settings;
    settings.version = kVersion;
    settings.patch_catalog = kPatchCatalog;
    auto catalog = std::make_shared<PatchableUlvoCatalog>(kCatalog, settings, settings_, online);
    catalogs_.push_back(catalog);
    return catalog;
  }

  /// Layer group "lg" with the layers of the bundle patch sample.
  static std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration> SampleGroup() {
    auto message = std::make_shared<::com::varnok::platform::schema::quellan::v1::configuration::Configuration>();
    auto& group = (*message->mutable_layer_groups())[kGroup];
    for (const auto& [key, index] : test::BundlePatchSample::LayerKeys()) {
      auto& layer = (*group.mutable_layers_extended())[key];
      layer.set_layer_bitset_index(index);
      layer.set_fully_qualified_message_name(key);
    }
    return ::quellan::decoder::LayerGroupConfiguration::Create(kGroup, message);
  }

  /// The target of the bundle patch sample at this difference, and its crc.
  static test::BundlePatchSample::Bytes SampleTarget() {
    return test::BundlePatchSample::Target(test::BundlePatchSample::TargetLayer0(kDifference));
  }
  static std::string Crc(const test::BundlePatchSample::Bytes& bytes) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", utils::Crc32c(bytes.data(), bytes.size()));
    return text;
  }
  static std::string AsText(const test::BundlePatchSample::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

  /// Patching as a finished set-up leaves it: source catalog, fetcher,
  /// state kReady and, with `with_patcher`, a bundle patcher for "lg" over
  /// the sample's layers.
  void MakeReady(PatchableUlvoCatalog& catalog, bool with_patcher = true) {
    Catalog::CatalogSettings source_settings;
    source_settings.version = kSourceVersion;
    source_settings.patch_catalog = kPatchCatalog;
    catalog.SetSourceCatalog(std::make_shared<UlvoCatalog>(kCatalog, source_settings, settings_, false),
                             kDifference);
    catalog.SetBinaryPatchFetcher(std::make_shared<BinaryPatchFetcher>(patch_settings_, kPatchCatalog, 4, kDifference));
    if (with_patcher) {
      const auto configuration = SampleGroup();
      EXPECT_TRUE(catalog.StoreBundlePatcher(kGroup, configuration, configuration));
    }
    catalog.SetPatchingState(UlvoCatalog::PatchingState::kReady);
  }

  /// The patch index of "lg": each bundle with its required sources (an
  /// empty list: the bundle's own root).
  void PublishPatchIndex(const std::vector<std::pair<geo::TileKey, std::vector<geo::TileKey>>>& bundles) {
    ::com::varnok::platform::schema::quellan::v1::experimental::patch::BundlePatchIndex index;
    std::uint64_t previous = 0;
    for (const auto& [root, sources] : bundles) {
      index.add_bundle_roots(root.ToQuadKey64() - previous);
      previous = root.ToQuadKey64();
      index.add_required_source_bundle_roots_counts(sources.empty() ? 1 : static_cast<std::uint32_t>(sources.size()));
      if (sources.empty()) {
        index.add_required_source_bundle_roots(0);
      }
      for (const auto& source : sources) {
        index.add_required_source_bundle_roots(source.ToQuadKey64());
      }
      index.add_patch_compressed_kbytes(1);
    }
    index.set_patch_layer_id("patch-layer");
    const std::string bytes = index.SerializeAsString();
    test::LoopbackDataService::Partition partition;
    partition.id = std::string(kGroup) + "-" + std::to_string(kDifference);
    partition.data_handle = "hidx";
    partition.data_size = static_cast<std::int64_t>(bytes.size());
    patch_service_.AddPartition("patch-index", partition);
    patch_service_.SetBlob("patch-index", "hidx", bytes);
  }

  /// A partition of "lg" with its blob, as the data service lists it.
  test::LoopbackDataService::Partition PublishBundle(const geo::TileKey& root, const std::string& handle,
                                                     const std::string& bytes) {
    test::LoopbackDataService::Partition partition;
    partition.id = root.ToTileId();
    partition.data_handle = handle;
    partition.data_size = static_cast<std::int64_t>(bytes.size());
    service_.AddPartition(kGroup, partition);
    service_.SetBlob(kGroup, handle, bytes);
    return partition;
  }

  /// Puts a bundle of the source version into the cache as the data
  /// service reader keeps it: its partition metadata at version 170 and its
  /// bytes under its data handle, so it is found by partition id only.
  void CacheSourceBundleById(const geo::TileKey& root, const std::string& handle, const std::string& bytes) {
    dataservice::read::model::Partition partition;
    partition.SetPartition(root.ToTileId());
    partition.SetDataHandle(handle);
    partition.SetDataSize(static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(generalized_->Put(cache::KeyGenerator::CreatePartitionKey(kCatalog, kGroup, root.ToTileId(),
                                                                         kSourceVersion),
                                  PartitionRecord(std::move(partition)).ToJson(),
                                  cache::KeyValueCache::kDefaultExpiry));
    EXPECT_TRUE(generalized_->Put(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, handle),
                                  std::make_shared<std::vector<std::uint8_t>>(bytes.begin(), bytes.end()),
                                  cache::KeyValueCache::kDefaultExpiry));
  }

  static std::uint64_t ReceivedItems() { return NetworkStatisticsRecorder::Instance().GetTotals().received_items; }

  test::LoopbackDataService patch_service_{kPatchCatalog};
  client::TeskClientSettings patch_settings_;
};

}  // namespace tesk::quellan::datastore::catalog_test
