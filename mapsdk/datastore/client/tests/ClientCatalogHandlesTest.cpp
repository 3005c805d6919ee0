/*
 * Checks how the client gives out its own catalog handles and maps them to the server's, from
 * AddCatalog through lookups and listing to the release on destruction. Client handles count up
 * from 0 in the order of successful additions, while the test server knows A as 3 and B as 9. The
 * tests compare the client's answers with the server's reference counts, call counts and released
 * handles, and match log lines by pattern because they contain the client's address.
 */
#include <gtest/gtest.h>

#include <regex>

#include "mapsdk/datastore/client/tests/ClientTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace handles_test {

using client_test::MakeServer;
using client_test::Server;

// Searches within each line, so a pattern may cover just a part of it. Parentheses that belong to
// the log text must be escaped in the pattern.
bool AnyLineMatches(const test::LogCapture& capture, const std::string& pattern) {
  const std::regex expression(pattern);
  for (const std::string& line : capture.Lines()) {
    if (std::regex_search(line, expression)) {
      return true;
    }
  }
  return false;
}

TEST(ClientCatalogHandlesTest, AdditionsAsOneTable) {
  test::LogCapture capture;
  auto server = MakeServer();
  DataStoreClient client(server, {});
  // The steps run in order on one client, so each one depends on the catalogs added, or the
  // shutdown made, by those before it.
  struct Step {
    std::string vkn;
    std::optional<std::int64_t> version;
    bool shut_down_first;
    Error error;
    std::size_t handle;
    const char* line;
  };
  // The refused "missing" uses up no handle, which is why B gets 1 rather than 2. An unset version
  // is logged as -1. The last step repeats the duplicate A but expects kForbidden, so the shutdown
  // is checked before the duplicate.
  const std::vector<Step> steps = {
      {"A", 180, false, Error::kNone, 0, "AddCatalog\\(0x[0-9a-f]+, A, 180\\) , client_handle=0, server_handle=3, success"},
      {"missing", std::nullopt, false, Error::kPreconditionFailed, 0,
       "AddCatalog\\(0x[0-9a-f]+, missing, -1\\) catalog not added, not found on server"},
      {"B", std::nullopt, false, Error::kNone, 1, "AddCatalog\\(0x[0-9a-f]+, B, -1\\) , client_handle=1, server_handle=9, success"},
      {"A", 180, false, Error::kInvalidArgument, 0, "AddCatalog\\(0x[0-9a-f]+, A, 180\\) catalog already added"},
      {"A", 180, true, Error::kForbidden, 0, "AddCatalog\\(0x[0-9a-f]+, A, 180\\) instance is shut down"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.vkn);
    if (step.shut_down_first) {
      client.Shutdown();
    }
    ClientCatalogSettings settings;
    settings.version = step.version;
    const auto answer = client.AddCatalog(step.vkn, settings);
    EXPECT_EQ(answer.IsSuccessful(), step.error == Error::kNone);
    EXPECT_EQ(answer.GetError(), step.error);
    // A refused addition reads as result 0, which is also A's valid handle, so only the error
    // tells the two apart.
    EXPECT_EQ(answer.GetResult(), step.handle);
    EXPECT_TRUE(AnyLineMatches(capture, step.line)) << step.line;
  }
  // The refused additions changed no table: two catalogs, one reference each.
  EXPECT_EQ(client.GetCatalogHandle("A"), 0u);
  EXPECT_EQ(client.GetCatalogHandle("B"), 1u);
  EXPECT_EQ(client.GetCatalogHandle("missing"), std::nullopt);
  EXPECT_EQ(server->References(3), 1);
  EXPECT_EQ(server->References(9), 1);
  // B was added without a version; the 7 listed here is the one the server knows. The lookups and
  // the list still answer although the last step shut the client down.
  const std::vector<CatalogListEntry> expected = {{0, "A", 180}, {1, "B", 7}};
  EXPECT_EQ(client.GetCatalogs(), expected);
}

