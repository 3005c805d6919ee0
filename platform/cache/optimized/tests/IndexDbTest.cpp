#include <gtest/gtest.h>
#include <leveldb/write_batch.h>

#include <memory>
#include <string>

#include "platform/cache/optimized/IndexDb.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"

namespace {
using tesk::cache::IndexDb;
using tesk::test::OnDiskStorageFixture;

class IndexDbTest : public OnDiskStorageFixture {};

// A database that opens without records (but the storage's own) answers
// lookups without asking leveldb; every way of writing ends that, and a
// reopen looks again.
TEST_F(IndexDbTest, AnEmptyDatabaseAnswersAsLeveldbWould) {
  WriteIndex({{"internal::protected::lru_list", "LRU1"}, {"internal::other", "x"}});
  auto storage = MakeStorage();
  std::string value;
  {
    IndexDb index(*storage, Dir(), true, &env_);
    ASSERT_EQ(index.OpenDb().code, StorageStatus::kOk);
    EXPECT_TRUE(index.IsKnownEmpty());
    EXPECT_FALSE(index.Get("a", true, value));
    EXPECT_EQ(index.Find("a", true), nullptr);
    // The storage's own records are still read.
    ASSERT_TRUE(index.Get("internal::protected::lru_list", true, value));
    EXPECT_EQ(value, "LRU1");
    EXPECT_NE(index.Find("internal::other", true), nullptr);

    ASSERT_EQ(index.Put("a", "1").code, StorageStatus::kOk);
    EXPECT_FALSE(index.IsKnownEmpty());
    ASSERT_TRUE(index.Get("a", true, value));
    EXPECT_EQ(value, "1");
    EXPECT_NE(index.Find("a", true), nullptr);
  }
  {
    IndexDb index(*storage, Dir(), true, &env_);
    ASSERT_EQ(index.OpenDb().code, StorageStatus::kOk);
    // A record before the internal ones and one after them count alike.
    EXPECT_FALSE(index.IsKnownEmpty());
    ASSERT_EQ(index.Put("z", "3").code, StorageStatus::kOk);
    ASSERT_EQ(index.Delete("a").code, StorageStatus::kOk);
  }
  {
    IndexDb index(*storage, Dir(), true, &env_);
    ASSERT_EQ(index.OpenDb().code, StorageStatus::kOk);
    EXPECT_FALSE(index.IsKnownEmpty());
    ASSERT_TRUE(index.Get("z", true, value));
    EXPECT_EQ(value, "3");
    ASSERT_EQ(index.Put("a", "1").code, StorageStatus::kOk);
    ASSERT_EQ(index.Delete("z").code, StorageStatus::kOk);
    ASSERT_TRUE(index.Get("a", true, value));
    EXPECT_EQ(value, "1");
    ASSERT_EQ(index.Delete("a").code, StorageStatus::kOk);
    EXPECT_FALSE(index.Get("a", true, value));
  }
  {
    // Only a deleted record left: empty again.
    IndexDb index(*storage, Dir(), true, &env_);
    ASSERT_EQ(index.OpenDb().code, StorageStatus::kOk);
    EXPECT_TRUE(index.IsKnownEmpty());
    auto batch = std::make_unique<leveldb::WriteBatch>();
    batch->Put("b", "2");
    ASSERT_EQ(index.ApplyBatch(std::move(batch)).code, StorageStatus::kOk);
    EXPECT_FALSE(index.IsKnownEmpty());
    ASSERT_TRUE(index.Get("b", true, value));
    EXPECT_EQ(value, "2");
  }
}

// The protected storage of a cache is read-only and often empty; filled
// from outside, it answers its values after the next open.
TEST_F(IndexDbTest, ProtectedStorageFilledWhileClosedAnswersItsValues) {
  Prepare(Kind::Protected);
  {
    auto storage = MakeStorage(Kind::Protected);
    ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
    tesk::cache::SharedBytes value;
    std::int64_t expiry = 0;
    EXPECT_EQ(storage->Get("key", value, expiry).code, StorageStatus::kNotFound);
  }
  {
    auto writer = MakeStorage(Kind::Mutable);
    ASSERT_EQ(writer->Open().code, StorageStatus::kOk);
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(3, 7);
    ASSERT_EQ(writer->Put("key", bytes, kNever).code, StorageStatus::kOk);
  }
  auto storage = MakeStorage(Kind::Protected);
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  tesk::cache::SharedBytes value;
  std::int64_t expiry = 0;
  ASSERT_EQ(storage->Get("key", value, expiry).code, StorageStatus::kOk);
  EXPECT_EQ(*value, std::vector<std::uint8_t>(3, 7));
}

}  // namespace
