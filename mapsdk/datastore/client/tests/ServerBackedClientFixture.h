#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "tests/support/FixtureCatalog.h"

namespace tesk::quellan::datastore::catalog_manager_test {

/// A real server over the fixture catalog (versions 179 and 180, added in
/// that order) on the loopback data service, with clients over it. The
/// catalog has one layer group, "roads", with layers "A" (bitset 0, no
/// payload in the bundle) and "B" (bitset 1, payload `layer_b`: "encoded-b"
/// unless a test gives its own) at level 10; the bundle of `root_` is
/// published with its index and the quad trees that loads and prefetches
/// read.
class ServerBackedClientFixture : public DataStoreServerFixture {
 protected:
  static constexpr char kGroup[] = "roads";

  explicit ServerBackedClientFixture(const std::string& layer_b = "encoded-b") {
    test::FixtureCatalog fixture(service_);
    fixture.PublishConfiguration({{kGroup, {{"A-10", 0, "ulvo.A"}, {"B-10", 1, "ulvo.B"}}}});
    fixture.PublishIndex(kGroup, {root_.ToQuadKey64()});
    fixture.PublishBundle(kGroup, root_, test::FixtureCatalog::RootBundle({{1, layer_b}}));
    // Prefetches look the bundle up in the quad tree four levels above it.
    service_.SetQuadTree(kGroup, root_.ChangedLevelTo(root_.Level() - 4).ToTileId(), 4,
                         R"({"subQuads":[{"subQuadKey":")" + std::to_string(root_.GetSubQuadKey64(4)) +
                             R"(","version":7,"dataHandle":"b)" + std::string(kGroup) + root_.ToTileId() +
                             R"("}],"parentQuads":[]})");
    server_ = MakeInitializedServer();
    // An older version first, so that server handles and client handles
    // differ.
    EXPECT_TRUE(server_->AddCatalog(kCatalog, Loader(179, false)).IsSuccessful());
    const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    server_handle_ = added.GetResult();
  }

  /// A client of the given capacity with the fixture catalog as handle 0.
  std::unique_ptr<DataStoreClient> MakeClient(std::uint64_t capacity = 64) {
    auto client = std::make_unique<DataStoreClient>(server_, DataStoreClientSettings{capacity});
    ClientCatalogSettings settings;
    settings.version = 180;
    const auto added = client->AddCatalog(kCatalog, std::move(settings));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    EXPECT_EQ(added.GetResult(), 0u);
    return client;
  }

  /// The path of the root bundle's bytes on the data service.
  std::string BundlePath() const {
    return "/blob/v1/layers/" + std::string(kGroup) + "/data/" + BundleHandle();
  }
  /// The data handle of the root bundle.
  std::string BundleHandle() const { return "b" + std::string(kGroup) + root_.ToTileId(); }

  const geo::TileKey root_{300, 400, 10};
  std::shared_ptr<DataStoreServer> server_;
  CatalogHandle server_handle_ = 0;
};

}  // namespace tesk::quellan::datastore::catalog_manager_test
