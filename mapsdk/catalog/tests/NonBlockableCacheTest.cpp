#include <gtest/gtest.h>

#include <string>

#include "mapsdk/catalog/NonBlockableCache.h"
#include "mapsdk/catalog/tests/CacheHelperFixture.h"

namespace {
namespace non_blockable_cache_test {

using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::GeneralizedCache;
using tesk::quellan::datastore::NonBlockableCache;

constexpr std::int64_t kNever = GeneralizedCache::kDefaultExpiry;

class NonBlockableCacheTest : public tesk::test::CacheHelperFixture {
 protected:
  void SetUp() override {
    CacheHelperFixture::SetUp();
    cache_ = std::make_unique<NonBlockableCache>(main_.get(), helper_.get());
  }

  void TearDown() override {
    cache_.reset();
    CacheHelperFixture::TearDown();
  }

  /// What each read form of the non-blockable cache answers for the key.
  void ExpectReads(const std::string& key, const std::string& expected) {
    EXPECT_EQ(Text(cache_->Get(key)), expected);
    EXPECT_EQ(cache_->Contains(key), expected != "<null>");
    const auto read = cache_->Read(key);
    EXPECT_EQ(Text(read.IsSuccessful() ? read.GetResult() : nullptr), expected);
    const auto decoded = cache_->Get(key, [](const std::string& text) { return boost::any(text); });
    EXPECT_EQ(decoded.empty() ? std::string("<null>") : boost::any_cast<std::string>(decoded), expected);
  }

  std::unique_ptr<NonBlockableCache> cache_;
};

TEST_F(NonBlockableCacheTest, ReadsFallBackToTheProtectedCacheWhileTheHelperIsLocked) {
  PutProtected("protected-only", "p");
  PutProtected("both", "protected");
  ASSERT_TRUE(main_->Put("both", Bytes("mutable"), kNever));
  ASSERT_TRUE(main_->Put("mutable-only", Bytes("m"), kNever));

  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    if (locked) {
      ASSERT_EQ(helper_->Lock(), Error::kNone);
      ASSERT_EQ(main_->Get("protected-only"), nullptr);
    }
    ExpectReads("protected-only", "p");
    ExpectReads("mutable-only", "m");
    ExpectReads("nowhere", "<null>");
  }
  // Locked, the mutable storage's value wins over the protected folder's.
  ExpectReads("both", "mutable");
  helper_->Release();
}

TEST_F(NonBlockableCacheTest, AMissWhileLockedAnswersTheProtectedCachesRead) {
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  const auto read = cache_->Read("nowhere");
  ASSERT_FALSE(read.IsSuccessful());
  const auto expected = helper_->GetCache()->Read("nowhere");
  EXPECT_EQ(read.GetError().GetErrorCode(), expected.GetError().GetErrorCode());
  EXPECT_EQ(read.GetError().GetMessage(), expected.GetError().GetMessage());
  EXPECT_EQ(cache_->Get("nowhere"), nullptr);
  EXPECT_FALSE(cache_->Contains("nowhere"));
  helper_->Release();
}

TEST_F(NonBlockableCacheTest, EveryChangeGoesToTheMainCacheAlone) {
  PutProtected("protected-key", "p");
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  EXPECT_TRUE(cache_->Put("put", Bytes("1"), kNever));
  EXPECT_TRUE(cache_->Write("written", Bytes("2"), kNever).IsSuccessful());
  EXPECT_TRUE(cache_->Put("encoded", boost::any(3), [] { return std::string("3"); }, kNever));
  EXPECT_TRUE(cache_->Protect({"put"}));
  EXPECT_TRUE(cache_->IsProtected("put"));
  EXPECT_FALSE(helper_->GetCache()->IsProtected("put"));
  EXPECT_TRUE(cache_->Release({"put"}));
  // Removals do not reach the protected folder either.
  EXPECT_TRUE(cache_->Delete("protected-key").IsSuccessful());
  EXPECT_TRUE(cache_->Remove("protected-key"));
  EXPECT_TRUE(cache_->DeleteByPrefix("protected").IsSuccessful());
  EXPECT_TRUE(cache_->RemoveKeysWithPrefix("protected"));
  for (const char* key : {"put", "written", "encoded"}) {
    EXPECT_EQ(helper_->Get(key), nullptr) << key;
  }
  EXPECT_EQ(Text(helper_->Get("protected-key")), "p");
  helper_->Release();

  // The values sit in the mutable folder: the protected folder alone, opened
  // through the helper again, lacks them.
  EXPECT_EQ(Text(main_->Get("put")), "1");
  EXPECT_EQ(Text(main_->Get("written")), "2");
  EXPECT_EQ(Text(main_->Get("encoded")), "3");
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  EXPECT_EQ(helper_->Get("written"), nullptr);
  EXPECT_EQ(Text(helper_->Get("protected-key")), "p");
  helper_->Release();
}

}  // namespace non_blockable_cache_test
}  // namespace
