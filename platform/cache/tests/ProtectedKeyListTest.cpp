/*
 * Checks ProtectedKeyList, a set of key prefixes, in both of its variants. Protect and Release
 * change the entries and mark the list dirty; Serialize writes them in sorted order, each ended by
 * 0x00, and clears the mark. Tests therefore call Serialize for that effect alone before asking
 * whether a later call changed anything. The variants differ here in two ways: the wording of the
 * refusal warning and the treatment of an empty stored form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cache/ProtectedKeyList.h"
#include "platform/cache/tests/Bytes.h"
#include "tests/support/LogCapture.h"

namespace {
using tesk::cache::KeyList;
using tesk::cache::ProtectedKeyList;
using tesk::cache::SharedBytes;
using tesk::test::LogCapture;
using Variant = ProtectedKeyList::Variant;

using Strings = std::vector<std::string>;

using tesk::test::Bytes;

std::string Text(const SharedBytes& bytes) {
  return std::string(bytes->begin(), bytes->end());
}

/// The list's entries in their stored form.
std::string Entries(ProtectedKeyList& list) {
  // Clears the dirty mark as well, so IsDirty has to be checked before this is called.
  return Text(list.Serialize());
}

class ProtectedKeyListTest : public ::testing::TestWithParam<Variant> {
 protected:
  // The list comes back dirty after an addition; tests that look at the mark serialise it first.
  ProtectedKeyList Protected(const KeyList& keys) {
    ProtectedKeyList list(GetParam());
    list.Protect(keys, [](const std::string&) {});
    return list;
  }

  // Both variants refuse the same releases but log different texts, so the expected line follows
  // the parameter.
  std::string RefusalWarning(const std::string& key, const std::string& prefix) const {
    return GetParam() == Variant::kStorage
               ? "ProtectedKeyList - Prefix protected by prefix, cannot remove, key='" + key + "', prefix='" + prefix + "'"
               : "ProtectedKeyList - Prefix is stored for key='" + key + "', prefix='" + prefix + "'";
  }
};

TEST_P(ProtectedKeyListTest, ProtectCoversPrefixesAndCallsBackForAdditions) {
  ProtectedKeyList list(GetParam());
  Strings called;
  const auto callback = [&](const std::string& key) { called.push_back(key); };

  EXPECT_TRUE(list.Protect({"a", "b", "c"}, callback));
  EXPECT_EQ(called, (Strings{"a", "b", "c"}));
  EXPECT_TRUE(list.IsDirty());
  called.clear();
  list.Serialize();
  EXPECT_FALSE(list.Protect({"a"}, callback));
  EXPECT_FALSE(list.IsDirty());
  EXPECT_TRUE(called.empty());

  ProtectedKeyList merged = Protected({"abc", "abd"});
  // "ab" replaces the two longer entries it covers, and the callback hears only of "ab".
  EXPECT_TRUE(merged.Protect({"ab"}, callback));
  EXPECT_EQ(called, (Strings{"ab"}));
  EXPECT_EQ(merged.Count(), 1u);
  EXPECT_FALSE(merged.Protect({"abe"}, callback));
  // The explicit length keeps the 0x00 in the expected text; without it the string would end
  // before that byte.
  EXPECT_EQ(Entries(merged), std::string("ab\0", 3));

  // Longer then shorter in one call, or the other way round: the shorter
  // one remains either way.
  for (const KeyList& keys : {KeyList{"abc", "ab"}, KeyList{"ab", "abc"}}) {
    ProtectedKeyList either = Protected(keys);
    EXPECT_EQ(Entries(either), std::string("ab\0", 3));
  }
}

TEST_P(ProtectedKeyListTest, IsProtectedMeansAnEntryIsAPrefix) {
  ProtectedKeyList list = Protected({"ab", "tile::1"});
  for (const std::string key : {"ab", "abc", "ab::expiry", "tile::1", "tile::12"}) {
    EXPECT_TRUE(list.IsProtected(key)) << key;
  }
  // Coverage runs one way: the entry "tile::1" does not protect the shorter key "tile::".
  for (const std::string key : {"a", "", "b", "aa", "tile::", "tile::0"}) {
    EXPECT_FALSE(list.IsProtected(key)) << key;
  }
  EXPECT_FALSE(ProtectedKeyList(GetParam()).IsProtected("x"));

  // The empty entry protects every key.
  ProtectedKeyList all = Protected({"x", "y", ""});
  EXPECT_EQ(all.Count(), 1u);
  EXPECT_TRUE(all.IsProtected("anything"));
}

TEST_P(ProtectedKeyListTest, ReleaseRemovesWhatBeginsWithTheKey) {
  ProtectedKeyList list = Protected({"ab1", "ab2", "b"});
  list.Serialize();
  // Release works opposite to IsProtected: it looks for entries that begin with the key. "ab"
  // takes out "ab1" and "ab2", while "b" stays.
  EXPECT_TRUE(list.Release({"ab"}));
  EXPECT_TRUE(list.IsDirty());
  EXPECT_EQ(Entries(list), std::string("b\0", 2));

  ProtectedKeyList clean = Protected({"b"});
  clean.Serialize();
  EXPECT_FALSE(clean.Release({"zz"}));
  EXPECT_FALSE(clean.IsDirty());

  ProtectedKeyList everything = Protected({"a", "b"});
  // Every entry begins with the empty key, so this empties the list.
  EXPECT_TRUE(everything.Release({""}));
  EXPECT_EQ(everything.Count(), 0u);
}

TEST_P(ProtectedKeyListTest, ReleaseUnderAShorterEntryIsRefused) {
  LogCapture log;
  ProtectedKeyList list = Protected({"ab"});
  // Releasing "abc" would need an exception inside "ab", which a list of prefixes cannot express,
  // so the call is refused.
  EXPECT_FALSE(list.Release({"abc"}));
  EXPECT_TRUE(log.Contains(RefusalWarning("abc", "ab")));
  EXPECT_TRUE(list.IsProtected("ab"));

  // The refusal stops the call; what it removed before stays removed.
  ProtectedKeyList mixed = Protected({"a1", "b1", "c"});
  mixed.Serialize();
  // "a1" is removed, "cd" is refused because of "c", and "b1" is never reached. The result is
  // false although the list has changed, so callers cannot read false as "nothing to store".
  EXPECT_FALSE(mixed.Release({"a1", "cd", "b1"}));
  EXPECT_TRUE(log.Contains(RefusalWarning("cd", "c")));
  EXPECT_TRUE(mixed.IsDirty());
  EXPECT_FALSE(mixed.IsProtected("a1"));
  EXPECT_TRUE(mixed.IsProtected("b1"));
}

TEST_P(ProtectedKeyListTest, StoredForm) {
  ProtectedKeyList list = Protected({"cd", "ab"});
  const SharedBytes bytes = list.Serialize();
  ASSERT_TRUE(bytes);
  // Sorted, not in the order of protection: "ab" comes before "cd", at three bytes each.
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x61, 0x62, 0x00, 0x63, 0x64, 0x00}));
  EXPECT_EQ(list.Size(), 6u);
  EXPECT_FALSE(list.IsDirty());

  // An empty list gives an empty buffer, not a null pointer.
  const SharedBytes empty = ProtectedKeyList(GetParam()).Serialize();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // An entry ending in 0x00 gets no second one and loses it on the way back.
  ProtectedKeyList nul = Protected({std::string("k\0", 2), "m"});
  EXPECT_EQ(Entries(nul), std::string("k\0m\0", 4));
}

TEST_P(ProtectedKeyListTest, DeserializeReadsPiecesWithinTheBytes) {
  struct Case {
    std::string stored;
    std::string entries;  // as serialised again
  };
  // Pieces may come unsorted, and the last may lack its 0x00. A piece covered by an earlier one is
  // dropped, as "ab" after "a". An empty piece counts only at the start, where it covers
  // everything after it. A shorter piece after a longer one is dropped too: "abc", "ab" leaves
  // "abc", whereas Protect would keep "ab".
  const std::vector<Case> cases = {
      {std::string("a\0ab\0", 5), std::string("a\0", 2)},
      {std::string("b\0a\0", 4), std::string("a\0b\0", 4)},
      {std::string("ab\0cd", 5), std::string("ab\0cd\0", 6)},
      {std::string("\0ab\0", 4), std::string("\0", 1)},
      {std::string("x\0\0", 3), std::string("x\0", 2)},
      {std::string("abc\0ab\0", 7), std::string("abc\0", 4)},
  };
  for (const Case& c : cases) {
    ProtectedKeyList fresh(GetParam());
    ASSERT_TRUE(fresh.Deserialize(Bytes(c.stored)));
    EXPECT_FALSE(fresh.IsDirty());
    // Size counts the bytes that were read, not those kept: the first case reports 5 until it is
    // serialised again as 2.
    EXPECT_EQ(fresh.Size(), c.stored.size());
    EXPECT_EQ(Entries(fresh), c.entries);
  }

  EXPECT_TRUE(ProtectedKeyList(GetParam()).Deserialize(std::string_view("ab\0", 3)));
  // A null pointer is refused, unlike an empty buffer, whose result depends on the variant.
  EXPECT_FALSE(ProtectedKeyList(GetParam()).Deserialize(SharedBytes()));
}

TEST_P(ProtectedKeyListTest, EmptyStoredFormDependsOnTheOwner) {
  ProtectedKeyList list = Protected({"a"});
  list.Serialize();
  const bool loaded = list.Deserialize(Bytes(""));
  // The storage variant refuses empty bytes and keeps its size of 2; the other accepts them and
  // reports 0.
  if (GetParam() == Variant::kStorage) {
    EXPECT_FALSE(loaded);
    EXPECT_EQ(list.Size(), 2u);
  } else {
    EXPECT_TRUE(loaded);
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_FALSE(list.IsDirty());
  }
  // Either way the entry "a" survives: loading empty bytes does not clear the list.
  EXPECT_EQ(list.Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothOwners, ProtectedKeyListTest,
                         ::testing::Values(Variant::kStorage, Variant::kDefaultCache),
                         [](const ::testing::TestParamInfo<Variant>& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in these name
                           // suffixes.
                           return param_info.param == Variant::kStorage ? std::string("Storage")
                                                                  : std::string("DefaultCache");
                         });

}  // namespace
