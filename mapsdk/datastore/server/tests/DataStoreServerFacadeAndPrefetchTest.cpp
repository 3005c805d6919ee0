/*
 * Compares the server facade with the implementation, then follows a prefetch into the cache to
 * see which bundles end up protected. The first fixture runs both kinds of server against one
 * service, sends each query to both and reduces the answers to values that can be compared. The
 * second supplies the server's catalog manager through a factory, so the test can protect tiles
 * and inspect the cache that the prefetch fills. Queries answer through callbacks, which the tests
 * turn into waits with a promise and its future.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/FixtureCatalog.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_facade_answers_test {

constexpr char kFacadeGroup[] = "roads";

/// What a query answered, reduced to what the facade must hand on
/// unchanged: the success flag, the error and whether a usable object came.
struct QueryAnswer {
  bool successful = false;
  Error error = Error::kNone;
  bool usable = false;

  bool operator==(const QueryAnswer&) const = default;
};

// Lets a failed comparison print the fields by name. It has to stay in the namespace of
// QueryAnswer, where the test framework's lookup finds it.
std::ostream& operator<<(std::ostream& out, const QueryAnswer& answer) {
  return out << "{successful=" << answer.successful << ", error=" << ErrorToString(answer.error)
             << ", usable=" << answer.usable << "}";
}

/// The implementation on its own and the facade over one of its own, each
/// over its own cache folders, both reading the one loopback service.
class DataStoreServerFacadeAnswersTest : public DataStoreServerFixture {
 protected:
  // The implementation gets folders of its own because a second server over folders already held
  // is refused with kCacheIO. Separate caches also keep one server's fetched data from answering
  // the other's queries. The facade uses the fixture's settings unchanged.
  DataStoreServerFacadeAnswersTest() {
    PublishConfiguration(kFacadeGroup);
    DataStoreServerSettings own = settings_;
    own.cache_settings.disk_path_mutable = temp_.Join("impl/mutable");
    own.cache_settings.disk_path_protected = temp_.Join("impl/protected");
    impl_ = std::make_unique<DataStoreServerImpl>(own);
    EXPECT_EQ(impl_->Initialize(), Error::kNone);
    facade_ = MakeInitializedServer();
    // Prewarming is off because the offline case relies on neither server having the queried data
    // cached yet.
    const auto impl_added = impl_->AddCatalog(kCatalog, Loader(180, false));
    const auto facade_added = facade_->AddCatalog(kCatalog, Loader(180, false));
    EXPECT_TRUE(impl_added.IsSuccessful() && facade_added.IsSuccessful());
    impl_handle_ = impl_added.GetResult();
    facade_handle_ = facade_added.GetResult();
  }

  // A template, so that the same code queries the implementation and the facade; the generic
  // callback accepts whichever response type each of them hands out. The callback refers to the
  // local promise, so the function has to wait for the answer before it returns. A promise takes
  // one value, so a second answer would throw.
  template <typename Server>
  static QueryAnswer Descriptors(Server& server, CatalogHandle handle, client::CancellationContext context) {
    std::promise<QueryAnswer> answered;
    server.GetLayerDescriptors(
        handle,
        [&](auto response) {
          // The pointer is tested before it is used, since a successful response alone does not
          // show that an object came. Finding a known message type then shows that the descriptors
          // have content.
          const bool usable = response.IsSuccessful() && response.GetResult() &&
                              response.GetResult()->FindMessageTypeByName("ulvo.Attribute") != nullptr;
          answered.set_value({response.IsSuccessful(), response.GetError(), usable});
        },
        std::move(context), client::OnlineIfNotFound);
    auto future = answered.get_future();
    return Take(future);
  }

  template <typename Server>
  static QueryAnswer Group(Server& server, CatalogHandle handle, client::CancellationContext context) {
    std::promise<QueryAnswer> answered;
    server.GetLayerGroupConfiguration(
        handle, kFacadeGroup,
        [&](auto response) {
          // Usable here means that the group lists exactly one level, 5; an empty or longer list
          // counts as unusable.
          const bool usable = response.IsSuccessful() && response.GetResult() &&
                              response.GetResult()->GetLevels() == std::vector<std::uint32_t>{5};
          answered.set_value({response.IsSuccessful(), response.GetError(), usable});
        },
        std::move(context), client::OnlineIfNotFound);
    auto future = answered.get_future();
    return Take(future);
  }

  std::unique_ptr<DataStoreServerImpl> impl_;
  std::unique_ptr<DataStoreServer> facade_;
  CatalogHandle impl_handle_ = 0;
  CatalogHandle facade_handle_ = 0;
};

// The descriptors pass through the facade's const adapter, the layer-group
// configuration straight through; either way the caller sees what the
// implementation answered for the same query.
TEST_F(DataStoreServerFacadeAnswersTest, RealAnswersKeepTheImplementationsErrorAndFlag) {
  struct Case {
    const char* name;
    bool cancelled;
    bool online;
    QueryAnswer expected;
  };
  // The order matters. Queries use OnlineIfNotFound, so once the service has answered, the data
  // may come from the cache and the offline case would no longer give kNotFound. The cancelled
  // case runs online, so its error cannot come from a missing network.
  const std::vector<Case> cases = {
      {"cancelled before it starts", true, true, {false, Error::kRequestCancelled, false}},
      {"offline with nothing cached", false, false, {false, Error::kNotFound, false}},
      {"answered by the service", false, true, {true, Error::kNone, true}},
  };
  using Query = std::function<QueryAnswer(bool /*through the facade*/, client::CancellationContext)>;
  // Each query pairs a server with the handle that this same server gave out for the catalog; the
  // two handles need not be equal and must not be swapped.
  const std::vector<std::pair<const char*, Query>> queries = {
      {"GetLayerDescriptors",
       [this](bool facade, client::CancellationContext context) {
         return facade ? Descriptors(*facade_, facade_handle_, context) : Descriptors(*impl_, impl_handle_, context);
       }},
      {"GetLayerGroupConfiguration",
       [this](bool facade, client::CancellationContext context) {
         return facade ? Group(*facade_, facade_handle_, context) : Group(*impl_, impl_handle_, context);
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(impl_->SetNetworkMode(c.online), Error::kNone);
    ASSERT_EQ(facade_->SetNetworkMode(c.online), Error::kNone);
    for (const auto& [name, query] : queries) {
      SCOPED_TRACE(std::string(c.name) + ", " + name);
      // A new context for each query keeps a cancellation from reaching the next one. It is
      // cancelled before either server sees it, so both start from the same state.
      client::CancellationContext context;
      if (c.cancelled) {
        context.CancelOperation();
      }
      const QueryAnswer direct = query(false, context);
      const QueryAnswer through = query(true, context);
      // The direct answer is held against the table and the facade's against the direct one, so a
      // failure of the second check alone points at the facade.
      EXPECT_EQ(direct, c.expected);
      EXPECT_EQ(through, direct);
    }
  }
}

/// A server whose catalog manager the test also holds, over one layer group
/// whose index lists two bundles under one quad tree: `counted_` and
/// `fresh_`.
class DataStoreServerPrefetchProtectionTest : public DataStoreServerFixture {
 protected:
  static constexpr char kGroup[] = "rendering";

  DataStoreServerPrefetchProtectionTest() {
    PublishConfiguration(kGroup);
    test::FixtureCatalog fixture(service_);
    fixture.PublishIndex(kGroup, {counted_.ToQuadKey64(), fresh_.ToQuadKey64()});
    std::string sub_quads;
    // Each quad tree entry names the data handle that a prefetch will ask for and that DataKey
    // later looks up in the cache, so all of them go through DataHandle. The comma is put before
    // the second entry only, which keeps the list valid JSON.
    for (const geo::TileKey& root : {counted_, fresh_}) {
      fixture.PublishBundle(kGroup, root, test::FixtureCatalog::RootBundle({{1, "payload"}}));
      sub_quads += std::string(sub_quads.empty() ? "" : ",") + R"({"subQuadKey":")" +
                   std::to_string(root.GetSubQuadKey64(4)) + R"(","version":7,"dataHandle":")" + DataHandle(root) +
                   R"("})";
    }
    // Prefetches look the bundles up in the quad tree four levels above.
    service_.SetQuadTree(kGroup, counted_.ChangedLevelTo(counted_.Level() - 4).ToTileId(), 4,
                         R"({"subQuads":[)" + sub_quads + R"(],"parentQuads":[]})");

    // The factory keeps a share of the manager it makes, so manager_ is the very object the server
    // works with and not a second one over the same folders.
    DataStoreServerImpl::Parts parts;
    parts.make_catalog_manager = [this](const DataStoreServerSettings& settings) {
      manager_ = std::make_shared<CatalogManager>(settings);
      return manager_;
    };
    server_ = std::make_unique<DataStoreServerImpl>(settings_, parts);
    EXPECT_EQ(server_->Initialize(), Error::kNone);
    const auto added = server_->AddCatalog(kCatalog, Loader(180, false));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    handle_ = added.GetResult();
  }

  // Lets the server go before the test's own share of the manager, while the base fixture's
  // service and folders still exist.
  ~DataStoreServerPrefetchProtectionTest() override {
    server_.reset();
    manager_.reset();
  }

  // For this group the handle is "brendering" followed by the tile id.
  static std::string DataHandle(const geo::TileKey& root) { return "b" + std::string(kGroup) + root.ToTileId(); }

  std::string DataKey(const geo::TileKey& root) const {
    return cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, DataHandle(root));
  }

  // Four levels up, coordinates are divided by 16: 300 and 301 both give 18, and 400 gives 25.
  // Both tiles therefore share one quad tree root at level 6, and the single tree set in the
  // constructor serves them both.
  const geo::TileKey counted_{300, 400, 10};
  const geo::TileKey fresh_{301, 400, 10};
  std::shared_ptr<CatalogManager> manager_;
  std::unique_ptr<DataStoreServerImpl> server_;
  CatalogHandle handle_ = 0;
};

