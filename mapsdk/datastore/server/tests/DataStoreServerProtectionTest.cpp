/*
 * Drives tile protection and release through a server whose catalog manager records its calls, so
 * a test can compare the exact operations, handles and tiles that the server passes on. The
 * fixture queues the server's own tasks on a manual scheduler, where they wait until a test or the
 * destructor runs them. A typical test adds a catalog, which takes a reference, clears the
 * recorded calls, sends requests and reads back the calls and the log. Protect and Release give
 * the tests no result to check, so a refusal shows only as a log line and as calls that did not
 * happen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/datastore/server/tests/HeldDownloadsServer.h"
#include "mapsdk/datastore/server/tests/RecordingCatalogManager.h"
#include "platform/core/geo/TileKeyOrder.h"
#include "tests/support/ManualTaskScheduler.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_protection_test {

using datastore::server_load_test::HeldDownloadsServer;
using datastore::server_load_test::RecordingCatalogManager;

/// An area of 10 by 10 degrees inside the level-2 tile (1, 2).
geo::GeoRectangle SmallArea() {
  return geo::GeoRectangle(geo::GeoCoordinates::FromDegrees(10, 10), geo::GeoCoordinates::FromDegrees(20, 20));
}

// Names no single tiles: a test that wants some fills `tile_keys` afterwards. A version of nullopt
// is refused by Protect, while Release takes it as "all versions".
TileProtectionRequest AreaRequest(std::uint32_t max_level, std::optional<std::int64_t> version) {
  TileProtectionRequest request;
  request.area = SmallArea();
  request.max_level = max_level;
  request.version = version;
  request.layer_group = "roads";
  return request;
}

// Takes its argument by value so that the recorded call keeps its own order. The order in which
// the server hands over tiles is not part of what the tests check.
std::vector<geo::TileKey> Sorted(std::vector<geo::TileKey> tiles) {
  std::sort(tiles.begin(), tiles.end(), geo::TileKeyOrder());
  return tiles;
}

/// A server over a recording catalog manager, its own tasks queued on a
/// scheduler the test drives.
class DataStoreServerProtectionTest : public DataStoreServerFixture {
 protected:
  // The factory captures `this` and stores a raw pointer to the manager it makes, so `catalogs_`
  // stays null until the server calls the factory. The shared pointer goes to the server, and the
  // test does not extend the manager's life.
  DataStoreServerProtectionTest() {
    DataStoreServerImpl::Parts parts;
    parts.server_task_scheduler = manual_;
    parts.make_catalog_manager = [this](const DataStoreServerSettings& settings) {
      auto manager = std::make_shared<RecordingCatalogManager>(settings);
      catalogs_ = manager.get();
      return manager;
    };
    server_ = std::make_unique<HeldDownloadsServer>(settings_, parts);
    EXPECT_EQ(server_->Initialize(), Error::kNone);
  }

  ~DataStoreServerProtectionTest() override {
    // Queued tasks run while the server still exists; after the reset they could reach an object
    // that is gone.
    manual_->RunAll();
    server_.reset();
  }

  // Each call takes one reference, and adding the same version again gives the same handle. A
  // failure is reported with EXPECT because gtest's ASSERT macros need a function that returns
  // void.
  CatalogHandle AddAt(std::int64_t version) {
    const auto added = server_->AddCatalog(kCatalog, Loader(version, false));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    return added.GetResult();
  }

  // Keeps only the operation names, in call order, so one comparison also proves that no other
  // call was recorded in between.
  std::vector<std::string> Operations() const {
    std::vector<std::string> operations;
    for (const auto& call : catalogs_->Calls()) {
      operations.push_back(call.operation);
    }
    return operations;
  }

  std::shared_ptr<test::ManualTaskScheduler> manual_ = std::make_shared<test::ManualTaskScheduler>();
  std::unique_ptr<HeldDownloadsServer> server_;
  RecordingCatalogManager* catalogs_ = nullptr;
};

TEST_F(DataStoreServerProtectionTest, AreaTilesAndTheirAncestorsAreProtectedForced) {
  const CatalogHandle handle = AddAt(180);
  // Drops what adding the catalog recorded, so the exact comparison below starts at Protect.
  catalogs_->ClearCalls();
  TileProtectionRequest request = AreaRequest(2, 180);
  // The first key is also the tile that the area covers at level 2, and the second lies outside
  // the area's result.
  request.tile_keys = {geo::TileKey(1, 2, 2), geo::TileKey(5, 5, 4)};
  server_->Protect(kCatalog, request);

  const auto calls = catalogs_->Calls();
  ASSERT_EQ(Operations(), (std::vector<std::string>{"FindCatalog", "Protect"}));
  EXPECT_FALSE(calls[0].force);  // the lookup takes no reference
  EXPECT_EQ(calls[1].handle, handle);
  EXPECT_EQ(calls[1].layer, "roads");
  EXPECT_TRUE(calls[1].force);
  // Halving row and column leads from (1, 2, 2) to (0, 1, 1) and (0, 0, 0). The tile named twice,
  // by area and by key, arrives once. Only the area brings its ancestors: (5, 5, 4) comes without
  // its parent (2, 2, 3).
  EXPECT_EQ(Sorted(calls[1].tiles), (std::vector<geo::TileKey>{geo::TileKey(0, 0, 0), geo::TileKey(0, 1, 1),
                                                               geo::TileKey(1, 2, 2), geo::TileKey(5, 5, 4)}));
}

TEST_F(DataStoreServerProtectionTest, RefusedProtectionsLookNothingUp) {
  AddAt(180);
  struct Case {
    const char* name;
    TileProtectionRequest request;
    const char* line;
  };
  TileProtectionRequest empty;
  // A south edge at 20 above a north edge at 10 leaves the rectangle empty, and no tile keys are
  // given either, so the request names no tile at all.
  empty.area = geo::GeoRectangle(geo::GeoCoordinates::FromDegrees(20, 0), geo::GeoCoordinates::FromDegrees(10, 0));
  empty.version = 180;
  // Level 31 is still accepted and 32 is not, so this request passes the validity check and fails
  // only on the number of its tiles.
  TileProtectionRequest world = AreaRequest(31, 180);
  world.area = geo::GeoRectangle(geo::GeoCoordinates::FromDegrees(-90, -180), geo::GeoCoordinates::FromDegrees(90, 180));
  // The order matters twice. The log is not cleared between cases and the line of "nothing named"
  // is also the start of the next case's line, so it has to come first. The last case must stay
  // last because the check after the loop sees only its calls.
  const std::vector<Case> cases = {
      {"no version", AreaRequest(2, std::nullopt),
       "Failed to protect the tiles, catalog version is not set, vkn='vkn:local:data::acct:roads', "
       "request=SW=(10, 10), NE=(20, 20), tile_keys size=0, max_level=2, layer_group=roads"},
      {"nothing named", empty, "Failed to protect the tiles, request is not valid"},
      {"below the deepest level", AreaRequest(32, 180),
       "Failed to protect the tiles, request is not valid, vkn='vkn:local:data::acct:roads', "
       "request=SW=(10, 10), NE=(20, 20), tile_keys size=0, max_level=32, version=180, layer_group=roads"},
      {"too many tiles", world, "max_level=31, version=180"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catalogs_->ClearCalls();
    server_->Protect(kCatalog, c.request);
    EXPECT_TRUE(logs_.Contains(c.line));
    const auto operations = Operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "Protect"), 0);
  }
  // Only the lookup of a valid request with a version runs; the count of
  // the world's tiles is checked after it.
  EXPECT_EQ(Operations(), std::vector<std::string>{"FindCatalog"});
}

TEST_F(DataStoreServerProtectionTest, ReleaseFindsEveryVersionOrEveryCatalog) {
  const CatalogHandle old_version = AddAt(179);
  const CatalogHandle new_version = AddAt(180);
  catalogs_->ClearCalls();
  // Level 0 reduces the area to the root tile, and with no version the release reaches both 179
  // and 180, one recorded call for each handle.
  server_->Release(kCatalog, AreaRequest(0, std::nullopt));
  auto calls = catalogs_->Calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].operation, "Release");
  EXPECT_EQ((std::vector<CatalogHandle>{calls[0].handle, calls[1].handle}),
            (std::vector<CatalogHandle>{old_version, new_version}));
  EXPECT_EQ(calls[1].tiles, std::vector<geo::TileKey>{geo::TileKey(0, 0, 0)});

  catalogs_->ClearCalls();
  server_->Release("", AreaRequest(0, std::nullopt));
  EXPECT_EQ(Operations(), std::vector<std::string>{"ReleaseTiles"});
  // The calls are not cleared before the next comparison: the list goes straight from ReleaseTiles
  // to ReleaseAllTiles, which shows that the unknown catalog caused no call.
  server_->Release(kOther, AreaRequest(0, std::nullopt));
  server_->Release();
  EXPECT_EQ(Operations(), (std::vector<std::string>{"ReleaseTiles", "ReleaseAllTiles"}));
  // Equal indexes mean that the first such line is the one naming kOther, so the releases before
  // it logged none. The check against 0 keeps two absent lines from passing as equal.
  EXPECT_EQ(LineIndex("Failed to release the tiles, catalog is not found"),
            LineIndex("Failed to release the tiles, catalog is not found, vkn='" + std::string(kOther)));
  EXPECT_GE(LineIndex("Failed to release the tiles, catalog is not found"), 0);
}

TEST_F(DataStoreServerProtectionTest, TheLastReleaseRemovesTheCatalog) {
  const CatalogHandle handle = AddAt(180);
  ASSERT_EQ(AddAt(180), handle);  // a second reference
  PrefetchGroup group{"m", {{"l", nullptr}}};
  ASSERT_EQ(server_->AddPrefetchGroup(handle, group), Error::kNone);
  const geo::TileKey tile(1, 2, 3);
  server_->TriggerLinkedLayerGroups(handle, "m", tile, client::CancellationContext());
  // The download is held, so the tile is still in flight when the first reference goes.
  ASSERT_EQ(server_->held.size(), 1U);

  EXPECT_EQ(server_->ReleaseCatalog(handle), Error::kNone);
  EXPECT_TRUE(catalogs_->HasCatalog(handle));
  // With one of two references left, the catalog stays and no waiting task is queued.
  EXPECT_EQ(manual_->Pending(), 0U);
  // The tiles in flight were forgotten with the reference.
  server_->TriggerLinkedLayerGroups(handle, "m", tile, client::CancellationContext());
  EXPECT_EQ(server_->held.size(), 2U);
  server_->Release(kCatalog, AreaRequest(0, std::nullopt));
  // Has to run before the catalog is gone, since the log keeps its lines and the same text is
  // expected further down.
  EXPECT_FALSE(logs_.Contains("Failed to release the tiles, catalog is not found"));

  EXPECT_EQ(server_->ReleaseCatalog(handle), Error::kNone);
  // The catalog leaves the manager within the call itself, before the queued task has run.
  EXPECT_FALSE(catalogs_->HasCatalog(handle));
  EXPECT_TRUE(logs_.Contains("Catalog released, regions erased false, active jobs erased false, catalog_handle=" +
                             std::to_string(handle)));
  // The wait for the catalog's requests is a task of the server's pool.
  EXPECT_EQ(manual_->PendingPriorities(), std::deque<std::uint32_t>{500});
  manual_->RunAll();
  server_->Release(kCatalog, AreaRequest(0, std::nullopt));
  EXPECT_TRUE(logs_.Contains("Failed to release the tiles, catalog is not found"));

  // One release more than there were references is answered with an error and leaves a log line.
  EXPECT_EQ(server_->ReleaseCatalog(handle), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(logs_.Contains("Failed to release catalog from CatalogManager, catalog_handle=" +
                             std::to_string(handle) + ", error=kUnknownCatalogHandle"));
}

TEST_F(DataStoreServerProtectionTest, UninitializedServerRefusesEveryOperation) {
  // Initialize is never called. Handle 3 was never given out, yet the answer is
  // kPreconditionFailed and not kUnknownCatalogHandle, so the initialization check comes before
  // the lookup.
  DataStoreServerImpl server(settings_);
  server.Protect(kCatalog, AreaRequest(2, 180));
  server.Release(kCatalog, AreaRequest(2, 180));
  server.Release();
  EXPECT_EQ(server.ReleaseCatalog(3), Error::kPreconditionFailed);
  for (const char* line : {"Failed to protect tiles, the server is not initialized",
                           "Failed to release tiles, the server is not initialized",
                           "Failed to release, the server is not initialized",
                           "Failed to release catalog, the server is not initialized, catalog_handle=3"}) {
    EXPECT_TRUE(logs_.Contains(line)) << line;
  }
}

}  // namespace server_protection_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
