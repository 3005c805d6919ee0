/*
 * Takes servers through construction, Initialize and destruction, and checks both what the calls
 * return and what is logged when a step cannot succeed. Each test starts from the fixture's
 * settings, mostly changing one part of a copy, and lets MakeServer build the server. Log lines
 * are the second witness: LineIndex gives a line's position, or -1 when it is absent, so the order
 * of events can be compared as numbers. Destruction is triggered by resetting the owning pointer,
 * after which the logs or a pending answer are examined.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {

using DataStoreServerLifeTest = DataStoreServerFixture;

TEST_F(DataStoreServerLifeTest, CreatedWithoutNetworkRefusesToInitializeAndShutsDownInOrder) {
  // The settings are copied, so taking the network away here leaves the fixture's own settings_ as
  // they were.
  DataStoreServerSettings settings = settings_;
  settings.network = nullptr;
  auto server = MakeServer(settings);
  const int created = LineIndex("Server created, mutable_cache=true, protected_cache=true, political_view_iso_id=none");
  ASSERT_GE(created, 0);
  // The search starts at the line already found and the result must be strictly greater, so the
  // decoder line has to come after the creation line, not merely exist.
  EXPECT_GT(LineIndex("No schema decoder set, default decoder used", created), created);
  EXPECT_TRUE(HasLineMatching("Server created, .*this=(0x)?[0-9a-fA-F]+"));

  // A missing network is reported by Initialize, not by construction. The calls below then show an
  // uninitialized server answering with an error or a neutral value: a cache size of 0, false for
  // linked catalogs.
  EXPECT_EQ(server->Initialize(), Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("Server initialization failed, please provide network instance"));
  EXPECT_EQ(server->SetNetworkMode(false), Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("Failed to set server to offline mode, the server is not initialized"));
  EXPECT_EQ(server->SetCacheSize(1024), 0U);
  // The refused switch to offline must leave no trace: the server still counts as online after
  // SetNetworkMode(false) failed.
  EXPECT_TRUE(server->IsOnline());
  EXPECT_EQ(server->AddCatalog(kCatalog, Loader(180)).GetError(), Error::kPreconditionFailed);
  EXPECT_FALSE(server->AddLinkedCatalogs({}));
  // GetNetworkStatistics needs no initialisation.
  server->GetNetworkStatistics();

  // The destruction lines exist only once the server is gone, so this reset must precede the
  // searches below.
  server.reset();
  // Each search begins where the previous one ended. If a line is missing or out of order its
  // index is -1, and the rising chain of comparisons breaks at that point.
  const int called = LineIndex("Server destruction called, this=");
  const int manager = LineIndex("CacheUpdateManager cleared, this=", called);
  const int catalogs = LineIndex("CatalogManager cleared, this=", manager);
  const int destroyed = LineIndex("Server destroyed, this=", catalogs);
  EXPECT_GE(called, 0);
  EXPECT_LT(called, manager);
  EXPECT_LT(manager, catalogs);
  EXPECT_LT(catalogs, destroyed);
}

TEST_F(DataStoreServerLifeTest, UnusableMutableCacheKeepsTheServerUninitializedUntilRepaired) {
  // The obstacle is a regular file used as the parent of the cache path, so no folder can be
  // created below it while it exists.
  const std::string obstacle = temp_.Join("file");
  std::ofstream(obstacle) << "not a folder";
  DataStoreServerSettings settings = settings_;
  settings.cache_settings.disk_path_mutable = obstacle + "/mutable";
  // Without a protected path the creation line reports protected_cache=false, and the later
  // successful Initialize logs that the CacheUpdateManager was skipped.
  settings.cache_settings.disk_path_protected.reset();
  auto server = MakeServer(settings);
  EXPECT_TRUE(logs_.Contains("protected_cache=false"));

  EXPECT_EQ(server->Initialize(), Error::kCacheIO);
  EXPECT_TRUE(logs_.Contains("Cache initialization failed, please provide valid cache path"));
  EXPECT_EQ(server->SetNetworkMode(false), Error::kPreconditionFailed);
  // Adding a catalog says why nothing can be served: the cache.
  EXPECT_EQ(server->AddCatalog(kCatalog, Loader(180)).GetError(), Error::kCacheIO);
  // The callback form must refuse with the same error as the blocking form; the get() below waits
  // until the callback has run.
  std::promise<client::ApiResponse<CatalogHandle, Error>> refused;
  server->AddCatalog(kCatalog, Loader(180),
                     [&refused](client::ApiResponse<CatalogHandle, Error> response) { refused.set_value(response); });
  EXPECT_EQ(refused.get_future().get().GetError(), Error::kCacheIO);

  // Deleting the file makes the same path usable. The same server object is then initialized
  // again, which shows that a failed Initialize is not final.
  ASSERT_EQ(std::remove(obstacle.c_str()), 0);
  EXPECT_EQ(server->Initialize(), Error::kNone);
  EXPECT_TRUE(logs_.Contains("CacheUpdateManager initialization skipped, protected_path_has_value = false, "
                             "cache_update_manager_initialized = false"));
  // A further call on a ready server succeeds as well and only logs that it was already
  // initialized.
  EXPECT_EQ(server->Initialize(), Error::kNone);
  EXPECT_TRUE(logs_.Contains("Server already initialized"));
}

// A cache path that names no folder a cache can use is refused at once,
// for either cache, with the path named: the server never says ready over
// a storage it did not open.
TEST_F(DataStoreServerLifeTest, ACachePathThatIsNoFolderIsRefusedAtInitialize) {
  const std::string file = temp_.Join("file");
  std::ofstream(file) << "not a folder";
  // A path of nullopt means that no such cache is configured, while an empty string is a
  // configured path and is refused like any other unusable one.
  struct Case {
    const char* name;
    std::optional<std::string> mutable_path;
    std::optional<std::string> protected_path;
    std::string line;
  };
  // The protected cases carry a usable mutable path, so the failure can only come from the
  // protected one. The four expected lines differ in cache name or path, so a line from one case
  // cannot satisfy another.
  const std::vector<Case> cases = {
      {"empty mutable path", std::string(), std::nullopt,
       "the mutable cache path is not a folder a cache can use, path=''"},
      {"mutable path a file", file, std::nullopt,
       "the mutable cache path is not a folder a cache can use, path='" + file + "'"},
      {"empty protected path", temp_.Join("mutable"), std::string(),
       "the protected cache path is not a folder a cache can use, path=''"},
      {"protected path a file", temp_.Join("mutable"), file,
       "the protected cache path is not a folder a cache can use, path='" + file + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataStoreServerSettings settings = settings_;
    settings.cache_settings.disk_path_mutable = c.mutable_path;
    settings.cache_settings.disk_path_protected = c.protected_path;
    auto server = MakeServer(settings);
    EXPECT_EQ(server->Initialize(), Error::kCacheIO);
    EXPECT_TRUE(logs_.Contains(c.line));
    EXPECT_EQ(server->SetNetworkMode(false), Error::kPreconditionFailed);
    EXPECT_EQ(server->AddCatalog(kCatalog, Loader(180)).GetError(), Error::kCacheIO);
  }
}

TEST_F(DataStoreServerLifeTest, DestructionCancelsACallbackAddHeldOnTheLatestVersion) {
  // The lookup of the latest version is left hanging, so the add is still open when the server is
  // destroyed and only the destruction can end it.
  service_.Script("/metadata/v1/versions/latest", {test::LoopbackAnswer(200).Hang()});
  auto server = MakeInitializedServer();
  std::promise<client::ApiResponse<CatalogHandle, Error>> answered;
  int calls = 0;
  // No version is given to the loader, which makes the server ask the service for the latest one.
  // It never learns it, hence version=-1 in the log line expected at the end.
  server->AddCatalog(kCatalog, Loader(std::nullopt), [&](client::ApiResponse<CatalogHandle, Error> response) {
    ++calls;
    answered.set_value(std::move(response));
  });
  // Waiting until the requests have reached the service makes sure that the destruction meets an
  // add in flight, not one that has yet to start.
  ASSERT_TRUE(service_.Server().WaitForRequests(2));
  server.reset();
  // The future may be taken after the reset, because the promise keeps a value that was set while
  // the server was going down.
  auto future = answered.get_future();
  const auto response = Take(future);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(response.GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(HasLineMatching("Failed to add catalog to CatalogManager, vkn='" + std::string(kCatalog) +
                              "', version=-1, error=kRequestCancelled"));
}

}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
