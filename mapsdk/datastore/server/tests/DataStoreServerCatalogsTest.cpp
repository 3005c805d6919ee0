/*
 * Adds catalogs to a server in the blocking and the callback form and checks which adds share a
 * handle, how credentials are converted, and what happens to a prewarm when the server goes
 * offline. Adding a catalog can start a prewarm in the background, so tests wait for its requests
 * to reach the loopback service before they act on it or count them. Where those counts must be
 * final, the server is destroyed first. Log lines serve as evidence for steps that the returned
 * values do not show.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>

#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "mapsdk/datastore/server/PrepareAddCatalogSettings.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {

using DataStoreServerCatalogsTest = DataStoreServerFixture;

TEST_F(DataStoreServerCatalogsTest, SameCatalogTwiceAnswersOneHandleAndPrewarmsOnce) {
  PublishConfiguration("roads");
  auto server = MakeInitializedServer();
  const auto first = server->AddCatalog(kCatalog, Loader(180));
  ASSERT_TRUE(first.IsSuccessful()) << ErrorToString(first.GetError());
  const std::string vkn(kCatalog);
  EXPECT_TRUE(logs_.Contains("Adding catalog sync, vkn='" + vkn +
                             "', version=180, default_cache_expiration=2592000, prewarm_catalog=1"));
  // The first prewarm must have asked for both blobs before the second add, so that a further
  // request could only come from a second prewarm.
  ASSERT_TRUE(WaitUntil([&] { return BlobRequests("hd") == 1 && BlobRequests("hg") == 1; }));

  AddCatalogSettings again = Loader(180);
  // Only the expiration differs from the first add. It is no part of what identifies a catalog, so
  // the same handle comes back.
  again.default_cache_expiration = AddCatalogSettings::kNoExpiration;
  const auto second = server->AddCatalog(kCatalog, again);
  ASSERT_TRUE(second.IsSuccessful());
  EXPECT_EQ(second.GetResult(), first.GetResult());
  EXPECT_TRUE(logs_.Contains("default_cache_expiration=none, prewarm_catalog=1"));
  const std::string handle = std::to_string(first.GetResult());
  EXPECT_TRUE(logs_.Contains("Catalog already added, vkn='" + vkn + "', version=180, existing_handle=" + handle +
                             ", catalog_handle=" + handle));
  // With the server gone, no background work of its own can raise the counts after they are read.
  server.reset();
  EXPECT_EQ(BlobRequests("hd"), 1U);
  EXPECT_EQ(BlobRequests("hg"), 1U);
}

TEST_F(DataStoreServerCatalogsTest, AddWithoutVersionRecordsTheLatestVersion) {
  auto server = MakeInitializedServer();
  std::promise<client::ApiResponse<CatalogHandle, Error>> answered;
  // Without a version, the server has to look up the latest one before it can answer.
  server->AddCatalog(kCatalog, Loader(std::nullopt, false),
                     [&](client::ApiResponse<CatalogHandle, Error> response) { answered.set_value(response); });
  auto future = answered.get_future();
  const auto latest = Take(future);
  ASSERT_TRUE(latest.IsSuccessful()) << ErrorToString(latest.GetError());
  // The catalog is recorded under the version that was found, 180, not under "no version". That is
  // why the add with an explicit 180 further down meets the same entry.
  EXPECT_TRUE(HasLineMatching("Catalog added, vkn='.*', version=180, catalog_handle=" +
                              std::to_string(latest.GetResult())));

  const auto blocking = server->AddCatalog(kCatalog, Loader(std::nullopt, false));
  ASSERT_TRUE(blocking.IsSuccessful());
  EXPECT_EQ(blocking.GetResult(), latest.GetResult());
  const auto explicit_version = server->AddCatalog(kCatalog, Loader(180, false));
  ASSERT_TRUE(explicit_version.IsSuccessful());
  EXPECT_EQ(explicit_version.GetResult(), latest.GetResult());
  EXPECT_TRUE(logs_.Contains("Catalog already added"));
}

TEST_F(DataStoreServerCatalogsTest, CallbackOfTheCallbackFormMayAddCatalogsItself) {
  auto server = MakeInitializedServer();
  std::promise<std::pair<CatalogHandle, CatalogHandle>> answered;
  // The nested add asks for 180, the version the outer add resolves to, so both must give one
  // handle. The locals are captured by reference, so the test has to wait for the answer before it
  // leaves.
  server->AddCatalog(kCatalog, Loader(std::nullopt, false), [&](client::ApiResponse<CatalogHandle, Error> response) {
    // Takes the catalog lock: it must not be held while this callback runs.
    const auto again = server->AddCatalog(kCatalog, Loader(180, false));
    answered.set_value({response.GetResult(), again.GetResult()});
  });
  auto future = answered.get_future();
  const auto [first, second] = Take(future);
  EXPECT_EQ(first, second);
}

TEST_F(DataStoreServerCatalogsTest, CredentialsBecomeATokenProviderOfTheirOwn) {
  const PreparedServerSettings server = PrepareSettings(settings_);
  const authentication::AccessKeyCredentials credentials("id", "secret", accounts_.TokenEndpointUrl());
  client::AuthenticationSettings given;
  given.api_key_provider = [] { return std::string("key"); };

  AddCatalogSettings only_credentials;
  only_credentials.credentials = credentials;
  // Credentials given alone are turned into a token provider and then dropped from the settings,
  // so the sign-in is described in one place only.
  const AddCatalogSettings converted = PrepareAddCatalogSettings(only_credentials, server);
  EXPECT_FALSE(converted.credentials);
  ASSERT_TRUE(converted.authentication_settings);
  EXPECT_TRUE(converted.authentication_settings->token_provider);
  EXPECT_FALSE(converted.authentication_settings->api_key_provider);

  // When the caller also brings authentication settings, those win: they stay as given, with the
  // key provider and no token provider, and the credentials are left unconverted.
  AddCatalogSettings both = only_credentials;
  both.authentication_settings = given;
  const AddCatalogSettings kept = PrepareAddCatalogSettings(both, server);
  EXPECT_TRUE(kept.credentials);
  ASSERT_TRUE(kept.authentication_settings);
  EXPECT_FALSE(kept.authentication_settings->token_provider);
  EXPECT_TRUE(kept.authentication_settings->api_key_provider);

  // With neither given, no authentication is made up, and other fields such as the version pass
  // through.
  const AddCatalogSettings neither = PrepareAddCatalogSettings(Loader(180), server);
  EXPECT_FALSE(neither.credentials);
  EXPECT_FALSE(neither.authentication_settings);
  EXPECT_EQ(neither.version, 180);
}

TEST_F(DataStoreServerCatalogsTest, EachCatalogSignsInWithItsOwnProvider) {
  PublishConfiguration("roads");
  auto server = MakeInitializedServer();
  // The statistics recorder is one instance for the whole process and may already hold bytes from
  // other tests, so only growth over this value counts.
  const std::uint64_t before = server->GetNetworkStatistics().transferred_bytes;
  // Two versions of one catalog are two separate adds, each with its own credentials. Two token
  // requests are expected; a provider shared by both could serve them with a single token.
  for (const std::int64_t version : {180, 181}) {
    AddCatalogSettings settings = Loader(version);
    settings.credentials = authentication::AccessKeyCredentials("id", "secret", accounts_.TokenEndpointUrl());
    ASSERT_TRUE(server->AddCatalog(kCatalog, settings).IsSuccessful());
  }
  EXPECT_TRUE(WaitUntil([&] { return accounts_.TokenRequests().size() == 2; }));
  // A transfer is counted when the client has read its answer, which may be
  // after the service saw the request; a shutdown before that cancels it.
  EXPECT_TRUE(WaitUntil(
      [&] { return NetworkStatisticsRecorder::Instance().GetTotals().transferred_bytes > before; }));
  server.reset();
  EXPECT_EQ(accounts_.TokenRequests().size(), 2U);
}

TEST_F(DataStoreServerCatalogsTest, GoingOfflineCancelsAPrewarmInFlight) {
  PublishConfiguration("roads");
  // The answer never arrives, so the prewarm stays in flight until something cancels it.
  service_.Script("/query/v1/layers/configuration/partitions", {test::LoopbackAnswer(200).Hang()});
  auto server = MakeInitializedServer();
  const auto added = server->AddCatalog(kCatalog, Loader(180));
  ASSERT_TRUE(added.IsSuccessful());
  // Going offline before the request is out would leave no running prewarm to cancel.
  ASSERT_TRUE(WaitUntil([&] { return !service_.Requests("query").empty(); }));

  EXPECT_EQ(server->SetNetworkMode(false), Error::kNone);
  EXPECT_FALSE(server->IsOnline());
  EXPECT_TRUE(logs_.Contains("DataStoreServer is set to the offline mode"));
  // The prewarm reports its cancellation in its own time, so the line is waited for rather than
  // looked up once.
  EXPECT_FALSE(logs_.WaitForLine([&](const std::string& line) {
                      return line.find("Failed to prewarm, catalog_handle=" + std::to_string(added.GetResult()) +
                                       ", error=kRequestCancelled") != std::string::npos;
                    }).empty());
  // Setting the mode it already has is no error; only the log line differs.
  EXPECT_EQ(server->SetNetworkMode(false), Error::kNone);
  EXPECT_TRUE(logs_.Contains("DataStoreServer is already in the offline mode"));
  EXPECT_EQ(server->SetNetworkMode(true), Error::kNone);
  EXPECT_TRUE(logs_.Contains("DataStoreServer is set to the online mode"));
  EXPECT_TRUE(server->IsOnline());
}

TEST_F(DataStoreServerCatalogsTest, PrefetchGroupsAreReplacedAndRemovedByMaster) {
  auto server = MakeInitializedServer();
  // A group without linked groups is refused and leaves nothing behind, so handle 7 is still
  // unknown to the removal that follows.
  EXPECT_EQ(server->AddPrefetchGroup(7, PrefetchGroup{"roads", {}}), Error::kPreconditionFailed);
  EXPECT_EQ(server->RemovePrefetchGroup(7, "roads"), Error::kUnknownCatalogHandle);

  // No catalog has been added to this server, so 7 is merely a key here: a group may be registered
  // for a handle before any such catalog exists.
  EXPECT_EQ(server->AddPrefetchGroup(7, PrefetchGroup{"roads", {{"labels", nullptr}}}), Error::kNone);
  // The same master again replaces the earlier links instead of adding to them: the log lists
  // names and signs, but no longer labels.
  EXPECT_EQ(server->AddPrefetchGroup(7, PrefetchGroup{"roads", {{"names", nullptr}, {"signs", nullptr}}}),
            Error::kNone);
  EXPECT_TRUE(logs_.Contains("AddPrefetchGroup, catalog_handle=7, master_layer_group=roads, "
                             "linked_layer_groups=names, signs"));
  // Removing a master that is not there succeeds as long as the handle is known. Handle 7 stays
  // known even after its last group is gone, while 8 never had one and is refused.
  EXPECT_EQ(server->RemovePrefetchGroup(7, "rails"), Error::kNone);
  EXPECT_EQ(server->RemovePrefetchGroup(7, "roads"), Error::kNone);
  EXPECT_EQ(server->RemovePrefetchGroup(7, "roads"), Error::kNone);
  EXPECT_EQ(server->RemovePrefetchGroup(8, "roads"), Error::kUnknownCatalogHandle);

  const CatalogLink link{kCatalog, kOther, CatalogLinkInternalType::kIndirect};
  // Links, too, are accepted and removed without either catalog being open.
  EXPECT_TRUE(server->AddLinkedCatalogs({link}));
  EXPECT_TRUE(server->RemoveLinkedCatalogs({link}));
}

}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
