/*
 * Checks the in-memory cache that stands in for a real one in tests: expiry, protection by prefix,
 * and values held both as objects and as bytes. Time comes from a number in the fixture, so tests
 * move it forward instead of waiting. Each test starts with an empty cache.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "platform/cache/KeyValueCache.h"
#include "platform/cache/tests/Bytes.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace {
using tesk::cache::KeyValueCache;
using tesk::cache::SharedBytes;
using tesk::client::ErrorCode;
using tesk::test::MemoryKeyValueCache;

using tesk::test::Bytes;

class MemoryKeyValueCacheTest : public ::testing::Test {
 protected:
  // Declared before cache_, whose clock reads it, so it is set before the cache is built.
  std::int64_t now_ = 1'000'000;
  MemoryKeyValueCache cache_{[this] { return now_; }};
};

// "short" is stored at 1'000'000 for 10 seconds: still found at 1'000'010, gone at 1'000'011.
// "now", with 0 seconds, is already gone at the first of these.
TEST_F(MemoryKeyValueCacheTest, ExpiryCountsFromTheCall) {
  ASSERT_TRUE(cache_.Put("short", Bytes("a"), 10));
  ASSERT_TRUE(cache_.Put("never", Bytes("b"), KeyValueCache::kDefaultExpiry));
  ASSERT_TRUE(cache_.Put("now", Bytes("c"), 0));
  // Gives back the time to live as passed to Put, not the absolute second.
  EXPECT_EQ(cache_.GetRequestedExpiry("short"), 10);

  // Found up to and including the second of its absolute expiry.
  now_ += 10;
  EXPECT_TRUE(cache_.Contains("short"));
  EXPECT_FALSE(cache_.Contains("now"));
  ASSERT_NE(cache_.Get("short"), nullptr);

  now_ += 1;
  EXPECT_FALSE(cache_.Contains("short"));
  // Read reports the miss as an error, while Get answers it with a null pointer.
  const auto read = cache_.Read("short");
  ASSERT_FALSE(read.IsSuccessful());
  EXPECT_EQ(read.GetError().GetErrorCode(), ErrorCode::kNotFound);
  EXPECT_EQ(read.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(cache_.Get("short"), nullptr);

  now_ = INT64_MAX - 1;
  EXPECT_TRUE(cache_.Contains("never"));
  // A time to live beyond the clock's range never expires.
  ASSERT_TRUE(cache_.Put("far", Bytes("d"), 100));
  // now_ + 100 would pass INT64_MAX by 99; a sum that wrapped to a negative time would make the
  // entry look expired at once.
  EXPECT_TRUE(cache_.Contains("far"));
}

TEST_F(MemoryKeyValueCacheTest, ProtectedKeysNeverExpireAndStay) {
  ASSERT_TRUE(cache_.Put("tile::1", Bytes("a"), 5));
  ASSERT_TRUE(cache_.Put("tile::2", Bytes("b"), 5));
  ASSERT_TRUE(cache_.Put("other", Bytes("c"), 5));
  EXPECT_TRUE(cache_.Protect({"tile::"}));
  EXPECT_FALSE(cache_.Protect({"tile::1"}));  // already covered
  EXPECT_TRUE(cache_.IsProtected("tile::2"));

  now_ += 100;
  // The time to live ran out at 1'000'005, yet protection keeps the entry readable.
  EXPECT_TRUE(cache_.Contains("tile::1"));
  EXPECT_FALSE(cache_.Contains("other"));

  const auto deleted = cache_.Delete("tile::1");
  ASSERT_FALSE(deleted.IsSuccessful());
  EXPECT_EQ(deleted.GetError().GetErrorCode(), ErrorCode::kPreconditionFailed);
  // Succeeds even though it skips the protected keys that match.
  EXPECT_TRUE(cache_.RemoveKeysWithPrefix("t"));
  EXPECT_NE(cache_.Get("tile::2"), nullptr);

  // Release takes out entries that begin with the given text, so "tile" removes "tile::". A second
  // call finds nothing and returns false.
  EXPECT_TRUE(cache_.Release({"tile"}));
  EXPECT_FALSE(cache_.IsProtected("tile::1"));
  EXPECT_FALSE(cache_.Release({"tile"}));
  EXPECT_FALSE(cache_.Contains("tile::1"));  // expired once unprotected
}

TEST_F(MemoryKeyValueCacheTest, TextAndByteForms) {
  int encoded = 0;
  // The encoder runs once, during Put, so the byte form is ready for readers that ask for bytes.
  ASSERT_TRUE(cache_.Put("k", boost::any(std::string("value")), [&] {
    ++encoded;
    return std::string("text");
  }, 60));
  EXPECT_EQ(encoded, 1);
  // The value itself comes back; the stored bytes are the encoder's text.
  int decoded = 0;
  const boost::any value = cache_.Get("k", [&](const std::string& text) {
    ++decoded;
    return boost::any(text);
  });
  EXPECT_EQ(boost::any_cast<std::string>(value), "value");
  EXPECT_EQ(decoded, 0);
  const SharedBytes bytes = cache_.Get("k");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "text");

  // Bytes written in the byte form are decoded; absent keys never reach it.
  ASSERT_TRUE(cache_.Write("b", Bytes("raw"), 60).IsSuccessful());
  // Write stored no object for "b", so here the decoder has to run.
  EXPECT_EQ(boost::any_cast<std::string>(cache_.Get("b", [](const std::string& t) { return boost::any(t); })), "raw");
  EXPECT_TRUE(cache_.Get("absent", [&](const std::string&) {
                      ++decoded;
                      return boost::any(1);
                    }).empty());
  EXPECT_EQ(decoded, 0);

  const auto refused = cache_.Write("n", nullptr, 60);
  ASSERT_FALSE(refused.IsSuccessful());
  EXPECT_EQ(refused.GetError().GetErrorCode(), ErrorCode::kInvalidArgument);
  // Deleting a key that was never stored counts as success.
  EXPECT_TRUE(cache_.Delete("never-stored").IsSuccessful());
  EXPECT_TRUE(cache_.Remove("b"));
  // The refused write of "n" left no entry behind.
  EXPECT_EQ(cache_.Keys(), std::set<std::string>{"k"});
}

}  // namespace
