#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cache/LruKeyList.h"

namespace {
using tesk::cache::CacheError;
using tesk::cache::LruKeyList;
using tesk::cache::StorageStatus;

using Strings = std::vector<std::string>;

Strings Order(const LruKeyList& list) {
  Strings keys;
  for (auto position = list.begin(); position != list.end(); ++position) {
    keys.push_back(position.key());
  }
  return keys;
}

LruKeyList ListOf(const Strings& keys, std::uint64_t capacity = 100) {
  LruKeyList list(capacity);
  for (const std::string& key : keys) {
    list.Insert(key, 1, 0);
  }
  return list;
}

CacheError Restore(LruKeyList& list, const std::string& text) {
  return list.RestoreOrder(text.data(), text.size());
}

TEST(LruKeyListTest, SerialisesMostRecentFirstUpToTheLimit) {
  EXPECT_EQ(LruKeyList(10).Serialize(), "LRU1");

  LruKeyList small = ListOf({"a", "b", "c"});
  small.Promote("a");
  EXPECT_EQ(small.Serialize(), "LRU1a\nc\nb\n");

  LruKeyList big(1000);
  for (int i = 0; i < 200; ++i) {
    std::string key(1000, 'k');
    key.replace(0, std::to_string(i).size(), std::to_string(i));
    big.Insert(key, 1, 0);
  }
  const std::string& text = big.Serialize();
  EXPECT_EQ(text.size(), 103'107u);
  EXPECT_EQ(text.substr(0, 4), "LRU1");
  // The most recent key (199) comes first, the 103rd most recent (97) last.
  EXPECT_EQ(text.substr(4, 3), "199");
  EXPECT_EQ(text.substr(text.size() - 1001, 2), "97");
}

TEST(LruKeyListTest, RestoreOrderPromotesTheNamedKeys) {
  struct Case {
    std::string text;
    Strings order;
  };
  // Inserted a, b, c: c is the most recent.
  const std::vector<Case> cases = {
      {"LRU1", {"c", "b", "a"}},
      {"LRU1\n", {"c", "b", "a"}},
      {"LRU1a\nb\n", {"a", "b", "c"}},
      {"LRU1b\nx\n", {"b", "c", "a"}},
      // The last byte always ends the last record: "bc" names b.
      {"LRU1a\nbc", {"a", "b", "c"}},
      // The earlier occurrence of a key decides its place.
      {"LRU1a\nb\na\n", {"a", "b", "c"}},
      // A line feed right after the tag opens no record.
      {"LRU1\nb\n", {"b", "c", "a"}},
  };
  for (const Case& c : cases) {
    LruKeyList list = ListOf({"a", "b", "c"});
    const CacheError result = Restore(list, c.text);
    EXPECT_EQ(result.code, StorageStatus::kOk) << c.text;
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(Order(list), c.order) << c.text;
  }
}

TEST(LruKeyListTest, RestoreOrderRefusesTextsWithoutTheTag) {
  for (const std::string& text : {std::string(), std::string("LRU"), std::string("LRU2a\n"), std::string("XRU1\n")}) {
    LruKeyList list = ListOf({"a", "b", "c"});
    const CacheError result = Restore(list, text);
    EXPECT_EQ(result.code, StorageStatus::kInvalidArgument) << text;
    EXPECT_EQ(result.message, "Invalid input");
    EXPECT_EQ(Order(list), (Strings{"c", "b", "a"}));
  }
  LruKeyList list(1);
  EXPECT_EQ(list.RestoreOrder(nullptr, 0).code, StorageStatus::kInvalidArgument);
}

TEST(LruKeyListTest, KeyWithALineFeedReadsBackAsTwoOtherKeys) {
  LruKeyList list = ListOf({"a", "two\nlines", "two", "lines"});
  list.Promote("two\nlines");
  const std::string text = list.Serialize();
  EXPECT_EQ(text, "LRU1two\nlines\nlines\ntwo\na\n");

  LruKeyList reopened = ListOf({"two\nlines", "a", "two", "lines"});
  ASSERT_EQ(Restore(reopened, text).code, StorageStatus::kOk);
  // The records "two" and "lines" move; the key itself stays behind.
  EXPECT_EQ(Order(reopened), (Strings{"two", "lines", "a", "two\nlines"}));
}

TEST(LruKeyListTest, InsertFindEraseAndPrefixRemoval) {
  LruKeyList list(2);
  EXPECT_TRUE(list.Insert("a", 10, 100));
  EXPECT_TRUE(list.Insert("b", 20, 200));
  EXPECT_FALSE(list.Insert("a", 11, 101));
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_EQ(Order(list), (Strings{"a", "b"}));

  const auto found = list.Find("a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size, 11u);
  EXPECT_EQ(found->expiry, 101);
  EXPECT_FALSE(list.Find("zzz"));
  list.Find("b");
  EXPECT_EQ(Order(list), (Strings{"a", "b"}));

  // Capacity 2: a third key drops the least recent one.
  EXPECT_TRUE(list.Insert("c", 30, 300));
  EXPECT_EQ(Order(list), (Strings{"c", "a"}));

  EXPECT_TRUE(list.Erase("a"));
  EXPECT_FALSE(list.Erase("a"));
  list.Promote("missing");
  EXPECT_EQ(Order(list), (Strings{"c"}));

  LruKeyList prefixed = ListOf({"a", "ab", "abc", "b", "xab"});
  prefixed.RemoveKeysWithPrefix("ab");
  EXPECT_EQ(Order(prefixed), (Strings{"xab", "b", "a"}));

  LruKeyList none(0);
  EXPECT_FALSE(none.Insert("a", 1, 1));
  EXPECT_EQ(none.Serialize(), "LRU1");
}

// The removal visits only the prefix's keys (WithPrefix lists them, in the
// order they go), yet removes what a walk over the whole list removed, in
// that walk's order, and leaves the rest in their order.
TEST(LruKeyListTest, PrefixRemovalMatchesAWalkOverEveryKey) {
  const Strings stored = {"ab::2", "a", "ab::20", "ab", "ab:", "ab::1", "b", "ab::2::x", "abc", "aa"};
  const Strings promoted = {"ab::20", "a", "ab::1"};
  const auto make_list = [&] {
    LruKeyList list = ListOf(stored);
    for (const std::string& key : promoted) {
      list.Promote(key);
    }
    return list;
  };
  for (const std::string prefix : {"", "ab", "ab::2", "ab::", "ab::3", "~"}) {
    SCOPED_TRACE("prefix '" + prefix + "'");
    LruKeyList reference = make_list();
    Strings expected_removed;
    for (auto position = reference.begin(); position != reference.end();) {
      if (position.key().starts_with(prefix)) {
        expected_removed.push_back(position.key());
        position = reference.Erase(position);
      } else {
        ++position;
      }
    }

    LruKeyList list = make_list();
    Strings listed;
    for (const auto& position : list.WithPrefix(prefix)) {
      listed.push_back(position.key());
    }
    EXPECT_EQ(listed, expected_removed);
    list.RemoveKeysWithPrefix(prefix);
    EXPECT_EQ(Order(list), Order(reference));
    EXPECT_EQ(list.Size(), stored.size() - expected_removed.size());
  }
}

}  // namespace

// A promotion through an earlier lookup moves the key it looked up, also
// when keys came and went in between (the lookup's position may be gone).
TEST(LruKeyListTest, PromotionThroughAnEarlierLookup) {
  struct Case {
    const char* name;
    void (*between)(LruKeyList&);
    Strings order;
  };
  const Case cases[] = {
      {"nothing changed", [](LruKeyList&) {}, {"b", "d", "c", "a"}},
      {"another key promoted", [](LruKeyList& list) { list.Promote("a"); }, {"b", "a", "d", "c"}},
      {"the key erased", [](LruKeyList& list) { list.Erase("b"); }, {"d", "c", "a"}},
      {"the key erased and added again",
       [](LruKeyList& list) {
         list.Erase("b");
         list.Insert("e", 1, 0);
         list.Insert("b", 1, 0);
       },
       {"b", "e", "d", "c", "a"}},
      {"another key erased", [](LruKeyList& list) { list.Erase("c"); }, {"b", "d", "a"}},
      {"whole list cleared", [](LruKeyList& list) { list.Clear(); }, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LruKeyList list = ListOf({"a", "b", "c", "d"});
    const LruKeyList::Lookup lookup = list.Locate("b");
    ASSERT_TRUE(lookup.found);
    EXPECT_EQ(lookup.position.value().size, 1u);
    test.between(list);
    list.Promote(lookup, "b");
    EXPECT_EQ(Order(list), test.order);
  }

  // A key absent at the lookup and added since is found again.
  LruKeyList list = ListOf({"a", "b"});
  const LruKeyList::Lookup missing = list.Locate("c");
  EXPECT_FALSE(missing.found);
  list.Insert("c", 1, 0);
  list.Promote("a");
  list.Promote(missing, "c");
  EXPECT_EQ(Order(list), (Strings{"c", "a", "b"}));
}
