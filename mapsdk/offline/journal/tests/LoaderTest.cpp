#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/offline/journal/Loader.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace loader_test {

namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
using loader::DataStructureType;
using loader::Loader;
using test::LogCapture;

constexpr char kIndexQueryPath[] = "/query/v1/layers/index/partitions";
constexpr char kLayerGroupsBlob[] = "/blob/v1/layers/configuration/data/hg";

/// Every answer a loader gave, with the number of calls.
struct Answers {
  std::mutex mutex;
  std::vector<Loader::Response> responses;
  std::promise<void> first;

  Loader::Callback Callback() {
    return [this](const Loader::Response& response) {
      std::lock_guard<std::mutex> lock(mutex);
      responses.push_back(response);
      if (responses.size() == 1) {
        first.set_value();
      }
    };
  }

  /// Waits for the first answer; a second one is checked by Count.
  Loader::Response Wait() {
    auto future = first.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 10 s";
      std::abort();
    }
    std::lock_guard<std::mutex> lock(mutex);
    return responses.front();
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return responses.size();
  }
};

/// Two map catalogs of a catalog manager, each on its own loopback data
/// service (the second found through the first's lookup), both publishing
/// layer group "A" with its index and a "map_packages" record.
class LoaderTest : public catalog_manager_test::CatalogManagerFixture {
 protected:
  LoaderTest() {
    service_.Lookup().SetResourceAnswer(kOther, test::LoopbackLookupService::ListAnswer({
                                                    {"metadata", "v1", other_.ServiceUrl("metadata"), {}},
                                                    {"query", "v1", other_.ServiceUrl("query"), {}},
                                                    {"blob", "v1", other_.ServiceUrl("blob"), {}},
                                                }));
    for (test::LoopbackDataService* service : {&service_, &other_}) {
      proto::Configuration configuration;
      (*(*configuration.mutable_layer_groups())["A"].mutable_layers_extended())["L-5"].set_layer_bitset_index(1);
      catalog_test::PublishConfiguration(*service, configuration);
      catalog_test::PublishIndex(*service, "A", {geo::TileKey(0, 0, 1).ToQuadKey64()});
      PublishMapPackages(*service, {});
    }
    manager_ = MakeManager();
    first_ = Add(*manager_, kCatalog, 7);
    second_ = Add(*manager_, kOther, 7);
  }

  ~LoaderTest() override { manager_.reset(); }

  /// A "map_packages" record listing one region and `layer_groups`.
  static void PublishMapPackages(test::LoopbackDataService& service, const std::vector<std::string>& layer_groups) {
    proto::Configuration record;
    record.mutable_map_packages()->add_regions()->set_id(1);
    for (const auto& group : layer_groups) {
      record.mutable_map_packages()->add_layer_groups(group);
    }
    catalog_test::PublishPartition(service, "configuration", "map_packages", "hm", record.SerializeAsString());
  }

  Loader::Response Download(const std::vector<std::size_t>& handles,
                            client::FetchOptions fetch_option = client::OnlineIfNotFound) {
    Answers answers;
    loader::DownloadMapRegionsData(*manager_, handles, {}, answers.Callback(), fetch_option);
    Loader::Response response = answers.Wait();
    EXPECT_EQ(answers.Count(), 1U);
    return response;
  }

  std::size_t IndexQueries(test::LoopbackDataService& service) const {
    std::size_t count = 0;
    for (const auto& request : service.Requests("query")) {
      count += request.path.find("/layers/index/") != std::string::npos ? 1 : 0;
    }
    for (const auto& request : service.Requests("metadata")) {
      count += request.path.find("/layers/index/") != std::string::npos ? 1 : 0;
    }
    return count;
  }

  UlvoCatalog& MapCatalog(CatalogHandle handle) {
    return dynamic_cast<UlvoCatalog&>(*manager_->GetCatalog(handle));
  }

  test::LoopbackDataService other_{kOther};
  std::unique_ptr<CatalogManager> manager_;
  CatalogHandle first_ = 0;
  CatalogHandle second_ = 0;
};

