/*
 * Checks how a catalog counts protected tiles and passes that protection on to the cache. The
 * fixture seeds two layers with an index and blobs, tests protect and release tiles through the
 * catalog, and a helper asks the cache directly about a blob's key. Counts belong to a tile across
 * all layers, while protection reaches just the layers that have a client, so several tests create
 * clients first. Further cases cover partitions, deletion from the cache and a token provider set
 * late.
 */
#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>

#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {

namespace read = dataservice::read;

// Layers A and B each hold a cached index at version 7 rooted at kRoot with
// tiles t and u and their blobs.
class CatalogProtectionTest : public CatalogFixture {
 protected:
  static constexpr geo::TileKey kRoot{2, 2, 2};
  // Both tiles lie under the root four levels up: 40 / 16 and 41 / 16 both give 2 in whole
  // numbers, which matches the root's 2, 2 at level 2.
  static constexpr geo::TileKey kT{40, 40, 6};
  static constexpr geo::TileKey kU{41, 40, 6};

  CatalogProtectionTest() {
    for (const char* layer : {"A", "B"}) {
      std::string json = R"({"subQuads":[)";
      for (const auto& [tile, handle] : {std::pair{kT, "ht"}, std::pair{kU, "hu"}}) {
        // Keys in the index are relative to the root, here over 6 - 2 = 4 levels. The comma is
        // left out before the first tile to keep the JSON valid.
        json += std::string(tile == kT ? "" : ",") + R"({"subQuadKey":")" +
                std::to_string(tile.GetSubQuadKey64(tile.Level() - kRoot.Level())) + R"(","dataHandle":")" + handle +
                R"("})";
        const auto bytes = std::make_shared<std::vector<std::uint8_t>>(3, 1);
        // Fatal assertions cannot be used in a constructor, so failed seeding is recorded and the
        // tests still run.
        EXPECT_TRUE(read::repository::DataCacheRepository(vkn_, cache_).Put(bytes, layer, handle).IsSuccessful());
      }
      json += R"(],"parentQuads":[]})";
      std::istringstream stream(json);
      const read::QuadTreeIndex index(kRoot, 4, stream);
      EXPECT_TRUE(read::repository::PartitionsCacheRepository(vkn_, layer, cache_).Put(kRoot, 4, index, 7).IsSuccessful());
    }
  }

  bool Protected(const std::string& layer, const std::string& handle) const {
    return cache_->IsProtected(cache::KeyGenerator::CreateDataHandleKey(kCatalog, layer, handle));
  }

  client::VKN vkn_{kCatalog};
};

TEST_F(CatalogProtectionTest, CountedTilesAreReleasedByTheLastRelease) {
  auto catalog = MakeCatalog();
  catalog->GetLayerClient("A");
  catalog->GetLayerClient("B");
  // Naming a tile twice in one call counts it twice, so it takes two releases to free it: 2, then
  // 1, then 0.
  catalog->ProtectTiles({kT, kT});
  EXPECT_TRUE(Protected("A", "ht"));
  EXPECT_TRUE(Protected("B", "ht"));
  catalog->ReleaseTiles({kT});
  EXPECT_TRUE(Protected("A", "ht"));
  EXPECT_TRUE(Protected("B", "ht"));
  catalog->ReleaseTiles({kT});
  EXPECT_FALSE(Protected("A", "ht"));
  EXPECT_FALSE(Protected("B", "ht"));

  // Never counted: nothing to release.
  cache_->Protect({cache::KeyGenerator::CreateDataHandleKey(kCatalog, "A", "hu")});
  catalog->ReleaseTiles({kU});
  EXPECT_TRUE(Protected("A", "hu"));
}