TEST_F(DataStoreServerPrefetchProtectionTest, CountedTilesStayProtectedAndProgressIsReported) {
  // A counted protection (no layer) taken before the data is there, as an
  // offline region takes it.
  manager_->Protect(handle_, "", {counted_}, false);
  // The data must be absent at this point, or finding it after the prefetch would not show that
  // the prefetch stored it.
  const std::shared_ptr<GeneralizedCache> cache = manager_->GetGeneralizedCache();
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->Contains(DataKey(counted_)));

  // Progress may be reported from another thread, so the list is touched only under this mutex.
  std::mutex mutex;
  std::vector<std::pair<CatalogHandle, dataservice::read::PrefetchStatus>> progress;
  PrefetchRequest request;
  request.layer_group = kGroup;
  request.tile_keys = {counted_, fresh_};
  using PrefetchResponse = client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>;
  std::promise<PrefetchResponse> answered;
  // The returned value tells only whether the prefetch was started; its outcome comes through the
  // first callback. Both callbacks refer to locals of this test, so the answer is awaited before
  // anything is checked.
  const auto started = server_->Prefetch(
      {handle_}, request, [&](PrefetchResponse response) { answered.set_value(std::move(response)); },
      [&](CatalogHandle handle, const dataservice::read::PrefetchStatus& status) {
        std::lock_guard lock(mutex);
        progress.emplace_back(handle, status);
      });
  ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
  auto future = answered.get_future();
  const PrefetchResponse response = Take(future);
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  EXPECT_EQ(response.GetResult().at(handle_).tile_keys, request.tile_keys);

  // Both bundles were fetched; only the counted one is kept out of eviction.
  EXPECT_TRUE(cache->Contains(DataKey(counted_)));
  EXPECT_TRUE(cache->Contains(DataKey(fresh_)));
  EXPECT_TRUE(cache->IsProtected(DataKey(counted_)));
  EXPECT_FALSE(cache->IsProtected(DataKey(fresh_)));

  // Progress arrives for this catalog, never goes back and ends complete.
  std::lock_guard lock(mutex);
  // Stops the test here when nothing was reported, because back() on an empty list is undefined.
  ASSERT_FALSE(progress.empty());
  // Holds the count of the previous report. Counts of 1 then 2 pass, as do repeated ones, while 2
  // then 1 fails.
  std::uint64_t completed = 0;
  for (const auto& [handle, status] : progress) {
    EXPECT_EQ(handle, handle_);
    EXPECT_GE(status.completed_tiles, completed);
    EXPECT_LE(status.completed_tiles, status.total_tiles);
    completed = status.completed_tiles;
  }
  // Two tiles were requested, so the last report has to count two of two.
  EXPECT_EQ(progress.back().second.total_tiles, 2u);
  EXPECT_EQ(progress.back().second.completed_tiles, 2u);
  EXPECT_GT(progress.back().second.transferred_bytes, 0u);
}

}  // namespace server_facade_answers_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
