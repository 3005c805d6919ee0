/*
 * Checks the queries a server answers about its catalogs: handles and lists, configuration, layer
 * names, versions and what is cached. The fixture supplies the settings, a service that answers
 * requests and counts them, and the captured log. Answers that come through a callback are moved
 * into a promise, and the test waits on its future before the captured locals go out of scope.
 * Refusals take different routes, some through the return value and some through the callback, and
 * the tests pin down which query uses which. The cache tests fill the folders through a separate
 * catalog manager first and then open a server over them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "tests/support/FixtureCatalog.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_queries_test {

using DataStoreServerQueriesTest = DataStoreServerFixture;
using ::quellan::decoder::CatalogConfiguration;
using ::quellan::decoder::LayerDescriptors;
using ::quellan::decoder::LayerGroupConfiguration;

/// "<operation>(0x<address>, <arguments>) <outcome>" as a pattern.
std::string OperationLine(const std::string& operation, const std::string& arguments, const std::string& outcome) {
  // The object's address differs from run to run and is matched as any hex number. For
  // "GetLatestVersion", "99" and "Offline" the pattern is `GetLatestVersion\(0x[0-9a-f]+, 99\)
  // Offline`. The three parts are inserted unescaped, so a character special to regular
  // expressions keeps its special meaning.
  return operation + R"(\(0x[0-9a-f]+, )" + arguments + R"(\) )" + outcome;
}

TEST_F(DataStoreServerQueriesTest, HandlesAndListsFollowTheCatalogTable) {
  // Before Initialize the list is empty and the handle is nullopt rather than an error. A version
  // that was not asked for appears in the log as -1.
  auto uninitialized = MakeServer(settings_);
  EXPECT_TRUE(uninitialized->GetCatalogs({}).empty());
  EXPECT_FALSE(uninitialized->GetCatalogHandle(kCatalog, std::nullopt, false).has_value());
  EXPECT_TRUE(logs_.Contains("[ERROR] DataStoreServer - Failed to get catalog handle, the server is not "
                             "initialized, vkn='" + std::string(kCatalog) + "', version=-1"));
  // Ends the first server before the next one is made, so the two never live at the same time.
  uninitialized.reset();

  auto server = MakeInitializedServer();
  EXPECT_TRUE(server->GetCatalogs({}).empty());
  // 180 is added before 179 on purpose of the list check below: insertion order and table order
  // differ, so a list in insertion order would fail.
  const auto newer = server->AddCatalog(kCatalog, Loader(180, false));
  const auto older = server->AddCatalog(kCatalog, Loader(179, false));
  ASSERT_TRUE(newer.IsSuccessful() && older.IsSuccessful());
  const CatalogHandle h180 = newer.GetResult();
  const CatalogHandle h179 = older.GetResult();

  // With no version asked for, the answer is the handle of 180 although 179 was added last.
  EXPECT_EQ(server->GetCatalogHandle(kCatalog, std::nullopt, false), h180);
  EXPECT_EQ(server->GetCatalogHandle(kCatalog, 179, false), h179);
  EXPECT_FALSE(server->GetCatalogHandle(kOther, std::nullopt, false).has_value());

  // In table order (VKN, then version); a handle asked twice once, an
  // unknown one ignored.
  const std::vector<CatalogListEntry> all = {{h179, kCatalog, 179}, {h180, kCatalog, 180}};
  EXPECT_EQ(server->GetCatalogs({}), all);
  EXPECT_EQ(server->GetCatalogs({h180, h180, 987654}), (std::vector<CatalogListEntry>{{h180, kCatalog, 180}}));

  // The added reference keeps the catalog open past one release.
  EXPECT_EQ(server->GetCatalogHandle(kCatalog, std::nullopt, true), h180);
  // AddCatalog took one reference and the lookup with `true` a second, so this release leaves one
  // and the handle stays valid.
  EXPECT_EQ(server->ReleaseCatalog(h180), Error::kNone);
  EXPECT_EQ(server->GetCatalogHandle(kCatalog, 180, false), h180);
  EXPECT_EQ(server->GetCatalogs({h180}).size(), 1u);
}

TEST_F(DataStoreServerQueriesTest, RefusalsAreOperationLines) {
  auto server = MakeInitializedServer();
  const CatalogHandle unknown = 99;

  bool called = false;
  // This query refuses through its callback, and does so before it returns: `called` is read right
  // after the call with no waiting.
  server->GetLayerDescriptors(
      unknown,
      [&](client::ApiResponse<std::shared_ptr<const LayerDescriptors>, Error> response) {
        called = true;
        EXPECT_EQ(response.GetError(), Error::kUnknownCatalogHandle);
        EXPECT_FALSE(response.IsSuccessful());
      },
      client::CancellationContext(), client::OnlineIfNotFound);
  EXPECT_TRUE(called);
  EXPECT_TRUE(HasLineMatching(R"(\[WARN\] DataStoreServer - )" +
                              OperationLine("GetLayerDescriptors", "99, 0", "Catalog not found")));

  // Here the refusal is the return value and the callback must stay unused. A caller that waited
  // on the callback alone would wait forever.
  const auto online = server->GetLatestVersion(unknown, [](client::ApiResponse<std::int64_t, Error>) {
    ADD_FAILURE() << "a refused query calls nobody";
  });
  EXPECT_EQ(online.GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(HasLineMatching(OperationLine("GetLatestVersion", "99", "Catalog not found")));

  // Offline the handle is not even looked at.
  ASSERT_EQ(server->SetNetworkMode(false), Error::kNone);
  // The same handle 99 now gives kOffline instead of kUnknownCatalogHandle, so the network check
  // comes first in this query.
  const auto offline = server->GetLatestVersion(unknown, [](client::ApiResponse<std::int64_t, Error>) {});
  EXPECT_EQ(offline.GetError(), Error::kOffline);
  EXPECT_TRUE(HasLineMatching(R"(\[ERROR\] DataStoreServer - )" + OperationLine("GetLatestVersion", "99", "Offline")));

  // The network is still off, yet this query and the next report an unknown catalog, so for them
  // the handle decides before the network mode does.
  EXPECT_FALSE(server->IsCached(unknown, TileCacheRequest{geo::TileKey(1, 1, 5), "roads"}));
  EXPECT_TRUE(HasLineMatching(OperationLine("IsCached", "99", "Catalog not found")));
  // The null callback can be passed because the refusal comes back as the return value.
  const auto release_time = server->GetVersionReleaseTimePoint(unknown, nullptr);
  EXPECT_EQ(release_time.GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(HasLineMatching(OperationLine("GetVersionReleaseTimePoint", "99", "Catalog not found")));
}

TEST_F(DataStoreServerQueriesTest, ConfigurationQueriesAnswerThroughTheirCallbacks) {
  PublishConfiguration("roads");
  auto server = MakeInitializedServer();
  const auto added = server->AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(added.IsSuccessful());
  const CatalogHandle handle = added.GetResult();

  using GroupResponse = client::ApiResponse<std::shared_ptr<const LayerGroupConfiguration>, Error>;
  // Turns the callback query into a blocking one. The callback holds `answered` by reference, so
  // the wait has to finish before this lambda returns and the promise is destroyed.
  auto group = [&](const std::string& name) {
    std::promise<GroupResponse> answered;
    server->GetLayerGroupConfiguration(
        handle, name, [&](GroupResponse response) { answered.set_value(std::move(response)); },
        client::CancellationContext(), client::OnlineIfNotFound);
    // Asking for the future after the query is started loses nothing: the promise's shared state
    // keeps an answer that was set earlier.
    auto future = answered.get_future();
    return Take(future);
  };
  const GroupResponse roads = group("roads");
  ASSERT_TRUE(roads.IsSuccessful()) << ErrorToString(roads.GetError());
  ASSERT_TRUE(roads.GetResult());
  // Only the level survives from the published group into this check; the next query shows what a
  // group that was not published gives.
  EXPECT_EQ(roads.GetResult()->GetLevels(), (std::vector<std::uint32_t>{5}));
  // A group the configuration lacks: the catalog's success, null passed on.
  const GroupResponse missing = group("rails");
  EXPECT_TRUE(missing.IsSuccessful());
  EXPECT_EQ(missing.GetResult(), nullptr);

  using ConfigurationResponse = client::ApiResponse<std::shared_ptr<const CatalogConfiguration>, Error>;
  std::promise<ConfigurationResponse> configured;
  // CacheOnly relies on the group queries above, which were allowed to go online and so left the
  // configuration in the cache. Moved to the start of the test, this query would have nothing
  // cached to answer from.
  server->GetCatalogConfiguration(
      handle, [&](ConfigurationResponse response) { configured.set_value(std::move(response)); },
      client::CancellationContext(), client::CacheOnly);
  auto configuration_future = configured.get_future();
  const ConfigurationResponse configuration = Take(configuration_future);
  ASSERT_TRUE(configuration.IsSuccessful()) << ErrorToString(configuration.GetError());
  EXPECT_EQ(configuration.GetResult()->GetLayerGroups(), (std::vector<std::string>{"roads"}));

  client::CancellationContext cancelled;
  // Cancelled before the query starts. The callback is still called, with kRequestCancelled, even
  // though the query just above got the same configuration without trouble.
  cancelled.CancelOperation();
  std::promise<ConfigurationResponse> refused;
  server->GetCatalogConfiguration(
      handle, [&](ConfigurationResponse response) { refused.set_value(std::move(response)); }, cancelled,
      client::OnlineIfNotFound);
  auto refused_future = refused.get_future();
  EXPECT_EQ(Take(refused_future).GetError(), Error::kRequestCancelled);

  std::promise<client::ApiResponse<std::int64_t, Error>> latest;
  // The returned response says only that the query was started; the version itself arrives in the
  // callback.
  const auto started = server->GetLatestVersion(
      handle, [&](client::ApiResponse<std::int64_t, Error> response) { latest.set_value(response); });
  ASSERT_TRUE(started.IsSuccessful());
  auto latest_future = latest.get_future();
  EXPECT_EQ(Take(latest_future).GetResult(), 180);
}

TEST_F(DataStoreServerQueriesTest, LayerNamesAndReleaseTimeAnswerFromTheServersPool) {
  PublishConfiguration("roads");
  // The timestamp 42 comes back at the end of the test as the release time, counted in
  // milliseconds.
  service_.SetVersionsBody(R"({"versions":[{"version":180,"timestamp":42}]})");
  auto server = MakeInitializedServer();
  const auto added = server->AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(added.IsSuccessful());
  const CatalogHandle handle = added.GetResult();

  using NamesResponse = client::ApiResponse<std::vector<std::string>, Error>;
  std::promise<NamesResponse> named;
  ASSERT_TRUE(server
                  ->GetLayerNames(handle, LayerNamesRequest{"roads", 5, client::OnlineIfNotFound},
                                  [&](NamesResponse response) { named.set_value(std::move(response)); })
                  .IsSuccessful());
  auto named_future = named.get_future();
  const NamesResponse names = Take(named_future);
  ASSERT_TRUE(names.IsSuccessful()) << ErrorToString(names.GetError());
  EXPECT_EQ(names.GetResult(), (std::vector<std::string>{"L"}));

  // An unknown handle is the bundle manager's to answer.
  std::promise<NamesResponse> unknown;
  // Starting succeeds even for a handle that was never given out, and the error arrives in the
  // callback. GetLatestVersion and GetVersionReleaseTimePoint refuse such a handle in their return
  // value instead, so a caller has to handle both routes.
  ASSERT_TRUE(server
                  ->GetLayerNames(handle + 1000, LayerNamesRequest{"roads", 5, client::OnlineIfNotFound},
                                  [&](NamesResponse response) { unknown.set_value(std::move(response)); })
                  .IsSuccessful());
  auto unknown_future = unknown.get_future();
  EXPECT_EQ(Take(unknown_future).GetError(), Error::kUnknownCatalogHandle);

  using TimeResponse = client::ApiResponse<std::chrono::steady_clock::time_point, Error>;
  std::promise<TimeResponse> released;
  ASSERT_TRUE(server
                  ->GetVersionReleaseTimePoint(handle,
                                               [&](TimeResponse response) { released.set_value(std::move(response)); })
                  .IsSuccessful());
  auto released_future = released.get_future();
  const TimeResponse release_time = Take(released_future);
  ASSERT_TRUE(release_time.IsSuccessful()) << ErrorToString(release_time.GetError());
  // The time point belongs to steady_clock but carries the service's timestamp as its distance
  // from the clock's epoch: 42 in the body gives 42 ms here, where a reading in seconds would give
  // 42000.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(release_time.GetResult().time_since_epoch()).count(),
            42);
}

/// Fills the cache folders before the server opens them: the index of
/// "roads" and the partition of one bundle (`cached_bundle`) through a
/// catalog manager of their own, and the data of the tile `cached_tile`.
class IsCachedTest : public DataStoreServerFixture {
 protected:
  static constexpr char kGroup[] = "roads";

  // Default member initializers run before this body, so the tile keys declared at the end of the
  // class are already set when it uses them.
  IsCachedTest() {
    test::FixtureCatalog fixture(service_);
    fixture.PublishConfiguration({{kGroup, {{"Road-12", 1, test::FixtureCatalog::kAttributeMessage}}}});
    // Both bundles are in the index, but only the partition of `cached_bundle_` is fetched below.
    // That difference is what lets the test tell a cached bundle from a tile's own cached data.
    fixture.PublishIndex(kGroup, {cached_bundle_.ToQuadKey64(), tile_bundle_.ToQuadKey64()});
    const auto bytes = test::FixtureCatalog::RootBundle({{1, "payload"}});
    fixture.PublishBundle(kGroup, cached_bundle_, bytes);
    fixture.PublishBundle(kGroup, tile_bundle_, bytes);
    // The tile's own data, through the quad tree four levels up.
    service_.SetQuadTree(kGroup, tile_.ChangedLevelTo(tile_.Level() - 4).ToTileId(), 4,
                         R"({"subQuads":[{"subQuadKey":")" + std::to_string(tile_.GetSubQuadKey64(4)) +
                             R"(","version":7,"dataHandle":"b)" + kGroup + tile_bundle_.ToTileId() +
                             R"("}],"parentQuads":[]})");

    // The manager and the catalog are locals of the constructor and end with it, before the test
    // body makes its server over the same folders.
    auto manager = MakeManager();
    const CatalogHandle handle = Add(*manager, kCatalog, 180);
    auto catalog = std::dynamic_pointer_cast<UlvoCatalog>(manager->GetCatalogByHandle(handle));
    std::promise<bool> indexed;
    // Each of the three fetches is waited for before the next one starts. The callbacks hold local
    // promises by reference, and the test needs the data to have arrived by the time the
    // constructor ends.
    catalog->GetIndexes({kGroup}, client::OnlineIfNotFound, client::CancellationContext(),
                        [&](UlvoCatalog::IndexesResponse response) { indexed.set_value(response.IsSuccessful()); });
    auto indexed_future = indexed.get_future();
    EXPECT_TRUE(Take(indexed_future));
    std::promise<bool> bundle;
    catalog->GetData(kGroup, cached_bundle_.ToTileId(), std::nullopt, client::OnlineIfNotFound, std::nullopt,
                     client::CancellationContext(),
                     [&](dataservice::read::DataResponse response) { bundle.set_value(response.IsSuccessful()); });
    auto bundle_future = bundle.get_future();
    EXPECT_TRUE(Take(bundle_future));
    std::promise<bool> tile;
    // Caches the data of `tile_` by way of the quad tree and not as a partition, so its bundle
    // still counts as missing from the cache.
    catalog->GetAggregatedData(
        kGroup, tile_, client::OnlineIfNotFound, client::CancellationContext(),
        [&](dataservice::read::AggregatedDataResponse response) {
          // The promise carries only success or failure, so the error's text has to be reported
          // here or it is lost.
          if (!response.IsSuccessful()) {
            ADD_FAILURE() << response.GetError().GetMessage();
          }
          tile.set_value(response.IsSuccessful());
        });
    auto tile_future = tile.get_future();
    EXPECT_TRUE(Take(tile_future));
  }

  const geo::TileKey cached_bundle_{100, 200, 10};
  const geo::TileKey tile_bundle_{300, 400, 10};
  // Copies `tile_bundle_` and therefore has to be declared after it. At level 10 the constructor's
  // quad tree starts four levels up, at level 6, where row 300 / 16 and column 400 / 16 give the
  // root tile (18, 25).
  const geo::TileKey tile_ = tile_bundle_;
};

TEST_F(IsCachedTest, ABundleOrTheTilesOwnDataCounts) {
  auto server = MakeInitializedServer();
  const auto added = server->AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(added.IsSuccessful());
  const CatalogHandle handle = added.GetResult();
  // Taken after the catalog is added, because adding may itself send requests. The comparison at
  // the end then shows that no IsCached call went to the service.
  const std::size_t requests = service_.Requests().size();

  // No bundle of the cached index holds the tile.
  EXPECT_FALSE(server->IsCached(handle, {geo::TileKey(5, 5, 12), kGroup}));
  // The bundle's partition is cached.
  EXPECT_TRUE(server->IsCached(handle, {cached_bundle_.GetChild(3), kGroup}));
  // A bundle counts for its own root tile as well as for the tiles below it, such as child 3
  // above, which is (201, 401, 11).
  EXPECT_TRUE(server->IsCached(handle, {cached_bundle_, kGroup}));
  // The bundle is not, the tile's own data is.
  EXPECT_TRUE(server->IsCached(handle, {tile_, kGroup}));
  // Without a cached index only the tile's own data counts.
  EXPECT_FALSE(server->IsCached(handle, {cached_bundle_.GetChild(3), "rails"}));
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(DataStoreServerQueriesTest, AvailableVersionsReadTheCachesOnly) {
  {
    // The inner scope closes this manager before a server is made; what remains is the version 180
    // it wrote to the cache.
    auto manager = MakeManager();
    PutLatestVersion(*manager->GetGeneralizedCache(), kCatalog, 180);
  }
  // Without Initialize each query has its own way to refuse: an error here, false from ClearCache
  // and 0 from GetCacheSize. A size of 0 therefore does not prove that the cache is empty.
  auto uninitialized = MakeServer(settings_);
  EXPECT_EQ(uninitialized->GetAvailableVersion(kCatalog, cache::CacheType::kMutable).GetError(),
            Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("Failed to get available version, the server is not initialized, vkn='" +
                             std::string(kCatalog) + "'"));
  // Both objects are handed out before Initialize, after an error line.
  EXPECT_NE(uninitialized->GetCacheUpdateManager(), nullptr);
  EXPECT_TRUE(logs_.Contains("[ERROR] DataStoreServer - Failed to get cache update manager, the server is not "
                             "initialized"));
  EXPECT_NE(uninitialized->GetDecoder(), nullptr);
  EXPECT_TRUE(logs_.Contains("[ERROR] DataStoreServer - Failed to get decoder, the server is not initialized"));
  EXPECT_FALSE(uninitialized->ClearCache());
  EXPECT_EQ(uninitialized->GetCacheSize(cache::CacheType::kMutable), 0u);
  uninitialized.reset();

  auto server = MakeInitializedServer();
  // The value 2 is read like kMutable and finds the same version 180.
  for (const auto kind : {cache::CacheType::kMutable, static_cast<cache::CacheType>(2)}) {
    const auto version = server->GetAvailableVersion(kCatalog, kind);
    ASSERT_TRUE(version.IsSuccessful()) << ErrorToString(version.GetError());
    EXPECT_EQ(version.GetResult(), 180);
  }
  const auto never = server->GetAvailableVersion(kOther, cache::CacheType::kMutable);
  EXPECT_FALSE(never.IsSuccessful());
  EXPECT_EQ(never.GetError(), Error::kNotFound);
  // A failed response still has a result to read, here 0, so a caller must check for success
  // before taking it as a version.
  EXPECT_EQ(never.GetResult(), 0);
  EXPECT_TRUE(logs_.Contains("[INFO] DataStoreServer - Get mutable version failed, vkn='" + std::string(kOther) +
                             "', error=kNotFound"));

  // The protected cache's manager is initialized over its folder; it has
  // no installed version.
  const auto installed = server->GetAvailableVersion(kCatalog, cache::CacheType::kProtected);
  // kNotFound means that the cache was opened and has no version of this catalog. The server
  // without a protected folder, further down, answers kPreconditionFailed to the same question.
  EXPECT_EQ(installed.GetError(), Error::kNotFound);
  EXPECT_TRUE(logs_.Contains("No available protected version for vkn='" + std::string(kCatalog) + "'"));
  // Has to hold for the whole test up to this point: both servers answered from their caches and
  // their own state without asking the service.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_TRUE(server->ClearCache());
  // Ends this server before another is made over the same mutable settings.
  server.reset();

  DataStoreServerSettings mutable_only = settings_;
  // Only the protected path is removed from the copy. Initialize still succeeds, so the protected
  // cache is optional, and its absence shows only when a query asks for it.
  mutable_only.cache_settings.disk_path_protected.reset();
  auto without_protected = MakeServer(mutable_only);
  ASSERT_EQ(without_protected->Initialize(), Error::kNone);
  EXPECT_EQ(without_protected->GetAvailableVersion(kCatalog, cache::CacheType::kProtected).GetError(),
            Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("[WARN] DataStoreServer - Cache update manager is not initialized, vkn='" +
                             std::string(kCatalog) + "'"));
}

}  // namespace server_queries_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