TEST(ClientCatalogHandlesTest, GetCatalogsWithoutCatalogsAsksNothingAndDropsForeignNames) {
  auto server = MakeServer();
  DataStoreClient client(server, {});
  EXPECT_TRUE(client.GetCatalogs().empty());
  EXPECT_EQ(server->GetCatalogsCalls(), 0u);

  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  // The server renames handle 3 behind the client's back: the entry is
  // dropped rather than given a handle the client never issued.
  server->AddKnownCatalog("renamed", 180, 3);
  EXPECT_TRUE(client.GetCatalogs().empty());
  // One call shows that the empty list came from dropping the server's entry, not from skipping
  // the question as happens without catalogs.
  EXPECT_EQ(server->GetCatalogsCalls(), 1u);
}

TEST(ClientCatalogHandlesTest, UnknownClientHandleIsLoggedAndAnswersNothing) {
  test::LogCapture capture;
  DataStoreClientImpl client(MakeServer(), {});
  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  ASSERT_TRUE(client.AddCatalog("B", {}).IsSuccessful());
  EXPECT_EQ(client.GetServerCatalogHandle(1), 9u);
  EXPECT_EQ(client.GetServerCatalogHandle(5), std::nullopt);
  EXPECT_TRUE(AnyLineMatches(capture, "GetServerCatalogHandle\\(0x[0-9a-f]+, 5\\) unknown catalog handle"));
}

TEST(ClientCatalogHandlesTest, DestructionReleasesInHandleOrderAndGoesOnAfterARefusal) {
  test::LogCapture capture;
  auto server = MakeServer();
  server->AddKnownCatalog("C", 1, 2);
  // B is added first and so is released first. Refusing that very release shows that the remaining
  // two are still carried out.
  server->SetReleaseAnswer(9, Error::kUnknownCatalogHandle);
  {
    DataStoreClient client(server, {});
    for (const char* vkn : {"B", "A", "C"}) {
      ASSERT_TRUE(client.AddCatalog(vkn, {}).IsSuccessful());
    }
  }
  // Client handles 0, 1 and 2 stand for B, A and C, hence 9, 3, 2. Order by name would give 3, 9,
  // 2 and ascending server handles 2, 3, 9.
  EXPECT_EQ(server->ReleasedHandles(), (std::vector<CatalogHandle>{9, 3, 2}));
  EXPECT_TRUE(AnyLineMatches(capture, "DataStoreClient\\(0x[0-9a-f]+\\) failed to release catalog, "
                                      "catalog_handle=9, error=kUnknownCatalogHandle"));
  EXPECT_TRUE(AnyLineMatches(capture, "DataStoreClient\\(0x[0-9a-f]+\\) created"));
  EXPECT_TRUE(AnyLineMatches(capture, "DataStoreClient\\(0x[0-9a-f]+\\) destroyed"));
  // Handle 9 is left out here because its release was refused.
  EXPECT_EQ(server->References(3), 0);
  EXPECT_EQ(server->References(2), 0);
}

TEST(ClientCatalogHandlesTest, LoadFilterRefusesOnlyItsTiles) {
  DataStoreClientImpl client(MakeServer(), {});
  ClientCatalogSettings settings;
  // Level 9 is the deepest level this filter lets through; level 10 is the first refused. It
  // belongs to catalog 0 alone, so catalog 1 accepts the same level 10 tile.
  settings.load_filter = [](const geo::TileKey& tile) { return tile.Level() < 10; };
  ASSERT_TRUE(client.AddCatalog("A", settings).IsSuccessful());
  ASSERT_TRUE(client.AddCatalog("B", {}).IsSuccessful());
  EXPECT_TRUE(client.IsLoadAllowed(0, geo::TileKey(0, 0, 9)));
  EXPECT_FALSE(client.IsLoadAllowed(0, geo::TileKey(0, 0, 10)));
  EXPECT_TRUE(client.IsLoadAllowed(1, geo::TileKey(0, 0, 10)));
  // No catalog has handle 7, and a handle without a filter counts as allowed. A true answer
  // therefore does not prove that the handle exists.
  EXPECT_TRUE(client.IsLoadAllowed(7, geo::TileKey(0, 0, 10)));
}

}  // namespace handles_test
}  // namespace
}  // namespace tesk::quellan::datastore
