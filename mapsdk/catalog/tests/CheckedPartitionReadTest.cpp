/*
 * Checks a partition read that verifies what it downloads, asks again once if the answer is
 * damaged, and keeps damaged records out of the cache. The fixture lists two partitions, one with
 * a size and a checksum and one with neither, so that damage is found by the listed values or by
 * the caller's own reader. Table cases script bad answers for one service path, run the read, and
 * compare its ending and the number of metadata queries. A follow-up read from the cache alone
 * then shows what was kept.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "mapsdk/catalog/CheckedPartitionRead.h"
#include "mapsdk/catalog/DownloadedBlobCheck.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "mapsdk/datastore/common/DataMismatch.h"
#include "platform/core/utils/Crc32c.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace checked_partition_read_test {

namespace read = dataservice::read;

constexpr char kQueryPath[] = "/query/v1/layers/L/partitions";
constexpr char kBody[] = "blob-bytes";
constexpr char kUnreadable[] = "unreadable";

// Formats the checksum as the metadata lists it: eight lower-case hex digits, padded with zeros,
// so 0x1a2b becomes "00001a2b".
std::string Crc(const std::string& bytes) {
  // Eight digits and the terminating null.
  char crc[9];
  std::snprintf(crc, sizeof(crc), "%08x", utils::Crc32c(bytes.data(), bytes.size()));
  return crc;
}

// How one read ends.
enum class Ending { kClean, kMismatch, kPastItsSize };

// Answers damaged on their way, then what the read answers and asks.
struct Case {
  const char* name;
  // Partition "p" lists a crc and a size, partition "q" neither.
  const char* partition;
  const char* scripted_path;
  // Used up in order, one per request to the path; after that the service gives its regular
  // answer. One entry therefore spoils the first try alone, two spoil both.
  std::vector<test::LoopbackAnswer> scripted;
  Ending ending;
};

std::vector<Case> Cases() {
  // Two MiB against a listed size of 10, so the read can be refused on size, before a checksum
  // would matter.
  const std::string far_too_large(2 * 1024 * 1024, 'x');
  // Size and checksum are right and just the handle is wrong, so the damage shows when the blob is
  // asked for, not in the metadata itself.
  const std::string unknown_handle = R"({"partitions":[{"partition":"p","dataHandle":"hx","dataSize":10,"crc":")" +
                                     Crc(kBody) + R"("}]})";
  // "blob-bytez" has the same 10 bytes in length as the clean blob, so the size check passes and
  // the checksum has to catch it.
  return {
      {"blob damaged once", "p", "/blob/v1/layers/L/data/h", {test::LoopbackAnswer(200, "blob-bytez")},
       Ending::kClean},
      {"blob damaged on both tries", "p", "/blob/v1/layers/L/data/h",
       {test::LoopbackAnswer(200, "blob-bytez"), test::LoopbackAnswer(200, "blob-bytez")}, Ending::kMismatch},
      {"listed handle unknown to the service once", "p", kQueryPath,
       {test::LoopbackAnswer(200, unknown_handle).Header("Content-Type", "application/json")}, Ending::kClean},
      {"content that does not read once", "q", "/blob/v1/layers/L/data/hq", {test::LoopbackAnswer(200, kUnreadable)},
       Ending::kClean},
      {"blob far past its listed size on both tries", "p", "/blob/v1/layers/L/data/h",
       {test::LoopbackAnswer(200, far_too_large), test::LoopbackAnswer(200, far_too_large)}, Ending::kPastItsSize},
  };
}

class CheckedPartitionReadTest : public CatalogFixture {
 protected:
  CheckedPartitionReadTest() {
    service_.AddPartition("L", {"p", "h", 10, std::nullopt, std::nullopt, Crc(kBody), std::nullopt});
    // With no size or checksum listed, the reader passed to the request is the sole means of
    // noticing a bad blob here.
    service_.AddPartition("L", {"q", "hq", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    service_.SetBlob("L", "hq", kBody);
  }

  // Runs one checked read to its end. The request and the promise are locals, so the wait in Take
  // has to come before the return.
  static read::DataResponse Read(Catalog& catalog, const std::string& partition, client::FetchOptions option) {
    const CheckedPartitionRead request{"L", partition, option,
                                       [](const read::model::Data& bytes) {
                                         // Absent data counts as unreadable too, and is tested
                                         // first because the pointer is dereferenced next.
                                         return bytes && std::string(bytes->begin(), bytes->end()) != kUnreadable;
                                       }};
    std::promise<read::DataResponse> answer;
    auto future = answer.get_future();
    request.Start(catalog, client::CancellationContext(), Into(answer));
    return Take(future);
  }

  // Counts over the service's whole request log, so callers compare it with a count taken earlier.
  std::size_t Count(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service_.Requests()) {
      count += request.path == path ? 1 : 0;
    }
    return count;
  }
};

// A damaged answer is read again once; whatever the read answers, the cache
// never holds a damaged record afterwards: a read from the cache alone
// answers the clean blob or nothing.
TEST_F(CheckedPartitionReadTest, ADamagedAnswerIsReadAgainOnceAndNeverKept) {
  for (const Case& damage : Cases()) {
    SCOPED_TRACE(damage.name);
    auto catalog = MakeCatalog();
    // The service and its log outlive the single case, hence a baseline.
    const std::size_t queries = Count(kQueryPath);
    service_.Script(damage.scripted_path, damage.scripted);
    const read::DataResponse answer = Read(*catalog, damage.partition, client::OnlineIfNotFound);
    // One query for the first try and one for the second. Even when just the blob was damaged, the
    // retry starts from the metadata, since a stale handle or checksum could be the cause.
    EXPECT_EQ(Count(kQueryPath) - queries, 2U) << "the metadata is asked for again";
    switch (damage.ending) {
      case Ending::kClean:
        ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
        EXPECT_EQ(std::string(answer.GetResult()->begin(), answer.GetResult()->end()), kBody);
        break;
      case Ending::kMismatch:
        ASSERT_FALSE(answer.IsSuccessful());
        // Two bad checksums in a row end as invalid data, whereas an oversized blob is recognised
        // by an error of its own.
        EXPECT_EQ(DownloadError(answer.GetError()), Error::kInvalidData) << answer.GetError().GetMessage();
        break;
      case Ending::kPastItsSize:
        ASSERT_FALSE(answer.IsSuccessful());
        EXPECT_TRUE(DownloadedBlobCheck::IsPastItsAnnouncedSize(answer.GetError()))
            << answer.GetError().GetMessage();
        break;
    }
    // Asks without the network, so a success here can come from the cache alone.
    const read::DataResponse cached = Read(*catalog, damage.partition, client::CacheOnly);
    if (damage.ending == Ending::kClean) {
      ASSERT_TRUE(cached.IsSuccessful()) << cached.GetError().GetMessage();
      EXPECT_EQ(std::string(cached.GetResult()->begin(), cached.GetResult()->end()), kBody);
      // Removes the clean record so that a later case on the same partition does not start with
      // it.
      EXPECT_TRUE(catalog->DeletePartitionFromCache("L", damage.partition).IsSuccessful());
    } else {
      EXPECT_FALSE(cached.IsSuccessful());
      // The metadata must go along with the blob; a kept entry would lead later reads back to the
      // damaged content.
      EXPECT_FALSE(catalog->IsPartitionCached("L", damage.partition));
    }
  }
}

// A cached blob that does not read is dropped, not served; a read from the
// cache alone does not go online for it.
TEST_F(CheckedPartitionReadTest, ACachedBlobThatDoesNotReadIsDroppedByACacheOnlyRead) {
  // Replaces the good blob before the first read, so the bad content gets into the cache by the
  // regular route.
  service_.SetBlob("L", "hq", kUnreadable);
  auto catalog = MakeCatalog();
  // Read through the platform's own partition read, which keeps what came.
  std::promise<read::DataResponse> stored;
  auto future = stored.get_future();
  catalog->GetData("L", std::string("q"), std::nullopt, client::OnlineIfNotFound, std::nullopt,
                   client::CancellationContext(), Into(stored));
  ASSERT_TRUE(Take(future).IsSuccessful());
  ASSERT_TRUE(catalog->IsPartitionCached("L", "q"));
  // Taken after the storing read, so the comparison at the end covers the cache-only read by
  // itself.
  const std::size_t requests = service_.Requests().size();
  const read::DataResponse answer = Read(*catalog, "q", client::CacheOnly);
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
  // The error has to be recognisable as damage, not just as a record missing from the cache.
  EXPECT_TRUE(IsDamagedAnswer(answer.GetError()));
  // Dropping the record lets a later online read fetch it afresh.
  EXPECT_FALSE(catalog->IsPartitionCached("L", "q"));
  EXPECT_EQ(service_.Requests().size(), requests);
}

}  // namespace checked_partition_read_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