TEST_F(LoaderTest, AFailedConfigurationFailsOnlyItsCatalogsRecord) {
  service_.Script(kLayerGroupsBlob, {test::LoopbackAnswer(500, "broken")});
  LogCapture log;
  // The second catalog is listed first: records follow the handles.
  const auto response = Download({second_, first_});
  ASSERT_TRUE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), Error::kNone);
  const std::vector<DataStructureType>& records = response.GetResult();
  ASSERT_EQ(records.size(), 2U);

  const DataStructureType& good = records[0];
  EXPECT_EQ(good.catalog_handle, second_);
  EXPECT_EQ(good.catalog_vkn, kOther);
  EXPECT_EQ(good.catalog_version, 7);
  ASSERT_TRUE(good.configuration && good.configuration->IsSuccessful());
  EXPECT_EQ(good.configuration->GetResult()->GetLayerGroups(), std::vector<std::string>{"A"});
  ASSERT_TRUE(good.map_packages_data && good.map_packages_data->IsSuccessful());
  ASSERT_TRUE(good.indexes && good.indexes->IsSuccessful());
  EXPECT_EQ(good.indexes->GetResult().count("A"), 1U);
  EXPECT_FALSE(good.configuration_prefetch || good.indexes_prefetch);

  const DataStructureType& failed = records[1];
  EXPECT_EQ(failed.catalog_handle, first_);
  ASSERT_TRUE(failed.configuration);
  EXPECT_FALSE(failed.configuration->IsSuccessful());
  ASSERT_TRUE(failed.indexes);
  EXPECT_FALSE(failed.indexes->IsSuccessful());
  EXPECT_EQ(failed.indexes->GetError(), Error::kInvalidData);
  ASSERT_TRUE(failed.map_packages_data && failed.map_packages_data->IsSuccessful());

  EXPECT_TRUE(log.Contains("[INFO] MapRegionsDataDownloader - Download started, catalog_handles=[" +
                           std::to_string(second_) + ", " + std::to_string(first_) + "]"));
  EXPECT_TRUE(log.Contains("[WARN] MapRegionsDataDownloader - Configuration download failed, error=" +
                           ErrorToString(ToDataStoreError(failed.configuration->GetError().GetErrorCode())) +
                           ", catalog_handle=" + std::to_string(first_)));
  EXPECT_TRUE(log.Contains("[INFO] MapRegionsDataDownloader - Download operation complete, catalog_handles=[" +
                           std::to_string(second_) + ", " + std::to_string(first_) + "]"));
}

TEST_F(LoaderTest, MapPackagesWithLayerGroupsNeedNoIndex) {
  PublishMapPackages(service_, {"A"});
  const std::size_t before = IndexQueries(service_);
  const auto response = Download({first_});
  ASSERT_TRUE(response.IsSuccessful());
  const DataStructureType& record = response.GetResult().at(0);
  ASSERT_TRUE(record.indexes && record.indexes->IsSuccessful());
  EXPECT_EQ(record.indexes->GetError(), Error::kNone);
  EXPECT_TRUE(record.indexes->GetResult().empty());
  EXPECT_EQ(IndexQueries(service_), before);
  // The other catalog's record lists none: its index is asked for.
  ASSERT_TRUE(Download({second_}).GetResult().at(0).indexes->IsSuccessful());
  EXPECT_GT(IndexQueries(other_), 0U);
}

