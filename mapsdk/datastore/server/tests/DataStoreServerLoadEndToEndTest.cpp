/*
 * Loads layers through a real server from a loopback data service and checks which answers are
 * served, which are refused and what remains cached. The fixture publishes one layer group with a
 * root bundle, adds the catalog and offers a Load that blocks until the done callback has run. The
 * damage tests share one shape: the service first offers an index or bundle that does not fit, a
 * load fails, the service is put right, and a second load must succeed. That second load is the
 * real check, since it could not succeed if the bad data had stayed in the cache.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "platform/core/utils/Crc32c.h"
#include "tests/support/FixtureCatalog.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_end_to_end_test {

using Type = ServerLoadRequest::LayerDataType;
using Source = LayerLoadPayload::Source;
constexpr char kGroup[] = "roads";
const geo::TileKey kRoot(0, 0, 0);
constexpr char kBundleHandle[] = "broads1";
// The last path segment equals kBundleHandle, so an answer scripted for this path is the one a
// download of that handle receives.
constexpr char kBundleBlob[] = "/blob/v1/layers/roads/data/broads1";

/// What one load answered, by layer name, once on_done has run.
struct Answers {
  // Keyed by layer name, and emplace keeps the first answer, so a request should name each layer
  // once. The done answers are a vector so that a second one would show.
  std::map<std::string, BundleManager::LayerResponse> layers;
  std::vector<Error> done;
};

/// A real server over the fixture catalog on the loopback data service.
class DataStoreServerLoadEndToEndTest : public DataStoreServerFixture {
 protected:
  // The catalog's content is published before the server exists, and Initialize comes before
  // AddCatalog, which refuses an uninitialized server. The checks are EXPECT because the ASSERT
  // macros return from the function and cannot be used in a constructor.
  DataStoreServerLoadEndToEndTest() {
    fixture_.PublishConfiguration({{kGroup, {{"A-0", 0, "ulvo.A"}, {"B-0", 1, "ulvo.B"}}}});
    // The bundle holds data only under number 1, which the configuration above gives to layer B.
    // The tests therefore load B when they want data.
    fixture_.PublishBundle(kGroup, kRoot, test::FixtureCatalog::RootBundle({{1, "encoded-b"}}));
    server_ = std::make_unique<DataStoreServerImpl>(settings_);
    EXPECT_EQ(server_->Initialize(), Error::kNone);
    const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    handle_ = added.GetResult();
  }

  // Turns the asynchronous load into a blocking one. The promise lives on this stack and is
  // captured by reference, so the function must not return before done has run; the answers and
  // their mutex are shared with the callbacks.
  Answers Load(const std::vector<ServerLoadRequest::Layer>& layers) {
    ServerLoadRequest request;
    request.tile_key = kRoot;
    request.layers = layers;
    auto mutex = std::make_shared<std::mutex>();
    auto answers = std::make_shared<Answers>();
    std::promise<void> done;
    server_->Load(
        request,
        [mutex, answers](BundleManager::LayerResponse response) {
          std::lock_guard lock(*mutex);
          answers->layers.emplace(response.GetPayload().layer_name, response);
        },
        [mutex, answers, &done](client::ApiResponse<client::ApiNoResult, Error> response) {
          {
            // The lock is released before the promise is set, so the waiting thread does not wake
            // up only to block on the mutex.
            std::lock_guard lock(*mutex);
            answers->done.push_back(response.GetError());
          }
          done.set_value();
        },
        client::CancellationContext());
    auto finished = done.get_future();
    Take(finished);
    // The copy is made while the lock is held, since the return value is built before the guard is
    // destroyed.
    std::lock_guard lock(*mutex);
    return *answers;
  }

  /// The root bundle's quad tree as the service lists it, with a crc.
  static std::string QuadTreeWithCrc(const std::string& handle, const std::vector<std::uint8_t>& bundle) {
    // Eight hexadecimal digits and the terminating zero. The format pads on the left, so 0x1a2b is
    // written as 00001a2b.
    char crc[9];
    std::snprintf(crc, sizeof(crc), "%08x", tesk::utils::Crc32c(bundle.data(), bundle.size()));
    return R"({"subQuads":[{"subQuadKey":"1","version":7,"dataHandle":")" + handle + R"(","crc":")" + crc +
           R"("}],"parentQuads":[]})";
  }

  // Call this only after B is known to have succeeded: at() throws when B is missing and std::get
  // throws when the layer is not encoded. The bytes are copied by their size, so they need no
  // terminating zero.
  static std::string EncodedB(const Answers& answers) {
    const auto& encoded = std::get<::quellan::decoder::EncodedLayer>(*answers.layers.at("B").GetResult().layer);
    return std::string(static_cast<const char*>(encoded.data), encoded.size);
  }

  // Declared before server_, so the server is destroyed first and the catalog it was loading from
  // outlives it.
  test::FixtureCatalog fixture_{service_};
  std::unique_ptr<DataStoreServerImpl> server_;
  CatalogHandle handle_ = 0;
};

TEST_F(DataStoreServerLoadEndToEndTest, LoadsThroughTheBundleManagerThenFromTheCache) {
  // Only one catalog was added, so a handle 1000 above it belongs to none.
  const CatalogHandle unknown = handle_ + 1000;
  // One request mixes a good and an unknown catalog. The unknown one fails just its own layer,
  // while done still reports kNone for the load as a whole.
  const Answers first = Load({{Type::Encoded, "B", handle_}, {Type::Decoded, "A", unknown}});
  EXPECT_EQ(first.done, std::vector<Error>{Error::kNone});
  ASSERT_EQ(first.layers.size(), 2U);
  const auto& b = first.layers.at("B");
  ASSERT_TRUE(b.IsSuccessful()) << ErrorToString(b.GetError());
  EXPECT_EQ(b.GetPayload().source, Source::kOnline);
  const auto& encoded = std::get<::quellan::decoder::EncodedLayer>(*b.GetResult().layer);
  EXPECT_EQ(std::string(static_cast<const char*>(encoded.data), encoded.size), "encoded-b");
  EXPECT_EQ(first.layers.at("A").GetError(), Error::kUnknownCatalogHandle);
  EXPECT_EQ(first.layers.at("A").GetPayload().catalog_handle, unknown);
  EXPECT_TRUE(logs_.Contains("Failed to load layers, error=kUnknownCatalogHandle, catalog_handle=" +
                             std::to_string(unknown) + ", request=A"));

  // The request count is taken before the second load and must be unchanged after it, which
  // proves, along with the kOffline source, that nothing was fetched.
  const std::size_t requests = service_.Requests().size();
  const Answers second = Load({{Type::Encoded, "B", handle_}});
  ASSERT_TRUE(second.layers.at("B").IsSuccessful());
  EXPECT_EQ(second.layers.at("B").GetPayload().source, Source::kOffline);
  EXPECT_EQ(service_.Requests().size(), requests);

  // The encoded load reads the cached bundle on this thread and answers
  // before it returns.
  std::vector<std::string> payloads;
  server_->LoadEncoded({handle_}, TileRequest{kRoot, kGroup, {"B"}, client::CacheOnly},
                       [&](client::ApiResponse<DataStoreServerImpl::Base::EncodedPayloads, Error> answer) {
                         // A failing ASSERT returns from this lambda only, not from the test. The
                         // comparison of payloads below would then fail too, as nothing was
                         // collected.
                         ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
                         for (const LayerPayloadData& layer : answer.GetResult().at(handle_)) {
                           payloads.emplace_back(reinterpret_cast<const char*>(layer.data), layer.size);
                         }
                       });
  EXPECT_EQ(payloads, std::vector<std::string>{"encoded-b"});
}

TEST_F(DataStoreServerLoadEndToEndTest, BundleDamagedOnItsWayFailsItsTileAndIsNotKept) {
  const std::vector<std::uint8_t> bundle = test::FixtureCatalog::RootBundle({{1, "encoded-b"}});
  // The crc is computed from the intact bundle, before the copy below is damaged, so the index is
  // right and the download is wrong.
  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4, QuadTreeWithCrc(kBundleHandle, bundle));
  std::string damaged(bundle.begin(), bundle.end());
  // Flipping one bit keeps the length the same, so a size check could not notice the damage and
  // the crc has to.
  damaged[damaged.size() - 2] = static_cast<char>(damaged[damaged.size() - 2] ^ 0x01);
  service_.Script(kBundleBlob, {test::LoopbackAnswer(200, damaged)});

  const Answers first = Load({{Type::Encoded, "B", handle_}});
  EXPECT_EQ(first.layers.at("B").GetError(), Error::kInvalidData);
  EXPECT_TRUE(logs_.Contains("Downloaded data does not match its metadata"));
  EXPECT_TRUE(logs_.Contains("crc mismatch"));

  // Nothing of the damaged answer stayed: the next load downloads the bundle
  // again and serves what the service holds.
  const Answers second = Load({{Type::Encoded, "B", handle_}});
  ASSERT_TRUE(second.layers.at("B").IsSuccessful()) << ErrorToString(second.layers.at("B").GetError());
  EXPECT_EQ(EncodedB(second), "encoded-b");
  // One download for the failed load and one for the next. A count of 1 would mean that the
  // damaged bundle had been reused.
  EXPECT_EQ(BlobRequests(kBundleHandle), 2U);
}

TEST_F(DataStoreServerLoadEndToEndTest, CachedIndexWithAnUnknownDataHandleIsAskedForAgain) {
  const std::vector<std::uint8_t> bundle = test::FixtureCatalog::RootBundle({{1, "encoded-b"}});
  // The index names a handle for which the service has no bundle, so the tile fails as not found
  // even though the index itself is well formed.
  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4, QuadTreeWithCrc("broads1-damaged", bundle));
  const Answers first = Load({{Type::Encoded, "B", handle_}});
  EXPECT_EQ(first.layers.at("B").GetError(), Error::kNotFound);

  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4, QuadTreeWithCrc(kBundleHandle, bundle));
  // Had the first index stayed cached, this load would ask for broads1-damaged again and fail the
  // same way.
  const Answers second = Load({{Type::Encoded, "B", handle_}});
  ASSERT_TRUE(second.layers.at("B").IsSuccessful()) << ErrorToString(second.layers.at("B").GetError());
  EXPECT_EQ(EncodedB(second), "encoded-b");
}

// A bundle far larger than its cached index says is stopped as it arrives;
// either side may be the damaged one, so the index goes too and the next load
// asks for it again.
TEST_F(DataStoreServerLoadEndToEndTest, CachedIndexWhoseSizeTheBundleFarPassedIsAskedForAgain) {
  // Larger than the room a download gets past its announced size.
  const std::string payload(2 * 1024 * 1024, 'b');
  fixture_.PublishBundle(kGroup, kRoot, test::FixtureCatalog::RootBundle({{1, payload}}));
  // The index announces 100 bytes for a bundle of more than 2097152. It gives no crc, so the size
  // is the only thing that can reveal the mismatch.
  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4,
                       R"({"subQuads":[{"subQuadKey":"1","version":7,"dataHandle":"broads1","dataSize":100}],)"
                       R"("parentQuads":[]})");
  const Answers first = Load({{Type::Encoded, "B", handle_}});
  EXPECT_EQ(first.layers.at("B").GetError(), Error::kInvalidData);
  EXPECT_TRUE(logs_.Contains("Bundle is far larger than its cached index says, index dropped"));

  // The new index states neither size nor crc, so nothing in it limits or contradicts the large
  // bundle.
  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4,
                       R"({"subQuads":[{"subQuadKey":"1","version":7,"dataHandle":"broads1"}],"parentQuads":[]})");
  const Answers second = Load({{Type::Encoded, "B", handle_}});
  ASSERT_TRUE(second.layers.at("B").IsSuccessful()) << ErrorToString(second.layers.at("B").GetError());
  EXPECT_EQ(EncodedB(second), payload);
}

// Either side of a mismatch may be the damaged one: the cached index that
// gave the crc goes with the bundle, so a clean index then serves.
TEST_F(DataStoreServerLoadEndToEndTest, CachedIndexWhoseCrcTheBundleDidNotMatchIsAskedForAgain) {
  const std::vector<std::uint8_t> bundle = test::FixtureCatalog::RootBundle({{1, "encoded-b"}});
  // The reverse of a damaged download: the bundle is intact, but the index carries the crc of two
  // unrelated bytes. The server sees the same mismatch in both cases.
  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4, QuadTreeWithCrc(kBundleHandle, {0x01, 0x02}));
  const Answers first = Load({{Type::Encoded, "B", handle_}});
  EXPECT_EQ(first.layers.at("B").GetError(), Error::kInvalidData);
  EXPECT_TRUE(logs_.Contains("Cached index that a bundle did not match dropped"));

  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4, QuadTreeWithCrc(kBundleHandle, bundle));
  const Answers second = Load({{Type::Encoded, "B", handle_}});
  ASSERT_TRUE(second.layers.at("B").IsSuccessful()) << ErrorToString(second.layers.at("B").GetError());
  EXPECT_EQ(EncodedB(second), "encoded-b");
}

// An index answer that lacks a member it must hold would read as a tile
// without data; it fails the tile as invalid data and is never cached.
TEST_F(DataStoreServerLoadEndToEndTest, IndexAnswerLackingAMemberFailsItsTileAndIsNotKept) {
  const std::vector<std::uint8_t> bundle = test::FixtureCatalog::RootBundle({{1, "encoded-b"}});
  std::string damaged = QuadTreeWithCrc(kBundleHandle, bundle);
  // Both names are ten characters long, so only the member name changes and the answer remains
  // valid JSON. A parser alone would accept it; the check for required members has to refuse it.
  damaged.replace(damaged.find("dataHandle"), 10, "dataHa~dle");
  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4, damaged);
  const Answers first = Load({{Type::Encoded, "B", handle_}});
  EXPECT_EQ(first.layers.at("B").GetError(), Error::kInvalidData);
  EXPECT_TRUE(logs_.Contains("Refused the quad-tree answer of layer 'roads', root 1, depth 4"));

  // The refused answer must not have been cached, or this load would not reach the repaired index.
  service_.SetQuadTree(kGroup, kRoot.ToTileId(), 4, QuadTreeWithCrc(kBundleHandle, bundle));
  const Answers second = Load({{Type::Encoded, "B", handle_}});
  ASSERT_TRUE(second.layers.at("B").IsSuccessful()) << ErrorToString(second.layers.at("B").GetError());
  EXPECT_EQ(EncodedB(second), "encoded-b");
}

}  // namespace server_end_to_end_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
