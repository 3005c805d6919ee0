#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/cache/optimized/OnDiskStorage.h"
#include "platform/cache/optimized/tests/OnDiskStorageFixture.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::CacheError;
using tesk::test::LogCapture;
using tesk::test::OnDiskStorageFixture;

/// A value whose entry under a three-letter key is accounted with 10,000
/// bytes: the key, the 13-byte record header and the value.
constexpr std::size_t kTenThousand = 10000 - 3 - 13;

class OnDiskStorageEvictionTest : public OnDiskStorageFixture {
 protected:
  OnDiskStorageEvictionTest() { settings_.max_disk_storage = 1000000; }

  static std::string Key(int index) { return "k" + std::string(index < 10 ? "0" : "") + std::to_string(index); }

  static std::uint64_t Data(tesk::cache::OnDiskStorage& storage) { return storage.Size() - kReserve; }
};

TEST_F(OnDiskStorageEvictionTest, FullStorageEvictsExpiredThenLeastRecentlyUsed) {
  files_->FreezeClock();
  auto storage = OpenStorage();
  for (int i = 0; i < 89; ++i) {
    ASSERT_EQ(storage->Put(Key(i), Bytes(kTenThousand), kNever).code, StorageStatus::kOk);
  }
  // The most recent entry expires first.
  ASSERT_EQ(storage->Put(Key(89), Bytes(kTenThousand), 10).code, StorageStatus::kOk);
  ASSERT_EQ(Data(*storage), 900000u);
  ASSERT_TRUE(storage->Protect({"k01"}));
  ASSERT_EQ(Value(*storage, "k00"), std::string(kTenThousand, 'x'));
  files_->AdvanceClock(10);
  // Still readable at its expiry, but it goes first.
  ASSERT_EQ(Value(*storage, Key(89)), std::string(kTenThousand, 'x'));

  LogCapture log;
  ASSERT_EQ(storage->Put("new", Bytes(kTenThousand), kNever).code, StorageStatus::kOk);
  EXPECT_TRUE(log.Contains(") Start eviction, storage_data_size_=900000, eviction_threshold=900000, left_to_evict=50000"));
  // 850,000 before the new entry: k89 as expired, then k02 to k05. k00 was
  // read last and k01 is protected.
  EXPECT_EQ(Data(*storage), 860000u);
  for (int i : {2, 3, 4, 5, 89}) {
    EXPECT_EQ(Value(*storage, Key(i)), "kNotFound - Key not found in storage") << i;
  }
  for (int i : {0, 1, 6, 88}) {
    EXPECT_EQ(Value(*storage, Key(i)), std::string(kTenThousand, 'x')) << i;
  }

  EXPECT_EQ(storage->Resize(2000000), 0u);
  EXPECT_EQ(Data(*storage), 860000u);
  const std::uint64_t evicted = storage->Resize(500000);
  EXPECT_EQ(evicted, 860000u - Data(*storage));
  EXPECT_LE(Data(*storage), 425000u);
  EXPECT_GT(Data(*storage), 400000u);
  EXPECT_EQ(Value(*storage, "k01"), std::string(kTenThousand, 'x'));
  storage->Close();
  // The storage's own records stay.
  const auto index = ReadIndex();
  EXPECT_EQ(index.count("internal::protected::protected_data"), 1u);
  EXPECT_EQ(index.count("internal::protected::lru_list"), 1u);
}

TEST_F(OnDiskStorageEvictionTest, OrderOfUseSurvivesAReopen) {
  {
    auto storage = OpenStorage();
    for (const char* key : {"aaa", "bbb", "ccc", "ddd"}) {
      ASSERT_EQ(storage->Put(key, Bytes(kTenThousand), kNever).code, StorageStatus::kOk);
    }
    ASSERT_EQ(Value(*storage, "aaa"), std::string(kTenThousand, 'x'));
  }
  auto storage = OpenStorage();
  ASSERT_EQ(Data(*storage), 40000u);
  // Down to 25,500: the two least recently used go. In key order they
  // would be "aaa" and "bbb".
  EXPECT_EQ(storage->Resize(30000), 20000u);
  EXPECT_TRUE(storage->Contains("aaa"));
  EXPECT_TRUE(storage->Contains("ddd"));
  EXPECT_FALSE(storage->Contains("bbb"));
  EXPECT_FALSE(storage->Contains("ccc"));
}