TEST_F(CatalogProtectionTest, LayerProtectionFollowsTheCountsUnlessForced) {
  auto catalog = MakeCatalog();
  catalog->GetLayerClient("A");
  catalog->ProtectTiles({kT});
  EXPECT_FALSE(Protected("B", "ht")) << "no client for B yet";
  // Unforced, the layer takes over just the tiles that are already counted: kT has a count of 1
  // and is protected, kU has none and is skipped.
  catalog->ProtectLayerTiles("B", {kT, kU}, false);
  EXPECT_TRUE(Protected("B", "ht"));
  EXPECT_FALSE(Protected("B", "hu"));
  catalog->ProtectLayerTiles("B", {kT, kU}, true);
  EXPECT_TRUE(Protected("B", "hu"));

  // The last counted release in one layer frees the tile in every layer.
  catalog->ReleaseLayerTiles("A", {kT}, false);
  EXPECT_FALSE(Protected("A", "ht"));
  EXPECT_FALSE(Protected("B", "ht"));

  // Forced: counts bypassed.
  catalog->ReleaseLayerTiles("B", {kU}, true);
  EXPECT_FALSE(Protected("B", "hu"));
}

TEST_F(CatalogProtectionTest, ReleaseAllTilesReleasesEveryCountedTile) {
  auto catalog = MakeCatalog();
  catalog->GetLayerClient("A");
  catalog->GetLayerClient("B");
  catalog->ProtectTiles({kT, kT, kT, kU});
  // One call clears the counts of 3 and 1 at once.
  catalog->ReleaseAllTiles();
  for (const char* layer : {"A", "B"}) {
    EXPECT_FALSE(Protected(layer, "ht"));
    EXPECT_FALSE(Protected(layer, "hu"));
  }
  catalog->ProtectTiles({kT});
  // A single release is enough again, which shows that no part of the earlier count of 3 was left
  // over.
  catalog->ReleaseTiles({kT});
  EXPECT_FALSE(Protected("A", "ht"));
}

TEST_F(CatalogProtectionTest, PartitionProtectionWithoutVersionUsesMinusOne) {
  auto catalog = MakeCatalog(std::nullopt);
  // The key is spelled out to pin its format: a catalog without a version looks under -1.
  ASSERT_TRUE(cache_->Protect({std::string(kCatalog) + "::L::p1::-1::partition"}));
  EXPECT_TRUE(catalog->IsPartitionProtected("L", "p1"));
  EXPECT_FALSE(catalog->IsPartitionProtected("L", "p2"));
}

TEST_F(CatalogProtectionTest, DeleteAndCachedQueries) {
  auto catalog = MakeCatalog();
  EXPECT_TRUE(catalog->IsTileCached("A", kT));
  EXPECT_TRUE(catalog->DeleteTileFromCache("A", kT).IsSuccessful());
  EXPECT_FALSE(catalog->IsTileCached("A", kT));
  EXPECT_FALSE(catalog->IsPartitionCached("A", "p"));
}

TEST_F(CatalogProtectionTest, ReplaceableTokenProviderReachesOldAndNewClients) {
  // Authentication is switched on without a token provider, so reads fail until one is set.
  settings_.authentication_settings = client::AuthenticationSettings{};
  service_.SetBlob("M", "h", "m-bytes");
  auto catalog = MakeCatalog();
  const auto read_blob = [&catalog](const std::string& layer) {
    std::promise<read::DataResponse> answer;
    catalog->GetData(layer, std::nullopt, "h", client::OnlineOnly, std::nullopt, {}, Into(answer));
    auto future = answer.get_future();
    return Take(future);
  };
  // This read makes the catalog use layer L before a provider exists. The same layer must work
  // later without reopening the catalog.
  const auto refused = read_blob("L");
  ASSERT_FALSE(refused.IsSuccessful());
  EXPECT_EQ(refused.GetError().GetErrorCode(), client::ErrorCode::kUnknown);
  EXPECT_EQ(refused.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(refused.GetError().GetMessage(), "Token provider is not set");

  catalog->SetTokenProvider([](client::CancellationContext&) {
    return client::ApiResponse<client::OauthToken, client::ApiError>(client::OauthToken("tok", 0));
  });
  EXPECT_TRUE(read_blob("L").IsSuccessful());
  // Layer M is first used after the provider was set, which covers clients created late.
  EXPECT_TRUE(read_blob("M").IsSuccessful());
  const auto blobs = service_.Requests("blob");
  // Three reads led to two requests, so the refused one never reached the blob service.
  ASSERT_EQ(blobs.size(), 2U);
  for (const auto& request : blobs) {
    EXPECT_EQ(request.Header("Authorization"), "Bearer tok");
  }
}

}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
