/*
 * Checks how CatalogIndexes loads group indexes, keeps them in memory, reads them from the cache
 * and merges different outcomes per group into one answer. The test fixture lists group A with
 * roots 5 and 21, and tests add groups or replace A's blob before they load. Several tests fill
 * the shared cache through an online loader and then read it through an offline catalog with a new
 * CatalogIndexes, so nothing can come from the loader's memory. Where the outcome depends on
 * timing, gates and awaited log lines fix the order of events.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/CatalogIndexes.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace catalog_indexes_test {

namespace read = dataservice::read;
using LayerGroupIndexMessage = ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex;

// Each size is derived from its root, so root 5 gets size 105 and root 21 gets 121. Both lists
// have equal length, and a test can tell whether a size was paired with the right root.
std::string IndexBytes(const std::vector<std::uint64_t>& roots) {
  LayerGroupIndexMessage message;
  for (const auto root : roots) {
    message.add_bundle_roots(root);
    message.add_bundle_sizes(100 + root);
  }
  return message.SerializeAsString();
}

// A null index gives an empty list, just like an index without bundles, so an empty result does
// not tell the two apart. The order of the bundles is kept and matters in comparisons.
std::vector<std::uint64_t> Roots(const CatalogIndexes::IndexPtr& index) {
  std::vector<std::uint64_t> roots;
  if (index) {
    for (const auto& bundle : index->GetBundles()) roots.push_back(bundle.root_tile_id);
  }
  return roots;
}

/// A catalog whose blob reads of one data handle are refused as invalid
/// arguments, as the reader refuses a request it cannot make.
class RefusingCatalog : public InspectableCatalog {
 public:
  using InspectableCatalog::InspectableCatalog;
  // Read by GetData without a lock, so change it only between finished requests. Clearing it ends
  // the refusal for hA.
  std::string refused_handle;

  void GetData(const std::string& layer, std::optional<std::string> partition_id,
               std::optional<std::string> data_handle, client::FetchOptions fetch_option,
               std::optional<std::uint32_t> priority, client::CancellationContext context,
               Callback<read::DataResponse> callback) override {
    // An absent handle compares unequal to the string, so reads without a data handle go on to the
    // base class. A refused read is answered before this call returns and sends no request.
    if (data_handle == refused_handle) {
      callback(client::ApiError(client::ErrorCode::kInvalidArgument, "refused"));
      return;
    }
    InspectableCatalog::GetData(layer, std::move(partition_id), std::move(data_handle), fetch_option, priority,
                                std::move(context), std::move(callback));
  }
};

class CatalogIndexesTest : public CatalogFixture {
 protected:
  static constexpr char kBlobA[] = "/blob/v1/layers/index/data/hA";
  static constexpr char kBlobB[] = "/blob/v1/layers/index/data/hB";

  CatalogIndexesTest() {
    // Matches the default version of MakeCatalog, so catalogs with and without a fixed version see
    // the same data.
    service_.SetLatestVersion(7);
    AddIndex("A", "hA", IndexBytes({5, 21}));
  }

  // Lists the partition with the true size of its blob. Calling it again for the same group would
  // list the partition twice; to replace just the content, tests call SetBlob with the same
  // handle, which leaves the listed size as it was.
  void AddIndex(const std::string& group, const std::string& handle, const std::string& bytes) {
    test::LoopbackDataService::Partition partition;
    partition.id = group;
    partition.data_handle = handle;
    partition.data_size = static_cast<std::int64_t>(bytes.size());
    service_.AddPartition("index", partition);
    service_.SetBlob("index", handle, bytes);
  }

  static CatalogIndexes::IndexesResponse Indexes(CatalogIndexes& indexes, const std::vector<std::string>& names,
                                                 client::FetchOptions option = client::OnlineIfNotFound,
                                                 client::CancellationContext context = {}) {
    // The callback refers to this local promise, so the function has to wait for the answer before
    // it returns.
    std::promise<CatalogIndexes::IndexesResponse> answer;
    indexes.GetIndexes(names, option, context, Into(answer));
    auto future = answer.get_future();
    return Take(future);
  }

  std::size_t BlobRequests() const { return service_.Requests("blob").size(); }

  std::string Stored(const std::string& key) const {
    const auto read = settings_.cache->Read(key);
    return read.IsSuccessful() && read.GetResult() ? std::string(read.GetResult()->begin(), read.GetResult()->end())
                                                   : "<none>";
  }
};

TEST_F(CatalogIndexesTest, GroupWithoutPartitionIsMockedAndASecondCallNeedsNoRequest) {
  struct Case {
    std::optional<std::int64_t> version;
    // Version part of the cache key: a catalog without a fixed version stores under -1, even
    // though the service reports 7 as its latest.
    std::string key_version;
  };
  for (const Case& c : {Case{7, "7"}, Case{std::nullopt, "-1"}}) {
    auto memory = std::make_shared<test::MemoryKeyValueCache>();
    // Replaced before the catalog is made, so that the catalog, the indexes and Stored share it. A
    // new cache per case keeps the records of the first case out of the second.
    settings_.cache = memory;
    settings_.default_cache_expiration = std::chrono::seconds(1234);
    auto catalog = MakeCatalog(c.version);
    CatalogIndexes indexes(*catalog, settings_);

    const auto first = Indexes(indexes, {"A", "B"});
    ASSERT_TRUE(first.IsSuccessful()) << first.GetError().GetMessage();
    ASSERT_EQ(first.GetResult().size(), 2U);
    EXPECT_EQ(Roots(first.GetResult().at("A")), (std::vector<std::uint64_t>{5, 21}));
    EXPECT_TRUE(Roots(first.GetResult().at("B")).empty());
    const std::string key = std::string(kCatalog) + "::index::B::" + c.key_version + "::partition";
    // The mocked record has size 0 and no data handle, so there is no blob to fetch for B.
    EXPECT_EQ(Stored(key), R"({"partition":"B","dataSize":0})") << key;
    // Shows that the mocked record expires by default_cache_expiration, set to 1234 seconds above.
    EXPECT_EQ(memory->GetRequestedExpiry(key), 1234);

    // Both are kept: answered at once, on this thread, without a request.
    const std::size_t requests = service_.Requests().size();
    // Not a promise, because nothing may wait here: if the answer came after GetIndexes returned,
    // this could still be empty at the assertion below.
    std::optional<CatalogIndexes::IndexesResponse> second;
    const auto caller = std::this_thread::get_id();
    std::thread::id answered_on;
    indexes.GetIndexes({"B", "A"}, client::OnlineIfNotFound, {},
                       [&](CatalogIndexes::IndexesResponse r) {
                         answered_on = std::this_thread::get_id();
                         second = std::move(r);
                       });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(answered_on, caller);
    EXPECT_EQ(second->GetResult(), first.GetResult());
    EXPECT_EQ(service_.Requests().size(), requests);
    // An answered request must also leave the registry, which happens after its callback has
    // returned.
    ASSERT_TRUE(Drained(*catalog));
  }
}

TEST_F(CatalogIndexesTest, UnparsableBlobAnswersAfterEveryDownloadAndIsReadAgain) {
  AddIndex("B", "hB", IndexBytes({4}));
  service_.SetBlob("index", "hA", std::string("\xff\xff\xff", 3));
  auto held = std::make_shared<test::Gate>();
  // Holds B's download so that A's parse failure is known while one download is still open.
  service_.ScriptHeld(kBlobB, test::LoopbackAnswer(200, IndexBytes({4})), held);
  auto catalog = MakeCatalog();
  CatalogIndexes indexes(*catalog, settings_);
  test::LogCapture log;

  std::promise<CatalogIndexes::IndexesResponse> answer;
  indexes.GetIndexes({"A", "B"}, client::OnlineIfNotFound, {}, Into(answer));
  auto future = answer.get_future();
  // Without this wait the timeout below could pass simply because A had not been parsed yet.
  log.WaitForLine([](const std::string& line) { return line.find("Parsing index failed, partition_id=A") != line.npos; });
  // The timeout is the wanted result: A has already failed, but the answer has to wait for B.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  held->Open();
  const auto failed = Take(future);
  EXPECT_FALSE(failed.IsSuccessful());
  EXPECT_EQ(failed.GetError().GetMessage(), "Failed to parse index data");
  EXPECT_EQ(failed.GetError().GetHttpStatus(), -9);
  EXPECT_TRUE(failed.GetResult().empty());

  // B was kept; A is read (from the cache now) and parsed again.
  test::LogCapture again_log;
  // B was parsed before the failed answer and stays in memory, so the new log may show parsing for
  // A but nothing for B.
  const auto again = Indexes(indexes, {"A", "B"});
  EXPECT_EQ(again.GetError().GetMessage(), "Failed to parse index data");
  EXPECT_TRUE(again_log.Contains("Parsing layer group index, partition_id=A"));
  EXPECT_FALSE(again_log.Contains("partition_id=B"));
}

TEST_F(CatalogIndexesTest, NetworkFailureBesideACancelledDownloadAnswersTheCancellation) {
  AddIndex("B", "hB", IndexBytes({4}));
  service_.Script(kBlobA, {test::LoopbackAnswer(500, "broken")});
  // The gate stays closed until the fixture is destroyed, so B cannot finish before the
  // cancellation.
  service_.ScriptHeld(kBlobB, test::LoopbackAnswer(200, IndexBytes({4})), hold_);
  auto catalog = MakeCatalog();
  CatalogIndexes indexes(*catalog, settings_);
  test::LogCapture log;

  client::CancellationContext context;
  std::promise<CatalogIndexes::IndexesResponse> answer;
  indexes.GetIndexes({"A", "B"}, client::OnlineIfNotFound, context, Into(answer));
  // Makes sure A's status 500 is recorded before the cancellation. The answer is then decided by
  // precedence and not by which event came first.
  log.WaitForLine(
      [](const std::string& line) { return line.find("Loading index data failed, partition_id=A") != line.npos; });
  context.CancelOperation();
  auto future = answer.get_future();
  const auto cancelled = Take(future);
  ExpectCancelled(cancelled.GetError());
  EXPECT_TRUE(log.Contains("Download cancelled, partition_id=B"));
}

TEST_F(CatalogIndexesTest, RepeatedPartitionIdStillAnswers) {
  // The service lists A twice.
  test::LoopbackDataService::Partition again;
  again.id = "A";
  again.data_handle = "hA";
  again.data_size = 4;
  // The constructor has already listed A, so the metadata now holds two entries with the same
  // handle.
  service_.AddPartition("index", again);
  auto catalog = MakeCatalog();
  CatalogIndexes indexes(*catalog, settings_);
  const auto answer = Indexes(indexes, {"A"});
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(Roots(answer.GetResult().at("A")), (std::vector<std::uint64_t>{5, 21}));
  // Two entries for A lead to one download, and the call still completes with the normal index.
  EXPECT_EQ(BlobRequests(), 1U);
}

TEST_F(CatalogIndexesTest, InvalidArgumentDownloadAnswersEmptyIndexButIsNotKept) {
  Catalog::CatalogSettings catalog_settings;
  catalog_settings.version = 7;
  RefusingCatalog catalog(kCatalog, catalog_settings, settings_, true);
  catalog.refused_handle = "hA";
  CatalogIndexes indexes(catalog, settings_);
  const auto refused = Indexes(indexes, {"A"});
  // The refusal is treated as a group without data: the call succeeds and A gets an empty index.
  ASSERT_TRUE(refused.IsSuccessful()) << refused.GetError().GetMessage();
  EXPECT_TRUE(Roots(refused.GetResult().at("A")).empty());

  catalog.refused_handle.clear();
  // Uses the same CatalogIndexes on purpose: had the empty index been kept in memory, the real
  // roots could not appear here.
  const auto read = Indexes(indexes, {"A"});
  ASSERT_TRUE(read.IsSuccessful()) << read.GetError().GetMessage();
  EXPECT_EQ(Roots(read.GetResult().at("A")), (std::vector<std::uint64_t>{5, 21}));
}

TEST_F(CatalogIndexesTest, IndexesFollowTheCatalogVersion) {
  auto catalog = MakeCatalog(7);
  CatalogIndexes indexes(*catalog, settings_);
  ASSERT_TRUE(Indexes(indexes, {"A"}).IsSuccessful());
  // Baseline after the first load, to show that the cache form finds A without another download.
  const std::size_t blobs = BlobRequests();
  ASSERT_TRUE(indexes.GetIndexFromCache("A").IsSuccessful());
  EXPECT_EQ(BlobRequests(), blobs);

  // The old version's index is not served for the new version: read again.
  const std::size_t queries = service_.Requests("query").size();
  catalog->SetVersion(8);
  const auto moved = Indexes(indexes, {"A"});
  ASSERT_TRUE(moved.IsSuccessful()) << moved.GetError().GetMessage();
  // One more metadata query proves that the version change was noticed. Blob requests are not
  // compared here, because both versions use handle hA.
  EXPECT_EQ(service_.Requests("query").size(), queries + 1);
  EXPECT_EQ(Roots(moved.GetResult().at("A")), (std::vector<std::uint64_t>{5, 21}));
}

TEST_F(CatalogIndexesTest, CacheOnlyForms) {
  AddIndex("C", "hC", "");  // an empty blob is an empty index
  {
    auto online = MakeCatalog();
    CatalogIndexes loader(*online, settings_);
    // B has no partition, so this load leaves a mocked record for it. D is left out, so the cache
    // knows nothing about it.
    ASSERT_TRUE(Indexes(loader, {"A", "B", "C"}).IsSuccessful());
  }
  auto catalog = MakeCatalog(7, false);
  CatalogIndexes indexes(*catalog, settings_);
  test::LogCapture log;
  // Compared at the end of the test to show that none of the cache forms reached the service.
  const std::size_t requests = service_.Requests().size();

  EXPECT_EQ(indexes.GetIndexFromCache("").GetError(), Error::kNone);
  EXPECT_FALSE(indexes.GetIndexFromCache("").IsSuccessful());
  const auto a = indexes.GetIndexFromCache("A");
  ASSERT_TRUE(a.IsSuccessful()) << a.GetError();
  EXPECT_EQ(Roots(a.GetResult()), (std::vector<std::uint64_t>{5, 21}));
  const auto absent = indexes.GetIndexFromCache("D");
  EXPECT_FALSE(absent.IsSuccessful());
  EXPECT_EQ(absent.GetError(), Error::kNotFound);

  const auto all = indexes.GetIndexesFromCache({"A", "B", "C"});
  ASSERT_TRUE(all.IsSuccessful()) << all.GetError();
  EXPECT_EQ(all.GetResult().size(), 3U);  // B mocked, C an empty blob
  EXPECT_TRUE(Roots(all.GetResult().at("B")).empty());
  // One unknown group fails the whole call, although B alone could be answered.
  EXPECT_EQ(indexes.GetIndexesFromCache({"B", "D"}).GetError(), Error::kNotFound);

  // Starts with empty memory, so the synchronous form has to read the cache itself.
  CatalogIndexes fresh(*catalog, settings_);
  const auto sync = fresh.GetIndexesSync({"A", "B", "D"});
  // Unlike GetIndexesFromCache, this form leaves out the unknown D, logs it and returns the other
  // two.
  EXPECT_EQ(sync.size(), 2U);
  EXPECT_EQ(Roots(sync.at("A")), (std::vector<std::uint64_t>{5, 21}));
  EXPECT_TRUE(log.Contains("partition='D'"));
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(CatalogIndexesTest, CachedBlobThatDoesNotParseIsListedApartAndReadAgain) {
  AddIndex("B", "hB", IndexBytes({4}));
  service_.SetBlob("index", "hA", std::string("\xff\xff\xff", 3));
  {
    auto online = MakeCatalog();
    CatalogIndexes loader(*online, settings_);
    // The failure is expected. What the test needs is the side effect: the blob is stored even
    // though it does not parse.
    ASSERT_FALSE(Indexes(loader, {"A", "B"}).IsSuccessful());  // both blobs are in the cache now
  }
  auto catalog = MakeCatalog(7, false);
  CatalogIndexes indexes(*catalog, settings_);

  // The call succeeds as a whole and sorts the groups: A is listed with its error and B is
  // returned as an index.
  const auto read = indexes.ReadIndexesFromCache({"A", "B"});
  ASSERT_TRUE(read.IsSuccessful()) << read.GetError();
  EXPECT_EQ(read.GetResult().unreadable, (std::map<std::string, Error>{{"A", Error::kInvalidData}}));
  ASSERT_EQ(read.GetResult().indexes.size(), 1U);
  EXPECT_EQ(Roots(read.GetResult().indexes.at("B")), (std::vector<std::uint64_t>{4}));

  // The other forms keep answering an empty index, never kept in memory.
  test::LogCapture log;
  const auto all = indexes.GetIndexesFromCache({"A", "B"});
  ASSERT_TRUE(all.IsSuccessful()) << all.GetError();
  EXPECT_TRUE(Roots(all.GetResult().at("A")).empty());
  EXPECT_TRUE(log.Contains("Failed to parse, data_id=A"));
  // Asked after the lenient form has answered an empty index for A. If that index had been kept in
  // memory, A would now look readable.
  EXPECT_EQ(indexes.ReadIndexesFromCache({"A"}).GetResult().unreadable.count("A"), 1U);
}

TEST_F(CatalogIndexesTest, RootsWithoutTheirSizesAreRefusedAsAnUnparsableBlobIs) {
  // A's blob lost the end of its sizes list; B has no compressed sizes at
  // all, which is allowed.
  LayerGroupIndexMessage cut;
  for (const std::uint64_t root : {5, 21}) {
    cut.add_bundle_roots(root);
  }
  // Two roots but one size, 105 for root 5. The message itself is still well formed, so the
  // refusal has to come from comparing the list lengths and not from protobuf parsing.
  cut.add_bundle_sizes(105);
  service_.SetBlob("index", "hA", cut.SerializeAsString());
  AddIndex("B", "hB", IndexBytes({4}));
  {
    auto online = MakeCatalog();
    CatalogIndexes loader(*online, settings_);
    test::LogCapture log;
    const auto downloaded = Indexes(loader, {"A", "B"});
    ASSERT_FALSE(downloaded.IsSuccessful());
    EXPECT_EQ(downloaded.GetError().GetMessage(), "Failed to parse index data");
    EXPECT_TRUE(log.Contains("Index lists differ in length, bundle_roots=2, bundle_sizes=1, id=A"));
  }
  auto catalog = MakeCatalog(7, false);
  CatalogIndexes indexes(*catalog, settings_);
  const auto read = indexes.ReadIndexesFromCache({"A", "B"});
  ASSERT_TRUE(read.IsSuccessful()) << read.GetError();
  // The cache form applies the same length check and reports the same error as for a blob that
  // does not parse.
  EXPECT_EQ(read.GetResult().unreadable, (std::map<std::string, Error>{{"A", Error::kInvalidData}}));
  ASSERT_EQ(read.GetResult().indexes.count("B"), 1U);
  EXPECT_EQ(Roots(read.GetResult().indexes.at("B")), (std::vector<std::uint64_t>{4}));
  // IndexBytes gives root 4 the size 100 + 4, so the bundle carries its own size.
  EXPECT_EQ(read.GetResult().indexes.at("B")->GetBundles().front().size, 104U);
}

TEST_F(CatalogIndexesTest, OfflineWritesNoMockedRecord) {
  {
    auto online = MakeCatalog();
    CatalogIndexes loader(*online, settings_);
    ASSERT_TRUE(Indexes(loader, {"A"}).IsSuccessful());
  }
  // The cache knows nothing of B: that is no proof that B has no index.
  auto offline = MakeCatalog(7, false);
  CatalogIndexes indexes(*offline, settings_);
  const auto answer = Indexes(indexes, {"A", "B"}, client::CacheOnly);
  // A is in the cache, but the missing B still decides the answer for the whole call.
  EXPECT_EQ(answer.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  // A mocked record here would make later reads report B as an empty group, although the service
  // was never asked about it.
  EXPECT_EQ(Stored(std::string(kCatalog) + "::index::B::7::partition"), "<none>");
  EXPECT_EQ(indexes.GetIndexFromCache("B").GetError(), Error::kNotFound);
}

TEST_F(CatalogIndexesTest, MockingWithoutCacheFails) {
  auto catalog = MakeCatalog();
  auto without_cache = settings_;
  // Clears the cache in the copy alone; the catalog was made from settings_ and keeps its own.
  without_cache.cache.reset();
  CatalogIndexes indexes(*catalog, without_cache);
  const auto answer = Indexes(indexes, {"B"});
  EXPECT_FALSE(answer.IsSuccessful());
  // B has no partition and would need a mocked record. With nowhere to store it, the call fails
  // instead of answering an empty index.
  EXPECT_EQ(answer.GetError().GetErrorCode(), client::ErrorCode::kPreconditionFailed);
}

}  // namespace catalog_indexes_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