TEST_F(OnDiskStorageEvictionTest, ArchivedEntriesLeaveWithTheirFiles) {
  settings_.max_disk_storage = 300000;
  auto storage = OpenStorage();
  for (const char* key : {"abc", "abd", "abe", "abf", "abg"}) {
    ASSERT_EQ(storage->Put(key, Bytes(70000), kNever).code, StorageStatus::kOk);
  }
  // Four entries of about 70,074 bytes crossed 270,000: the oldest went
  // with its archive before the fifth was stored.
  EXPECT_FALSE(storage->Contains("abc"));
  EXPECT_TRUE(storage->Contains("abd"));
  EXPECT_FALSE(Exists(Dir("ARCHIVES/8b/NzU1ODA0.dba")));
  std::size_t archives = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(Dir("ARCHIVES"))) {
    archives += file.path().extension() == ".dba" ? 1 : 0;
  }
  EXPECT_EQ(archives, 4u);
}

TEST_F(OnDiskStorageEvictionTest, WithoutAnLruNothingIsEvicted) {
  settings_.eviction_policy = tesk::cache::kEvictionNone;
  auto storage = OpenStorage();
  for (int i = 0; i < 95; ++i) {
    ASSERT_EQ(storage->Put(Key(i), Bytes(kTenThousand), kNever).code, StorageStatus::kOk);
  }
  EXPECT_EQ(storage->Resize(100), 0u);
  EXPECT_EQ(Data(*storage), 950000u);
}

TEST_F(OnDiskStorageEvictionTest, ProtectionHoldsAcrossAReopenAndACrash) {
  auto storage = OpenStorage();
  for (const char* key : {"p::1", "p::2", "q::1"}) {
    ASSERT_EQ(storage->Put(key, Bytes(10), kNever).code, StorageStatus::kOk);
  }
  ASSERT_TRUE(storage->Protect({"p::"}));
  EXPECT_FALSE(storage->Protect({"p::1"}));
  EXPECT_EQ(storage->Remove("p::1").message, "Key protected, cannot remove");
  ASSERT_EQ(storage->RemoveKeysWithPrefix("p::").code, StorageStatus::kOk);
  EXPECT_EQ(Value(*storage, "p::1"), std::string(10, 'x'));
  EXPECT_EQ(Value(*storage, "p::2"), std::string(10, 'x'));

  // A crash right after the protection: a copy of the folder as it is now.
  const std::string crashed = temp_.Join("crashed");
  std::filesystem::copy(Dir(), crashed, std::filesystem::copy_options::recursive);
  storage->Close();
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  EXPECT_TRUE(storage->IsProtectedKey("p::2"));
  EXPECT_EQ(storage->Remove("p::2").code, StorageStatus::kPreconditionFailed);
  storage.reset();

  settings_.disk_path_mutable = crashed;
  auto recovered = OpenStorage();
  EXPECT_TRUE(recovered->IsProtectedKey("p::1"));
  EXPECT_FALSE(recovered->IsProtectedKey("q::1"));
}

TEST_F(OnDiskStorageEvictionTest, ReleasedKeysBecomeEvictableAgain) {
  auto storage = OpenStorage();
  for (const char* key : {"p::1", "q::1", "r::1"}) {
    ASSERT_EQ(storage->Put(key, Bytes(kTenThousand), kNever).code, StorageStatus::kOk);
  }
  ASSERT_TRUE(storage->Protect({"p::", "q::1"}));
  // Unprotected keys are answered from the LRU: protected ones are not in it.
  // A key under a shorter protected prefix cannot be released alone; the
  // keys released before it in the same call are evictable all the same.
  EXPECT_FALSE(storage->Release({"q::1", "p::1"}));
  EXPECT_FALSE(storage->IsProtectedKey("q::1"));
  EXPECT_TRUE(storage->IsProtectedKey("p::1"));
  // Keys of four bytes: 10,001 bytes each.
  EXPECT_EQ(storage->Resize(1), 20002u);
  EXPECT_FALSE(storage->Contains("q::1"));
  EXPECT_TRUE(storage->Contains("p::1"));

  EXPECT_TRUE(storage->Release({"p::"}));
  EXPECT_FALSE(storage->Release({"p::"}));
  ASSERT_EQ(storage->Put("s::1", Bytes(1), kNever).code, StorageStatus::kOk);
  EXPECT_FALSE(storage->Contains("p::1"));

  auto closed = MakeStorage();
  EXPECT_FALSE(closed->Protect({"x"}));
  EXPECT_FALSE(closed->Release({"x"}));
}

TEST_F(OnDiskStorageEvictionTest, UnpersistedProtectionEndsWithTheOpen) {
  settings_.persist_protected_keys = false;
  auto storage = OpenStorage();
  ASSERT_TRUE(storage->Protect({"p::"}));
  EXPECT_TRUE(storage->IsProtectedKey("p::1"));
  storage->Close();
  EXPECT_EQ(ReadIndex().count("internal::protected::protected_data"), 0u);
  ASSERT_EQ(storage->Open().code, StorageStatus::kOk);
  EXPECT_FALSE(storage->IsProtectedKey("p::1"));
}

}  // namespace