TEST_F(LoaderTest, FailedIndexAnswersFallBackToTheCacheOnlyOnNetworkErrors) {
  struct Case {
    const char* name;
    client::FetchOptions fetch_option;
    int status;
    bool falls_back;
  };
  const Case cases[] = {
      {"unavailable, online if not found", client::OnlineIfNotFound, 503, true},
      {"not found, online if not found", client::OnlineIfNotFound, 404, false},
      {"unavailable, online only", client::OnlineOnly, 503, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A catalog of its own per case, so no index is kept in memory.
    const CatalogHandle handle = manager_->AddCatalogOnly(kCatalog, At(), 100 + (&c - cases)).GetResult();
    service_.Script(kIndexQueryPath, {test::LoopbackAnswer(c.status)});
    LogCapture log;
    const auto response = Download({handle}, c.fetch_option);
    ASSERT_TRUE(response.IsSuccessful());
    const DataStructureType& record = response.GetResult().at(0);
    ASSERT_TRUE(record.indexes);
    const std::string fallback = "[WARN] MapRegionsDataDownloader - Failed to get indexes due to network error, "
                                 "fallback to offline, catalog_handle=" +
                                 std::to_string(handle) + ", error=kServiceUnavailable";
    EXPECT_EQ(log.Contains(fallback), c.falls_back);
    if (c.falls_back) {
      // The cache-only read answers success, without the group it lacks.
      EXPECT_TRUE(record.indexes->IsSuccessful());
      EXPECT_TRUE(record.indexes->GetResult().empty());
    } else {
      EXPECT_FALSE(record.indexes->IsSuccessful());
      EXPECT_EQ(record.indexes->GetError(), c.status == 404 ? Error::kNotFound : Error::kServiceUnavailable);
    }
  }
}

TEST_F(LoaderTest, CacheOnlyReadsTheIndexesWithoutTheNetwork) {
  ASSERT_TRUE(Download({first_}).IsSuccessful());
  const std::size_t requests = service_.Requests().size();
  LogCapture log;
  const auto response = Download({first_}, client::CacheOnly);
  ASSERT_TRUE(response.IsSuccessful());
  const DataStructureType& record = response.GetResult().at(0);
  ASSERT_TRUE(record.configuration && record.configuration->IsSuccessful());
  ASSERT_TRUE(record.indexes && record.indexes->IsSuccessful());
  EXPECT_EQ(record.indexes->GetResult().count("A"), 1U);
  EXPECT_EQ(service_.Requests().size(), requests);
  EXPECT_FALSE(log.Contains("fallback to offline"));
}

TEST_F(LoaderTest, CallsThatCannotStartAnswerOnceAtOnce) {
  const std::size_t requests = service_.Requests().size();
  struct Case {
    const char* name;
    std::vector<std::size_t> handles;
    bool successful;
    Error error;
  };
  const Case cases[] = {
      {"no catalogs", {}, true, Error::kNone},
      {"unknown handle", {first_, second_ + 1000}, false, Error::kUnknownCatalogHandle},
      {"repeated handle", {first_, second_, first_}, false, Error::kInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Loader::Response> responses;
    loader::DownloadMapRegionsData(
        *manager_, c.handles, {}, [&responses](const Loader::Response& response) { responses.push_back(response); },
        client::OnlineIfNotFound);
    ASSERT_EQ(responses.size(), 1U);
    EXPECT_EQ(responses[0].IsSuccessful(), c.successful);
    EXPECT_EQ(responses[0].GetError(), c.error);
    EXPECT_TRUE(responses[0].GetResult().empty());
  }
  std::vector<Loader::Response> responses;
  loader::PrefetchMapRegionsData({{first_, {}}, {first_, {}}}, {"A"}, {},
                                 [&responses](const Loader::Response& response) { responses.push_back(response); });
  ASSERT_EQ(responses.size(), 1U);
  EXPECT_EQ(responses[0].GetError(), Error::kInvalidArgument);
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(LoaderTest, PrefetchReportsEachItemAndAnEntryWithoutCatalogFails) {
  const std::size_t missing = second_ + 1000;
  LogCapture log;
  Answers answers;
  loader::PrefetchMapRegionsData({{first_, NonOwningPtr<UlvoCatalog>(&MapCatalog(first_))}, {missing, {}}}, {"A"}, {},
                                 answers.Callback());
  const auto response = answers.Wait();
  ASSERT_TRUE(response.IsSuccessful());
  ASSERT_EQ(response.GetResult().size(), 2U);

  const DataStructureType& done = response.GetResult()[0];
  ASSERT_TRUE(done.configuration_prefetch && done.indexes_prefetch && done.map_packages_data);
  EXPECT_TRUE(done.configuration_prefetch->IsSuccessful());
  EXPECT_TRUE(done.indexes_prefetch->IsSuccessful());
  EXPECT_TRUE(done.map_packages_data->IsSuccessful());
  EXPECT_FALSE(done.configuration || done.indexes);
  // What was prefetched reads from the cache now.
  EXPECT_TRUE(MapCatalog(first_).GetIndexFromCache("A").IsSuccessful());
  EXPECT_TRUE(MapCatalog(first_).GetMapPackageConfiguration().IsSuccessful());

  const DataStructureType& without = response.GetResult()[1];
  EXPECT_EQ(without.catalog_handle, missing);
  for (const auto* item : {&*without.configuration_prefetch, &*without.indexes_prefetch}) {
    EXPECT_FALSE(item->IsSuccessful());
    EXPECT_EQ(item->GetError().GetErrorCode(), client::ErrorCode::kPreconditionFailed);
    EXPECT_EQ(item->GetError().GetHttpStatus(), -9);
    EXPECT_EQ(item->GetError().GetMessage(), "Precondition failed");
  }
  EXPECT_EQ(without.map_packages_data->GetError().GetMessage(), "Precondition failed");
  EXPECT_TRUE(log.Contains("[ERROR] MapRegionsDataDownloader - Catalog is not found, catalog_handle=" +
                           std::to_string(missing)));
  EXPECT_TRUE(log.Contains("[INFO] MapRegionsDataDownloader - Prefetch operation complete"));
  EXPECT_EQ(answers.Count(), 1U);
}

TEST_F(LoaderTest, ACatalogReleasedDuringTheDownloadAnswersItsRecordCancelled) {
  // The configuration answer waits; meanwhile the manager lets the catalog
  // go and the last holder destroys it, which cancels the read.
  auto release = std::make_shared<test::Gate>();
  service_.ScriptHeld(kLayerGroupsBlob, test::LoopbackAnswer(200), release);
  Answers answers;
  loader::DownloadMapRegionsData(*manager_, {first_, second_}, {}, answers.Callback(), client::OnlineIfNotFound);
  auto removed = manager_->RemoveReference(first_);
  ASSERT_TRUE(removed.IsSuccessful());
  std::thread destroy([catalog = std::move(removed.MoveResult().catalog)]() mutable { catalog.reset(); });
  const auto response = answers.Wait();
  release->Open();
  destroy.join();
  ASSERT_TRUE(response.IsSuccessful());
  ASSERT_EQ(response.GetResult().size(), 2U);
  const DataStructureType& cancelled = response.GetResult()[0];
  ASSERT_TRUE(cancelled.configuration);
  EXPECT_EQ(cancelled.configuration->GetError().GetErrorCode(), client::ErrorCode::kCancelled);
  EXPECT_TRUE(response.GetResult()[1].configuration->IsSuccessful());
  EXPECT_EQ(answers.Count(), 1U);
}

}  // namespace loader_test
}  // namespace
}  // namespace tesk::quellan::datastore
