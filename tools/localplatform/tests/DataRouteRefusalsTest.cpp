/*
 * Runs the local platform service and checks what its data routes refuse: bad or expired bearer
 * tokens, and paths that try to leave the catalog. Raw HTTP requests are used where the exact
 * bytes matter, and the real client classes where the effect on the client's cache matters. The
 * tests move the service's clock to let tokens expire without waiting. Most expected contents come
 * from the "groups" blob of the sample catalog.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/cache/DefaultCache.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/dataservice/read/repositories/DataRepository.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"
#include "tools/localplatform/tests/LocalPlatformFixture.h"
#include "tools/localplatform/tests/RawHttp.h"

namespace tesk::localplatform::testing {
namespace {

// Unix time in whole seconds, shifted by the argument.
std::int64_t SecondsFromNow(std::int64_t seconds) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         seconds;
}

class DataRouteRefusalsTest : public LocalPlatformFixture {
 protected:
  // Starts the service before each test body, as GoogleTest builds a new fixture object for each
  // test.
  DataRouteRefusalsTest() { Start(); }

  std::string ValidToken() {
    authentication::TokenProvider<300> provider(TokenSettings());
    client::CancellationContext context;
    const auto token = provider(context);
    // EXPECT is used because ASSERT macros return without a value and so don't compile in a
    // function that returns a string.
    EXPECT_TRUE(token.IsSuccessful()) << token.GetError().GetMessage();
    return token.GetResult().GetAccessToken();
  }

  // The handle goes in unescaped, so the caller must pass text that is already fit for a URL.
  std::string BlobTarget(const std::string& layer, const std::string& handle) const {
    return std::string("/direct/v1/blobstore/catalogs/") + kUlvo + "/layers/" + layer + "/data/" + handle;
  }
};

TEST_F(DataRouteRefusalsTest, BearerTokensOtherThanIssuedOnesAnswer401) {
  const std::string token = ValidToken();
  const std::string target = BlobTarget("configuration", CatalogFolderWriter::Handle("groups"));
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  std::string changed = token;
  // Picks a character that surely differs from the first one, so the token keeps its length and is
  // wrong in a single place.
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  // The two rows that expect 200 show that the target itself is good, so the 401 answers must come
  // from the header. They also pin down that the scheme name is matched without regard to case.
  const Case cases[] = {
      {"valid", "Authorization: Bearer " + token + "\r\n", 200},
      {"scheme in other case", "Authorization: bearer " + token + "\r\n", 200},
      {"none", "", 401},
      {"malformed", "Authorization: Bearer\r\n", 401},
      {"other scheme", "Authorization: Basic " + token + "\r\n", 401},
      {"unknown", "Authorization: Bearer " + changed + "\r\n", 401},
      {"shortened", "Authorization: Bearer " + token.substr(1) + "\r\n", 401},
  };
  for (const Case& c : cases) {
    const std::string answer = SendRaw(service_->Port(), RawGet(target, c.headers));
    EXPECT_EQ(RawStatus(answer), c.status) << c.name;
  }
  // Without a token, even unknown catalogs and routes answer 401 instead of 404, so the answer
  // doesn't tell which of them exist.
  for (const char* route : {"/lookup/v1/platform/apis", "/direct/v1/metadata/catalogs/nosuch/versions/latest",
                            "/nosuch"}) {
    EXPECT_EQ(RawStatus(SendRaw(service_->Port(), RawGet(route))), 401) << route;
  }

  // A token outlives nothing: an hour later by the service's clock it is gone.
  service_->SetClockOffset(std::chrono::seconds(3601));
  EXPECT_EQ(RawStatus(SendRaw(service_->Port(), RawGet(target, "Authorization: Bearer " + token + "\r\n"))), 401);
  const auto log = service_->RequestLog();
  // The last entry belongs to the request just sent with the expired token.
  EXPECT_FALSE(log.back().valid_bearer);
  for (const auto& entry : log) {
    // Log lines say whether the bearer was valid, but must not contain the token itself.
    EXPECT_EQ(entry.ToLine().find(token), std::string::npos);
  }
}

TEST_F(DataRouteRefusalsTest, RefusedTokensLeaveTheClientsCacheAlone) {
  const auto cache = OpenCache();

  const client::VKN catalog(kUlvo);
  auto settings = ClientSettings();
  settings.cache = cache;
  dataservice::read::repository::NamedMutexStorage mutexes;
  const std::string handle = CatalogFolderWriter::Handle("groups");
  dataservice::read::model::Partition partition;
  partition.SetDataHandle(handle);
  // The lookup hands out clients that sign with its settings' token.
  const auto read = [&](const client::TeskClientSettings& with, client::FetchOptions option) {
    const auto lookup = std::make_shared<client::ApiLookupClient>(catalog, with);
    return dataservice::read::repository::DataRepository(catalog, with, lookup, mutexes)
        .GetBlobData("configuration", "blob", partition, option, std::nullopt, {}, false);
  };
  ASSERT_TRUE(read(settings, client::OnlineIfNotFound).IsSuccessful());
  const std::string key = cache::KeyGenerator::CreateDataHandleKey(kUlvo, "configuration", handle);
  // Proves that the first read filled the cache; without this the check at the end would have
  // nothing to compare with.
  ASSERT_TRUE(cache->Read(key).IsSuccessful());

  auto unknown = settings;
  unknown.authentication_settings->token_provider = [](client::CancellationContext&) {
    // The token has the length of an issued one but was never issued, and its expiry lies an hour
    // ahead so that the client has no reason to think it has run out.
    return client::ApiResponse<client::OauthToken, client::ApiError>(
        client::OauthToken(std::string(64, 'a'), SecondsFromNow(3600)));
  };
  // The blob is already cached, so a 401 here shows that OnlineOnly did go to the service.
  const auto refused = read(unknown, client::OnlineOnly);
  EXPECT_EQ(refused.GetError().GetHttpStatus(), 401);
  service_->SetClockOffset(std::chrono::hours(2));
  // The settings that worked before are refused too, now that the service's clock is two hours
  // ahead.
  EXPECT_EQ(read(settings, client::OnlineOnly).GetError().GetHttpStatus(), 401);

  // Neither 401 may remove the entry or overwrite it with the error answer.
  const auto kept = cache->Read(key);
  ASSERT_TRUE(kept.IsSuccessful());
  ASSERT_TRUE(kept.GetResult());
  EXPECT_EQ(std::string(kept.GetResult()->begin(), kept.GetResult()->end()), "groups");
}

TEST_F(DataRouteRefusalsTest, PathSegmentsNeverReachTheFileSystem) {
  const std::string bearer = "Authorization: Bearer " + ValidToken() + "\r\n";
  // Blobs are read at start-up; from here on no file is opened at all, so the
  // folder may go and the service still answers from its maps.
  std::filesystem::remove_all(temp_.Join("catalog"));
  std::ofstream(temp_.Join("outside"), std::ios::binary) << "outside";
  const std::string base = std::string("/direct/v1/blobstore/catalogs/") + kUlvo + "/layers/configuration/data/";
  // The targets mix plain dots, escaped slashes and escaped dots, in the handle, layer and catalog
  // places. RequestTarget splits before it decodes, so "..%2F..%2F..%2F..%2Foutside" arrives as a
  // single segment "../../../../outside", which is just a name that no map contains.
  for (const std::string& target : std::vector<std::string>{
           base + "..",
           base + "../../../../outside",
           base + "..%2F..%2F..%2F..%2Foutside",
           base + "%2Fetc%2Fpasswd",
           base + "%2E%2E",
           base + "blobs%2F" + CatalogFolderWriter::Handle("groups"),
           std::string("/direct/v1/blobstore/catalogs/") + kUlvo + "/layers/..%2Fconfiguration/data/" +
               CatalogFolderWriter::Handle("groups"),
           std::string("/direct/v1/blobstore/catalogs/..%2F") + kUlvo + "/layers/configuration/data/x",
           std::string("/direct/v1/metadata/catalogs/") + kUlvo + "/layers/%2E%2E/partitions",
       }) {
    const std::string answer = SendRaw(service_->Port(), RawGet(target, bearer));
    EXPECT_EQ(RawStatus(answer), 404) << target;
    EXPECT_EQ(answer.find("outside\r"), std::string::npos);
  }
  // "%zz" is no valid escape, so the target can't be parsed and the answer is 400, unlike the
  // well-formed but unknown names above.
  EXPECT_EQ(RawStatus(SendRaw(service_->Port(), RawGet(base + "%zz", bearer))), 400);
  // A proper handle is still served after the folder was removed, which shows that the 404 answers
  // were not caused by the missing files.
  const std::string served = SendRaw(service_->Port(), RawGet(base + CatalogFolderWriter::Handle("groups"), bearer));
  EXPECT_EQ(RawStatus(served), 200);
  // The body ends the answer, and "groups" has 6 characters.
  EXPECT_EQ(served.substr(served.size() - 6), "groups");
}

}  // namespace
}  // namespace tesk::localplatform::testing
