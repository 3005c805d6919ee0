/*
 * Drives the configuration fetcher through a counting catalog against a loopback data service, to
 * check how many requests its callers cause and what each caller is answered. A full fetch asks
 * for the partitions of the "configuration" layer, downloads blobs by the data handles listed
 * there and decodes them. Tests publish partitions and blobs before Start builds the catalog and
 * then the fetcher on it. They hold or damage single answers by script, and read the catalog's
 * counters, the service's request list and the log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/catalog/CatalogConfigurationFetcher.h"
#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "platform/core/utils/Crc32c.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace fetcher_test {

namespace read = dataservice::read;
namespace proto = com::varnok::platform::schema::quellan::v1::configuration;

using Fetcher = CatalogConfigurationFetcher;

constexpr char kQueryPath[] = "/query/v1/layers/configuration/partitions";
// The path ends in the data handle "hg", so a script on it touches the groups blob and leaves the
// descriptors blob "hd" alone.
constexpr char kGroupsBlobPath[] = "/blob/v1/layers/configuration/data/hg";

// A catalog that counts the reads the fetcher makes through it.
class CountingCatalog : public InspectableCatalog {
 public:
  using InspectableCatalog::InspectableCatalog;

  // Counts before passing the call on, so a test can read the number while the service still holds
  // the answer. Cache-only calls count too, although they send no request.
  void GetPartitions(const std::string& layer, std::vector<std::string> ids, client::FetchOptions option,
                     client::CancellationContext context, Callback<read::PartitionsResponse> callback) override {
    ++partitions_calls;
    InspectableCatalog::GetPartitions(layer, std::move(ids), option, std::move(context), std::move(callback));
  }

  void GetData(const std::string& layer, std::optional<std::string> partition_id,
               std::optional<std::string> data_handle, client::FetchOptions option,
               std::optional<std::uint32_t> priority, client::CancellationContext context,
               Callback<read::DataResponse> callback) override {
    // Has to come before the forwarding call, which moves data_handle away. A read with a handle
    // fetches a blob; one without a handle is what the fetcher uses to hand an answer on.
    ++(data_handle ? blob_calls : dispatch_calls);
    InspectableCatalog::GetData(layer, std::move(partition_id), std::move(data_handle), option, priority,
                                std::move(context), std::move(callback));
  }

  void GetPartitionData(const std::string& layer, const read::model::Partition& metadata,
                        client::FetchOptions option, client::CancellationContext context,
                        Callback<read::DataResponse> callback) override {
    // Shares the counter with reads by handle, so blob_calls is the number of blob reads whichever
    // way the fetcher takes.
    ++blob_calls;
    InspectableCatalog::GetPartitionData(layer, metadata, option, std::move(context), std::move(callback));
  }

  // Answers from the list a test has set, not from the real cache, and counts the question
  // whatever the answer is.
  bool IsPartitionCached(const std::string& layer, const std::string& partition_id) override {
    ++cache_tests;
    return layer == "configuration" && std::count(cached.begin(), cached.end(), partition_id) != 0;
  }

  // The counters are atomic because the fetcher goes on to its blob step on task threads. The list
  // of cached partitions has no such protection and is to be set between calls.
  std::atomic<int> partitions_calls{0};
  std::atomic<int> blob_calls{0};
  std::atomic<int> dispatch_calls{0};
  std::atomic<int> cache_tests{0};
  std::vector<std::string> cached;
};

// Layer groups by name, each a list of (layer key, layer bitset index).
using GroupLayers = std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>>;

// A group with no layers still gets an entry, because indexing the map creates it. With no groups
// at all the message is empty and serializes to an empty string.
std::string ConfigurationText(const GroupLayers& groups) {
  proto::Configuration config;
  for (const auto& [group, layers] : groups) {
    auto& entry = (*config.mutable_layer_groups())[group];
    for (const auto& [key, index] : layers) {
      (*entry.mutable_layers_extended())[key].set_layer_bitset_index(index);
    }
  }
  return config.SerializeAsString();
}

// Builds a small descriptor set, one file with one message, and leaves the layer groups unset, as
// the two halves of the configuration travel in separate blobs.
std::string DescriptorsText() {
  proto::Configuration config;
  auto* file = config.mutable_layer_descriptors()->add_file();
  file->set_name("fetcher.proto");
  file->set_package("fetcher");
  file->add_message_type()->set_name("Attribute");
  return config.SerializeAsString();
}

// Leaves checksum and size at their defaults; tests about those checks set them on the returned
// entry.
test::LoopbackDataService::Partition Entry(std::string id, std::string data_handle) {
  test::LoopbackDataService::Partition partition;
  partition.id = std::move(id);
  partition.data_handle = std::move(data_handle);
  return partition;
}

int CountLines(const test::LogCapture& log, const std::string& text) {
  // A copy of the lines, so that begin and end belong to the same list even if other threads go on
  // logging.
  const auto lines = log.Lines();
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != line.npos; }));
}

// Carries one answer from a callback on some thread to the waiting test. The callback keeps the
// address of this object, which must therefore stay in place until it has been called. Get may be
// used once, as it takes the value out of the future, and a second answer would make set_value
// throw.
template <typename Response>
struct Pending {
  std::promise<Response> promise;
  // Taken from the promise during construction, so the promise has to be declared first.
  std::future<Response> future = promise.get_future();

  std::function<void(Response)> Callback() {
    return [this](Response response) { promise.set_value(std::move(response)); };
  }
  Response Get() {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }
  // A wait of zero seconds asks for the state without blocking.
  bool Ready() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

class ConfigurationFetcherTest : public CatalogFixture {
 protected:
  // Opens both gates first, so that no answer stays held when a test ends early, then waits for
  // the catalog's requests. This body runs before the members are destroyed, so late callbacks
  // still find the fetcher and the gates alive. A test that has already reset the catalog skips
  // the wait.
  ~ConfigurationFetcherTest() override {
    hold_->Open();
    blob_hold_->Open();
    if (catalog_) {
      catalog_->CancelPendingRequestsAndWait();
    }
  }

  // Without the groups partition the blob "hg" is still stored but not listed, so the fetcher has
  // no handle to ask for it with. The flag keeps Start from publishing its defaults on top.
  void Publish(std::string groups, std::string descriptors = DescriptorsText(), bool with_groups = true) {
    published_ = true;
    service_.AddPartition("configuration", Entry("layer_descriptors", "hd"));
    if (with_groups) {
      service_.AddPartition("configuration", Entry("layer_groups", "hg"));
    }
    service_.SetBlob("configuration", "hd", std::move(descriptors));
    service_.SetBlob("configuration", "hg", std::move(groups));
  }

  Fetcher& Start() {
    if (!published_) {
      Publish(ConfigurationText({{"rendering", {{"Road-14", 1}, {"Building-14", 2}}}}));
    }
    Catalog::CatalogSettings settings;
    // The version appears in the fetcher's log lines, such as "metadata of version=7", which tests
    // wait for.
    settings.version = 7;
    catalog_ = std::make_unique<CountingCatalog>(kCatalog, settings, settings_, true);
    // The fetcher works on a reference to the catalog, so the catalog is built first and must
    // outlive it.
    fetcher_ = std::make_unique<Fetcher>(*catalog_);
    return *fetcher_;
  }

  // Holds the next metadata answer (a success) until hold_ opens.
  void HoldMetadata() {
    service_.ScriptHeld(kQueryPath,
                        test::LoopbackAnswer(200, R"({"partitions":[{"partition":"layer_descriptors","dataHandle":"hd"},)"
                                                  R"({"partition":"layer_groups","dataHandle":"hg"}]})")
                            .Header("Content-Type", "application/json"),
                        hold_);
  }

  // Blocks until the answer is there, which the local Pending needs, since the callback writes
  // into it.
  Fetcher::FetchConfigurationResponse FetchAll() {
    Pending<Fetcher::FetchConfigurationResponse> done;
    fetcher_->FetchConfiguration({}, done.Callback());
    return done.Get();
  }

  // Counts from the start of the service, across all catalogs of a test, so tests with several
  // rounds compare differences.
  std::size_t QueryRequests() const { return service_.Requests("query").size(); }

  /// Whether the service has received `count` metadata requests within 10 s.
  bool WaitForQueryRequests(std::size_t count) const { return WaitForRequests("query", count); }

  /// Whether `service` has received `count` requests within 10 s.
  bool WaitForRequests(const std::string& service, std::size_t count) const {
    // Returns true for more requests than asked for as well, so tests check exact numbers
    // separately.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service_.Requests(service).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // A gate apart from the metadata gate, so a test can let the list through and still hold the
  // blob.
  std::shared_ptr<test::Gate> blob_hold_ = std::make_shared<test::Gate>();
  // Declared before the fetcher that refers to it: members are destroyed in reverse order, so the
  // fetcher goes first.
  std::unique_ptr<CountingCatalog> catalog_;
  std::unique_ptr<Fetcher> fetcher_;
  bool published_ = false;
};

TEST_F(ConfigurationFetcherTest, ConcurrentCallersShareOneMetadataRequestOneBlobAndOneDecode) {
  auto& fetcher = Start();
  test::LogCapture log;
  HoldMetadata();
  service_.ScriptHeld(kGroupsBlobPath,
                      test::LoopbackAnswer(200, ConfigurationText({{"rendering", {{"Road-14", 1}}}})), blob_hold_);
  Pending<Fetcher::CatalogConfigurationResponse> first;
  Pending<Fetcher::CatalogConfigurationResponse> second;
  fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, {}, first.Callback());
  fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, {}, second.Callback());
  // Both calls have returned and the answer is still held, so a count of 1 means the second caller
  // joined the first one's request.
  EXPECT_EQ(catalog_->partitions_calls, 1);

  // Both join one blob request while it is held.
  hold_->Open();
  // Waiting for the join before opening the blob gate is what makes the counts below certain.
  // Otherwise the first caller's download could end before the second arrived, and a second blob
  // request would be legitimate.
  EXPECT_NE(log.WaitForLine([](const std::string& line) {
    return line.find("Another callback aggregated for data_handle=hg;") != line.npos;
  }),
            "");
  blob_hold_->Open();

  const auto a = first.Get();
  const auto b = second.Get();
  ASSERT_TRUE(a.IsSuccessful()) << a.GetError().GetMessage();
  ASSERT_TRUE(b.IsSuccessful()) << b.GetError().GetMessage();
  ASSERT_NE(a.GetResult(), nullptr);
  // The same object for both callers shows that the blob was decoded once and the result shared.
  EXPECT_EQ(a.GetResult(), b.GetResult());
  EXPECT_EQ(QueryRequests(), 1U);
  EXPECT_EQ(service_.Requests("blob").size(), 1U);
  EXPECT_EQ(catalog_->blob_calls, 1);
  EXPECT_EQ(CountLines(log, "New callback aggregator created for data_handle=hg;"), 1);
  EXPECT_EQ(CountLines(log, "Another callback aggregated for data_handle=hg;"), 1);
  // Each blob answer was handed on by a cache-only catalog request without a
  // handle, which the service never saw.
  EXPECT_EQ(catalog_->dispatch_calls, 2);
  EXPECT_TRUE(Drained(*catalog_));
}

TEST_F(ConfigurationFetcherTest, KnownGroupAnswersFromMemoryAndUnknownGroupCostsOneMetadataRequest) {
  auto& fetcher = Start();
  ASSERT_TRUE(FetchAll().IsSuccessful());
  const int partitions_calls = catalog_->partitions_calls;
  const int blob_calls = catalog_->blob_calls;
  const std::size_t requests = service_.Requests().size();

  // A plain flag is enough, because the callback is expected to run inside the call. It is checked
  // directly afterwards, without waiting.
  bool answered = false;
  fetcher.GetLayerGroupConfiguration("rendering", client::OnlineIfNotFound, {},
                                     [&answered](Fetcher::ConfigurationDataResponse response) {
                                       answered = true;
                                       ASSERT_TRUE(response.IsSuccessful());
                                       EXPECT_NE(response.GetResult().layer_group_configuration, nullptr);
                                       EXPECT_NE(response.GetResult().layer_descriptors, nullptr);
                                       // No request was made, so the payload must report no
                                       // traffic instead of repeating that of the earlier
                                       // download.
                                       EXPECT_EQ(response.GetPayload().GetBytesDownloaded(), 0U);
                                       EXPECT_EQ(response.GetPayload().GetBytesUploaded(), 0U);
                                     });
  EXPECT_TRUE(answered);
  EXPECT_EQ(catalog_->partitions_calls, partitions_calls);
  EXPECT_EQ(service_.Requests().size(), requests);

  Pending<Fetcher::ConfigurationDataResponse> unknown;
  // An unknown group may be new, so the metadata is asked for once more. The handles have not
  // changed, so no blob is read again, and the answer is a success with a null group instead of an
  // error.
  fetcher.GetLayerGroupConfiguration("missing", client::OnlineIfNotFound, {}, unknown.Callback());
  const auto answer = unknown.Get();
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(answer.GetResult().layer_group_configuration, nullptr);
  EXPECT_NE(answer.GetResult().layer_descriptors, nullptr);
  EXPECT_EQ(catalog_->partitions_calls, partitions_calls + 1);
  EXPECT_EQ(catalog_->blob_calls, blob_calls);
}

TEST_F(ConfigurationFetcherTest, FetchConfigurationAsksForBothBlobsEvenWhenDecoded) {
  Start();
  ASSERT_TRUE(FetchAll().IsSuccessful());
  // One read for the descriptors and one for the groups. The second fetch repeats both, giving 4,
  // although the decoded objects are already in memory.
  EXPECT_EQ(catalog_->blob_calls, 2);
  ASSERT_TRUE(FetchAll().IsSuccessful());
  EXPECT_EQ(catalog_->partitions_calls, 2);
  EXPECT_EQ(catalog_->blob_calls, 4);
}

TEST_F(ConfigurationFetcherTest, ListedDataHandleThatTheServiceDoesNotKnowIsAskedForAgain) {
  Start();
  // The list arrives with the groups' handle damaged on its way.
  service_.Script(kQueryPath, {test::LoopbackAnswer(200, R"({"partitions":[{"partition":"layer_descriptors",)"
                                                         R"("dataHandle":"hd"},{"partition":"layer_groups",)"
                                                         R"("dataHandle":"hq"}]})")
                                   .Header("Content-Type", "application/json")});
  test::LogCapture log;
  // The service stores blobs under "hd" and "hg" but not "hq". The list itself was a successful
  // answer, so unless it is dropped from the cache every later fetch would fail on the same
  // handle.
  EXPECT_FALSE(FetchAll().IsSuccessful());
  EXPECT_TRUE(log.Contains("Data handle unknown to the service, cached metadata dropped"));
  EXPECT_EQ(QueryRequests(), 1U);
  // The cached list went with the failure: the next fetch asks for it again
  // and loads what the service holds.
  const auto again = FetchAll();
  ASSERT_TRUE(again.IsSuccessful()) << again.GetError().GetMessage();
  EXPECT_EQ(QueryRequests(), 2U);
}

TEST_F(ConfigurationFetcherTest, BlobThatDoesNotMatchItsListedCrcIsNotKept) {
  // Serialized once, so the listed checksum and the stored blob come from the very same bytes.
  const std::string groups = ConfigurationText({{"rendering", {{"Road-14", 1}}}});
  // Eight hexadecimal digits and the terminating zero. The format pads with zeros, so a small
  // checksum still has full length.
  char crc[9];
  std::snprintf(crc, sizeof(crc), "%08x", utils::Crc32c(groups.data(), groups.size()));
  auto listed = Entry("layer_groups", "hg");
  listed.crc = crc;
  // Set by hand because this test publishes its own entries; otherwise Start would add partitions
  // without a checksum.
  published_ = true;
  service_.AddPartition("configuration", Entry("layer_descriptors", "hd"));
  service_.AddPartition("configuration", listed);
  service_.SetBlob("configuration", "hd", DescriptorsText());
  service_.SetBlob("configuration", "hg", groups);
  Start();
  std::string damaged = groups;
  // Flips one bit of the last byte. The length stays the same, so the damage shows in the content
  // alone.
  damaged.back() = static_cast<char>(damaged.back() ^ 0x20);
  service_.Script(kGroupsBlobPath, {test::LoopbackAnswer(200, damaged)});
  test::LogCapture log;
  EXPECT_FALSE(FetchAll().IsSuccessful());
  EXPECT_TRUE(log.Contains("Downloaded data does not match its metadata"));
  const auto again = FetchAll();
  ASSERT_TRUE(again.IsSuccessful()) << again.GetError().GetMessage();
  const auto blob_requests = service_.Requests("blob");
  // One request for the damaged answer and one for the good one; had the damaged blob been cached,
  // there would be just one. The path filter leaves out the descriptors blob.
  EXPECT_EQ(std::count_if(blob_requests.begin(), blob_requests.end(),
                          [](const auto& request) { return request.path == kGroupsBlobPath; }),
            2);
}

// The listed size bounds the download, not the network's default ceiling.
TEST_F(ConfigurationFetcherTest, BlobFarPastItsListedSizeIsStopped) {
  auto listed = Entry("layer_groups", "hg");
  // The list announces 16 bytes while the blob below has 2 MiB, far beyond any small allowance
  // over the announced size.
  listed.data_size = 16;
  published_ = true;
  service_.AddPartition("configuration", Entry("layer_descriptors", "hd"));
  service_.AddPartition("configuration", listed);
  service_.SetBlob("configuration", "hd", DescriptorsText());
  service_.SetBlob("configuration", "hg", std::string(2 * 1024 * 1024, 'x'));
  Start();
  const auto answer = FetchAll();
  ASSERT_FALSE(answer.IsSuccessful());
  // A failure alone would not tell why the fetch ended, so the error itself must be the one for
  // excess size.
  EXPECT_TRUE(DownloadedBlobCheck::IsPastItsAnnouncedSize(answer.GetError())) << answer.GetError().GetMessage();
}

TEST_F(ConfigurationFetcherTest, CacheOnlyCallerDoesNotJoinAndStaysOffTheNetwork) {
  auto& fetcher = Start();
  test::LogCapture log;
  HoldMetadata();
  Pending<Fetcher::CatalogConfigurationResponse> online;
  fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, {}, online.Callback());
  Pending<Fetcher::CatalogConfigurationResponse> cache_only;
  fetcher.GetCatalogConfiguration(client::CacheOnly, {}, cache_only.Callback());
  // Answered (nothing is cached yet) while the online request is still held.
  EXPECT_FALSE(cache_only.Get().IsSuccessful());
  EXPECT_FALSE(online.Ready());
  // One catalog call for each caller. Had the cache-only caller joined the online request, the
  // count would be 1 and its answer would have waited for the gate.
  EXPECT_EQ(catalog_->partitions_calls, 2);
  hold_->Open();
  ASSERT_TRUE(online.Get().IsSuccessful());
}

TEST_F(ConfigurationFetcherTest, CacheOnlyBlobStepStaysOffTheNetwork) {
  auto& fetcher = Start();
  // Caches the metadata of both partitions and the descriptors blob only.
  Pending<Fetcher::LayerDescriptorsResponse> descriptors;
  fetcher.GetLayerDescriptors(client::OnlineIfNotFound, {}, descriptors.Callback());
  ASSERT_TRUE(descriptors.Get().IsSuccessful());
  // Taken after the metadata is cached, so the cache-only call below gets through its first step
  // and fails at the blob "hg", the one thing not stored.
  const std::size_t blobs = service_.Requests("blob").size();
  const std::size_t requests = service_.Requests().size();

  test::LogCapture log;
  Pending<Fetcher::CatalogConfigurationResponse> cache_only;
  fetcher.GetCatalogConfiguration(client::CacheOnly, {}, cache_only.Callback());
  EXPECT_FALSE(cache_only.Get().IsSuccessful());
  EXPECT_TRUE(log.Contains("Download data failed, data_handle=hg"));
  EXPECT_EQ(service_.Requests("blob").size(), blobs);
  // The total is compared too, so a metadata request would be noticed as well as a blob request.
  EXPECT_EQ(service_.Requests().size(), requests);
}

// One caller's answer, with the number of times it was answered.
struct CountedAnswer {
  std::atomic<int> calls{0};
  Pending<Fetcher::CatalogConfigurationResponse> pending;

  Fetcher::CatalogConfigurationCallback Callback() {
    return [this](Fetcher::CatalogConfigurationResponse response) {
      // Passes just the first answer on, since a second set_value would throw inside the fetcher's
      // callback. Further answers show up in the count, which the tests compare with 1.
      if (calls.fetch_add(1) == 0) {
        pending.promise.set_value(std::move(response));
      }
    };
  }
};

// Three callers share one download, held at the service: the metadata
// request, or the configuration blob. Those that cancel leave it and are
// answered cancelled while it is still held; the one left gets the
// download's answer. When all three cancel, the download itself is
// cancelled (the catalog's registry empties while the service still holds
// it) and nobody is answered twice.
TEST_F(ConfigurationFetcherTest, ACallerThatCancelsLeavesTheSharedDownloadToTheOthers) {
  // Four rounds: the shared step is the metadata or the blob, and two or all three of the callers
  // cancel.
  for (const bool blob : {false, true}) {
    for (const int cancelled : {2, 3}) {
      SCOPED_TRACE(std::string(blob ? "blob" : "metadata") + ", cancelled " + std::to_string(cancelled));
      ASSERT_TRUE(cache_->Clear());  // every round downloads
      // The service lives through all rounds and its lists keep growing, so the expectations use
      // differences. The catalog's own counters start at 0 with each new catalog.
      const std::size_t queries_before = QueryRequests();
      const std::size_t blobs_before = service_.Requests("blob").size();
      auto& fetcher = Start();
      test::LogCapture log;
      // New gates for each round, as the previous ones have been opened. They must be in place
      // before the scripts below take them over.
      hold_ = std::make_shared<test::Gate>();
      blob_hold_ = std::make_shared<test::Gate>();
      const auto held = blob ? blob_hold_ : hold_;
      if (blob) {
        service_.ScriptHeld(kGroupsBlobPath,
                            test::LoopbackAnswer(200, ConfigurationText({{"rendering", {{"Road-14", 1}}}})),
                            blob_hold_);
      } else {
        HoldMetadata();
      }
      std::vector<client::CancellationContext> contexts(3);
      // Sized once and never grown: the elements hold atomics, which cannot be moved, and the
      // callbacks keep their addresses.
      std::vector<CountedAnswer> answers(3);
      for (std::size_t i = 0; i < 3; ++i) {
        fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, contexts[i], answers[i].Callback());
      }
      // The first caller creates the shared download and the other two join it, so two join lines
      // mean that all three depend on it.
      const char* joined = blob ? "Another callback aggregated for data_handle=hg;"
                                : "Another callback aggregated for metadata of version=7;";
      // The two later callers have joined (the blob's join comes with the
      // metadata's answer, on a task thread).
      ASSERT_NE(log.WaitForLine([&log, joined](const std::string&) { return CountLines(log, joined) >= 2; }), "");
      // The shared download is held at the service.
      ASSERT_TRUE(blob ? WaitForRequests("blob", blobs_before + 1) : WaitForQueryRequests(queries_before + 1));
      // Starts with the caller that began the download, so its leaving must not end the download
      // for those who joined later.
      for (int i = 0; i < cancelled; ++i) {
        contexts[static_cast<std::size_t>(i)].CancelOperation();
        ExpectCancelled(answers[static_cast<std::size_t>(i)].pending.Get().GetError());
      }
      if (cancelled == 3) {
        // The catalog has no pending request left while the gate is still closed, so the download
        // ended by cancellation and not by an answer.
        EXPECT_TRUE(Drained(*catalog_));
        EXPECT_FALSE(held->IsOpen());
      } else {
        EXPECT_FALSE(answers[2].pending.Ready());
      }
      // Opened in both cases: the remaining caller needs the answer, and after a full cancellation
      // the service still has to finish the held one.
      held->Open();
      if (cancelled == 2) {
        const auto last = answers[2].pending.Get();
        ASSERT_TRUE(last.IsSuccessful()) << last.GetError().GetMessage();
        EXPECT_NE(last.GetResult(), nullptr);
      }
      EXPECT_TRUE(Drained(*catalog_));
      for (const CountedAnswer& answer : answers) {
        EXPECT_EQ(answer.calls.load(), 1);
      }
      EXPECT_EQ(QueryRequests() - queries_before, 1U);
      EXPECT_EQ(catalog_->partitions_calls, 1);
      // In the blob rounds the shared read has already begun, so it counts once. In the metadata
      // rounds the blob is read just for a caller that is left: 1 when two cancel, 0 when all
      // three do.
      EXPECT_EQ(catalog_->blob_calls, blob ? 1 : cancelled == 2 ? 1 : 0);
      // Fetcher before catalog, as it refers to the catalog. The next round's Start would
      // otherwise replace the catalog under a living fetcher.
      fetcher_.reset();
      catalog_.reset();
    }
  }
}

// A download that every caller left is not joined: the next caller starts
// a new one and gets its answer, while the cancelled one ends unheard.
TEST_F(ConfigurationFetcherTest, AfterEveryCallerLeftTheNextCallerStartsANewDownload) {
  auto& fetcher = Start();
  HoldMetadata();
  client::CancellationContext left;
  CountedAnswer first;
  fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, left, first.Callback());
  // The held download has reached the service, so the next one is not held.
  ASSERT_TRUE(WaitForQueryRequests(1));
  left.CancelOperation();
  ExpectCancelled(first.pending.Get().GetError());
  // Made while the first download is still held at the service, so an answer can come only from a
  // new request.
  CountedAnswer second;
  fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, {}, second.Callback());
  const auto answer = second.pending.Get();
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  // Lets the abandoned answer end after the second caller has been served; the counts below show
  // that it reaches nobody.
  hold_->Open();
  EXPECT_TRUE(Drained(*catalog_));
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(second.calls.load(), 1);
  EXPECT_EQ(catalog_->partitions_calls, 2);
}

TEST_F(ConfigurationFetcherTest, ObjectsOfAnEarlierVersionAreNotAnswered) {
  auto& fetcher = Start();
  ASSERT_TRUE(FetchAll().IsSuccessful());
  Pending<Fetcher::CatalogConfigurationResponse> old_version;
  fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, {}, old_version.Callback());
  const auto decoded_for_7 = old_version.Get().GetResult();
  ASSERT_NE(decoded_for_7, nullptr);

  // The same fetcher goes on, with the objects for version 7 in memory. The group "rendering" is
  // known there, yet the answer must cost one more metadata call, as a match by name alone would
  // serve data of the wrong version.
  catalog_->SetVersion(8);
  const int partitions_calls = catalog_->partitions_calls;
  Pending<Fetcher::ConfigurationDataResponse> group;
  fetcher.GetLayerGroupConfiguration("rendering", client::OnlineIfNotFound, {}, group.Callback());
  const auto answer = group.Get();
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(catalog_->partitions_calls, partitions_calls + 1);

  Pending<Fetcher::CatalogConfigurationResponse> new_version;
  fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, {}, new_version.Callback());
  const auto decoded_for_8 = new_version.Get().GetResult();
  ASSERT_NE(decoded_for_8, nullptr);
  // The service publishes the same content for both versions, so it is the object that must
  // differ, not what it holds.
  EXPECT_NE(decoded_for_8, decoded_for_7);
}

// One way for a fetch to fail. The name becomes part of the test's name, so it must consist of
// letters, digits or underscores. The number of blob calls is the total over both attempts, not
// per attempt.
struct FailureCase {
  const char* name;
  std::string groups;
  bool with_groups;
  const char* log_line;
  const char* message;
  int blob_calls;
};

class ConfigurationFetcherFailureTest : public ConfigurationFetcherTest,
                                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigurationFetcherFailureTest, IsAnsweredAndNothingIsKept) {
  const FailureCase& failure = GetParam();
  Publish(failure.groups, DescriptorsText(), failure.with_groups);
  auto& fetcher = Start();
  test::LogCapture log;
  // The second attempt shows whether a failure was remembered: a count of 2 blob calls means that
  // each attempt read the blob anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Pending<Fetcher::CatalogConfigurationResponse> answer;
    fetcher.GetCatalogConfiguration(client::OnlineIfNotFound, {}, answer.Callback());
    const auto response = answer.Get();
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError().GetErrorCode(), client::ErrorCode::kUnknown);
    EXPECT_EQ(response.GetError().GetHttpStatus(), -9);
    EXPECT_EQ(response.GetError().GetMessage(), failure.message);
    EXPECT_FALSE(response.GetError().ShouldRetry());
  }
  EXPECT_TRUE(log.Contains(failure.log_line));
  // Nothing was kept: the second call asked for the blob again.
  EXPECT_EQ(catalog_->blob_calls, failure.blob_calls);
}

// Without the groups partition there is no handle to read, hence 0 blob calls. The other two cases
// get as far as the blob and fail on its content, once in each attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationFetcherFailureTest,
    ::testing::Values(
        FailureCase{"NoGroupsPartition", ConfigurationText({}), false,
                    "[WARN] Configuration - Partition 'layer_groups' not found", "Unknown", 0},
        FailureCase{"EmptyBlob", "", true, "[ERROR] Configuration - Data is null, data_handle=hg", "Blob data is null", 2},
        FailureCase{"UndecodableBlob", "\xFF\xFF", true, "[WARN] Configuration - Decode configuration failed",
                    "Decode configuration failed", 2}),
    [](const ::testing::TestParamInfo<FailureCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(ConfigurationFetcherTest, LayerNamesAndLayoutAreSortedAndSkipGroupsWithoutConfiguration) {
  // Groups that cannot be built: a key without a level, a bitset index
  // out of range.
  Publish(ConfigurationText({{"g1", {{"Road-14", 1}, {"Building-14", 2}}},
                             {"g2", {{"Road-14", 1}, {"Area-10", 2}, {"Bridge-14", 4}}},
                             {"g3", {{"NoDash", 3}, {"Lake-14", 5}}},
                             {"g4", {{"Lake-14", 70000}}}}));
  auto& fetcher = Start();
  test::LogCapture log;
  Pending<Fetcher::LayersLayoutResponse> pending;
  fetcher.GetLayersLayout(client::OnlineIfNotFound, {}, pending.Callback());
  const auto answer = pending.Get();
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  // The layout is indexed by level and maps each group to its layer names, while the second part
  // lists the names over all levels and groups.
  const auto& [layout, names] = answer.GetResult();
  ASSERT_TRUE(layout && names);
  // Road comes in two runs (two groups), so it is listed twice; Lake of the
  // groups left out is not listed.
  EXPECT_EQ(*names, (std::vector<std::string>{"Area", "Bridge", "Building", "Road", "Road"}));
  EXPECT_EQ(CountLines(log, "[WARN] Configuration - Decode configuration failed, result.first=g3"), 1);
  EXPECT_EQ(CountLines(log, "[WARN] Configuration - Decode configuration failed, result.first=g4"), 1);
  // Each level must have a map, even one where no group has a layer, so readers can look up any
  // level without a null test. The groups that could not be built are missing throughout, although
  // "Lake-14" in g3 is well formed: one bad key drops its whole group.
  for (std::size_t level = 0; level < kLayersLayoutLevels; ++level) {
    SCOPED_TRACE(level);
    ASSERT_NE((*layout)[level], nullptr);
    EXPECT_EQ((*layout)[level]->count("g3") + (*layout)[level]->count("g4"), 0U);
    for (const auto& [group, layers] : *(*layout)[level]) {
      EXPECT_TRUE(std::is_sorted(layers.begin(), layers.end())) << group;
    }
  }
  // The key "Road-14" is split at the dash into the name and the level, so it is found under level
  // 14 as "Road". "Area-10" of g2 ends up alone under level 10 for the same reason.
  EXPECT_EQ((*layout)[14]->at("g1"), (std::vector<std::string>{"Building", "Road"}));
  EXPECT_EQ((*layout)[14]->at("g2"), (std::vector<std::string>{"Bridge", "Road"}));
  EXPECT_EQ((*layout)[10]->at("g2"), (std::vector<std::string>{"Area"}));

  // Then from memory, on the calling thread.
  bool answered = false;
  // The flag is read right after the call without waiting, and the same layout object must come
  // back, so it was not built a second time.
  fetcher.GetLayersLayout(client::OnlineIfNotFound, {}, [&](const Fetcher::LayersLayoutResponse& again) {
    answered = true;
    EXPECT_EQ(again.GetResult().first, layout);
  });
  EXPECT_TRUE(answered);
}

TEST_F(ConfigurationFetcherTest, IsConfigurationCachedTestsGroupsOnlyAfterDescriptors) {
  Start();
  EXPECT_FALSE(IsConfigurationCached(*catalog_));
  // The descriptors are missing, so the groups need no test: one question is enough.
  EXPECT_EQ(catalog_->cache_tests, 1);
  catalog_->cached = {"layer_descriptors"};
  EXPECT_FALSE(IsConfigurationCached(*catalog_));
  // One question from the first call and two from the second, which finds the descriptors and goes
  // on to the groups.
  EXPECT_EQ(catalog_->cache_tests, 3);
  catalog_->cached = {"layer_descriptors", "layer_groups"};
  EXPECT_TRUE(IsConfigurationCached(*catalog_));
}

}  // namespace fetcher_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
