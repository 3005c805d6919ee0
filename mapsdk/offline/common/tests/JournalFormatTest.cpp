/*
 * Pins the journal text format from both sides: the exact text written, and what the parser makes
 * of good, odd and broken text. JournalFormatSample supplies the journal that the writing,
 * round-trip and equality tests start from and then alter field by field. Two levels of failure
 * are kept apart: text that is not one JSON object gives kInvalidData and an empty result, while a
 * wrongly typed value inside a readable object is skipped and parsing succeeds. The round-trip
 * checks lean on struct equality, so a separate test settles which differences it sees.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mapsdk/offline/common/CatalogLinkInternalType.h"
#include "mapsdk/offline/common/JournalText.h"

namespace {
namespace journal_format_test {

namespace ds = tesk::quellan::datastore;
namespace journal = tesk::quellan::datastore::journal;
using ds::Error;

// With the top bit set, this id exceeds the signed 64-bit range, so it shows that ids are written
// unsigned: 9223372036854775808 + 4660 = 9223372036854780468.
constexpr std::uint64_t kVirtualRegion = (std::uint64_t{1} << 63) | 0x1234;

// Covers the edges of the format: a negative version, a tile of UINT64_MAX, a child listed before
// its parent and both link types. The update-patch link has no text form, so this sample does not
// survive a round trip unchanged.
journal::CommonJournal JournalFormatSample() {
  journal::CommonJournal sample;
  journal::CatalogEntry catalog;
  catalog.vkn = "vkn://map";
  catalog.version = -1;
  catalog.metadata_type = ds::CatalogMetadataType::kPartitions;
  catalog.dependencies.push_back({"vkn://linked", 7, ds::CatalogMetadataType::kQuadTrees,
                                  ds::CatalogLinkInternalType::kIndirect});
  catalog.dependencies.push_back({"vkn://patch", 8, ds::CatalogMetadataType::kPartitions,
                                  ds::CatalogLinkInternalType::kUpdatePatch});
  sample.catalogs.push_back(catalog);

  journal::RegionEntry with_parent;
  with_parent.id = kVirtualRegion;
  with_parent.parent_id = 42;
  // The initializer follows the struct's order of name, size, layer groups, tiles and status,
  // whereas the text puts the status before the size.
  with_parent.catalogs.push_back({"vkn://map", 1000, {"rendering", "routing"}, {5, UINT64_MAX},
                                  ds::RegionStatus::kInstalled});
  sample.regions.push_back(with_parent);

  journal::RegionEntry root;
  root.id = 42;
  root.catalogs.push_back({"vkn://map", 0, {}, {}, ds::RegionStatus::kPending});
  sample.regions.push_back(root);
  return sample;
}

TEST(JournalFormatTest, EmptyDocumentsHaveTheirExactText) {
  // Empty lists are still written as keys with empty arrays, not left out.
  EXPECT_EQ(ds::SerializeJournal({}), R"({"catalogs":[],"regions":[]})");
  // The backup adds its update object after the journal's own keys, and writes it even when it
  // holds nothing but defaults.
  EXPECT_EQ(ds::SerializeJournalBackup({}),
            R"({"catalogs":[],"regions":[],"update":{"catalog_vkn":"","base_version":0,)"
            R"("target_version":0,"layer_groups":[],"commit_policy":"on_first_region"}})");
}

// Two keys depend on the value: the update-patch link is written without "type", and the root
// region without "parent_id".
TEST(JournalFormatTest, WritesTheLayoutInItsKeyOrder) {
  // Checked against the text itself, so that a writer and a reader that
  // agree on one mistake still fail.
  EXPECT_EQ(ds::SerializeJournal(JournalFormatSample()),
            R"({"catalogs":[{"vkn":"vkn://map","version":-1,"dependencies":[)"
            R"({"vkn":"vkn://linked","version":7,"type":"indirect","metadata_type":"quad_trees"},)"
            R"({"vkn":"vkn://patch","version":8,"metadata_type":"partitions"}],)"
            R"("metadata_type":"partitions"}],)"
            R"("regions":[{"id":9223372036854780468,"parent_id":42,"catalogs":[)"
            R"({"vkn":"vkn://map","status":"installed","size_raw_bytes":1000,)"
            R"("layer_groups":["rendering","routing"],"tiles":[5,18446744073709551615]}]},)"
            R"({"id":42,"catalogs":[{"vkn":"vkn://map","status":"pending","size_raw_bytes":0,)"
            R"("layer_groups":[],"tiles":[]}]}]})");
}

// Puts values without a stored form into the sample, then checks what each turns into after
// writing and reading.
TEST(JournalFormatTest, RoundTripKeepsValuesAndMapsWhatHasNoStoredForm) {
  journal::CommonJournal sample = JournalFormatSample();
  sample.regions[1].parent_id = 0;  // written, but read back as no parent
  // A status outside the named ones reads back as pending.
  sample.regions[1].catalogs[0].status = static_cast<ds::RegionStatus>(5);
  // An unnamed metadata type reads back as quad trees, even though the field held partitions in no
  // other form.
  sample.catalogs[0].dependencies[0].metadata_type = static_cast<ds::CatalogMetadataType>(9);
  sample.catalogs[0].vkn = std::string("vkn://map\0tail", 14);
  // The ban is not part of the text, so it reads back as false.
  sample.regions[0].banned = true;

  const std::string text = ds::SerializeJournal(sample);
  EXPECT_NE(text.find(R"({"id":42,"parent_id":0,)"), std::string::npos);
  EXPECT_EQ(text.find("tail"), std::string::npos);

  const auto read = ds::ParseJournal(text);
  ASSERT_TRUE(read.IsSuccessful());
  EXPECT_EQ(read.GetError(), Error::kNone);
  const journal::CommonJournal& back = read.GetResult();
  ASSERT_EQ(back.catalogs.size(), 1u);
  EXPECT_EQ(back.catalogs[0].vkn, "vkn://map");
  EXPECT_EQ(back.catalogs[0].version, -1);
  EXPECT_EQ(back.catalogs[0].metadata_type, ds::CatalogMetadataType::kPartitions);
  ASSERT_EQ(back.catalogs[0].dependencies.size(), 2u);
  EXPECT_EQ(back.catalogs[0].dependencies[0].metadata_type, ds::CatalogMetadataType::kQuadTrees);
  // This was the update-patch link. Written without a type, it comes back as indirect, while its
  // version 8 is kept.
  EXPECT_EQ(back.catalogs[0].dependencies[1].type, ds::CatalogLinkInternalType::kIndirect);
  EXPECT_EQ(back.catalogs[0].dependencies[1].version, 8);
  ASSERT_EQ(back.regions.size(), 2u);
  EXPECT_EQ(back.regions[0].id, kVirtualRegion);
  EXPECT_EQ(back.regions[0].parent_id, std::optional<std::uint64_t>(42));
  EXPECT_FALSE(back.regions[0].banned);
  EXPECT_EQ(back.regions[0].catalogs, sample.regions[0].catalogs);
  EXPECT_FALSE(back.regions[1].parent_id.has_value());
  EXPECT_EQ(back.regions[1].catalogs[0].status, ds::RegionStatus::kPending);

  // The update's initializer gives the catalog name, base version, target version, layer groups
  // and commit policy, in that order.
  journal::JournalBackup backup{JournalFormatSample(),
                                {"vkn://map", -1, 181, {"rendering"}, ds::CommitPolicy::kOnComplete}};
  // The update-patch link has no stored name.
  backup.journal.catalogs[0].dependencies[1].type = ds::CatalogLinkInternalType::kIndirect;
  // With that link changed, each value in the backup has a stored form, so the whole struct can be
  // compared.
  const auto backup_read = ds::ParseJournalBackup(ds::SerializeJournalBackup(backup));
  ASSERT_TRUE(backup_read.IsSuccessful());
  EXPECT_EQ(backup_read.GetResult(), backup);
}

// Separates a missing key from an unrecognised text, because the two do not lead to the same value
// for the commit policy.
TEST(JournalFormatTest, EnumerationTextsAndMissingKeys) {
  struct Case {
    const char* update;
    ds::CommitPolicy expected;
  };
  // An absent or non-string policy leaves the default, on first region. A string is compared
  // exactly, so an empty or upper-case one gives on complete instead.
  const std::vector<Case> cases = {
      {R"({})", ds::CommitPolicy::kOnFirstRegion},
      {R"({"commit_policy":"on_first_region"})", ds::CommitPolicy::kOnFirstRegion},
      {R"({"commit_policy":"on_complete"})", ds::CommitPolicy::kOnComplete},
      {R"({"commit_policy":""})", ds::CommitPolicy::kOnComplete},
      {R"({"commit_policy":"ON_FIRST_REGION"})", ds::CommitPolicy::kOnComplete},
      {R"({"commit_policy":3})", ds::CommitPolicy::kOnFirstRegion},
  };
  for (const auto& c : cases) {
    const auto read = ds::ParseJournalBackup(std::string(R"({"update":)") + c.update + "}");
    ASSERT_TRUE(read.IsSuccessful()) << c.update;
    EXPECT_EQ(read.GetResult().update.commit_policy, c.expected) << c.update;
  }

  // Holds near misses: a link type the format does not store, a metadata type in upper case, a
  // dependency with just a name, and catalog entries without names.
  const auto read = ds::ParseJournal(
      R"({"catalogs":[{"vkn":"a","metadata_type":"partitions","dependencies":[)"
      R"({"vkn":"b","type":"update_patch","metadata_type":"PARTITIONS"},{"vkn":"c"}]}],)"
      R"("regions":[{"id":1,"catalogs":[{"status":"installed"},{"status":"Installed"},{}]}]})");
  ASSERT_TRUE(read.IsSuccessful());
  const auto& catalog = read.GetResult().catalogs.at(0);
  EXPECT_EQ(catalog.metadata_type, ds::CatalogMetadataType::kPartitions);
  EXPECT_EQ(catalog.dependencies.at(0).type, ds::CatalogLinkInternalType::kIndirect);
  EXPECT_EQ(catalog.dependencies.at(0).metadata_type, ds::CatalogMetadataType::kQuadTrees);
  // The empty braces set both enumerations to their zero value, which must equal what the parser
  // leaves for absent keys.
  EXPECT_EQ(catalog.dependencies.at(1), (journal::DependencyEntry{"c", 0, {}, {}}));
  const auto& statuses = read.GetResult().regions.at(0).catalogs;
  // Entries without a name, even a wholly empty one, are kept rather than dropped.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].status, ds::RegionStatus::kInstalled);
  // Status texts are case-sensitive, so "Installed" reads as pending, just like an absent status.
  EXPECT_EQ(statuses[1].status, ds::RegionStatus::kPending);
  EXPECT_EQ(statuses[2].status, ds::RegionStatus::kPending);

  const auto empty = ds::ParseJournalBackup("{}");
  ASSERT_TRUE(empty.IsSuccessful());
  EXPECT_EQ(empty.GetResult(), journal::JournalBackup{});
}

// Places wrong types at each level of one readable document. A bad list element disappears,
// whereas a bad field leaves its object in place with the default value.
TEST(JournalFormatTest, ValuesOfAnotherTypeAreSkipped) {
  const auto read = ds::ParseJournal(
      R"({"catalogs":[1,"x",{"vkn":5,"version":"7","dependencies":{"vkn":"d"},"metadata_type":1},)"
      R"({"vkn":"first","vkn":"second","version":1.5,"unknown":[1,2]}],)"
      R"("regions":[{"id":-1,"parent_id":"3","catalogs":[{"vkn":"v","size_raw_bytes":-2,)"
      R"("layer_groups":["a",1,null,"b"],"tiles":[1,"2",3.0,-1,18446744073709551615]}]},)"
      R"({"id":{"nested":1},"catalogs":7}],"extra":true})");
  ASSERT_TRUE(read.IsSuccessful());
  const journal::CommonJournal& got = read.GetResult();
  // Four elements went in; the number 1 and the string "x" are dropped because they are not
  // objects.
  ASSERT_EQ(got.catalogs.size(), 2u);
  // All four fields had the wrong type, including a quoted "7" for the version, so what remains is
  // a default entry.
  EXPECT_EQ(got.catalogs[0], journal::CatalogEntry{});
  // For a repeated key the first value wins.
  EXPECT_EQ(got.catalogs[1].vkn, "first");
  // A fraction is not rounded or cut to 1; it is skipped.
  EXPECT_EQ(got.catalogs[1].version, 0);
  ASSERT_EQ(got.regions.size(), 2u);
  // A negative integer is taken by its 64 bits, so -1 becomes 2^64 - 1. The size of -2 below
  // becomes 2^64 - 2 in the same way.
  EXPECT_EQ(got.regions[0].id, UINT64_MAX);
  EXPECT_FALSE(got.regions[0].parent_id.has_value());
  const auto& entry = got.regions[0].catalogs.at(0);
  EXPECT_EQ(entry.size_raw_bytes, UINT64_MAX - 1);
  EXPECT_EQ(entry.layer_groups, (std::vector<std::string>{"a", "b"}));
  // Of five elements, the quoted "2" and the 3.0 are skipped, the latter despite being whole. The
  // two equal maxima come from -1 and from the literal 18446744073709551615.
  EXPECT_EQ(entry.tiles, (std::vector<std::uint64_t>{1, UINT64_MAX, UINT64_MAX}));
  EXPECT_EQ(got.regions[1], journal::RegionEntry{});

  // The same bit reinterpretation in the other direction: the largest unsigned value read into a
  // signed version gives -1.
  const auto signed_bits = ds::ParseJournalBackup(R"({"update":{"base_version":18446744073709551615}})");
  ASSERT_TRUE(signed_bits.IsSuccessful());
  EXPECT_EQ(signed_bits.GetResult().update.base_version, -1);
}

// Runs both parsers over the same texts, since they must accept and reject alike.
TEST(JournalFormatTest, TextThatIsNotOneObjectIsInvalidData) {
  // The flag tells whether the text is valid. A complete three-byte UTF-8 mark is skipped, but a
  // mark alone leaves no document and two of its bytes are not a mark. Whitespace may surround the
  // object, but a second value, a letter or a zero byte after it is an error; the explicit length
  // of 3 keeps that zero byte in the string.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\xEF\xBB\xBF{\"catalogs\":[{\"vkn\":\"a\"}]}", true},
      {"  {}\r\n\t ", true},
      {"", false},
      {"\xEF\xBB\xBF", false},
      {"\xEF\xBB{}", false},
      {"[]", false},
      {"42", false},
      {"\"text\"", false},
      {"null", false},
      {"{} {}", false},
      {"{}x", false},
      {"{\"catalogs\":[}", false},
      {std::string("{}\0", 3), false},
  };
  for (const auto& [text, valid] : cases) {
    const auto journal_read = ds::ParseJournal(text);
    const auto backup_read = ds::ParseJournalBackup(text);
    EXPECT_EQ(journal_read.IsSuccessful(), valid) << text;
    EXPECT_EQ(backup_read.IsSuccessful(), valid) << text;
    EXPECT_EQ(journal_read.GetError(), valid ? Error::kNone : Error::kInvalidData) << text;
    EXPECT_EQ(backup_read.GetError(), valid ? Error::kNone : Error::kInvalidData) << text;
    // A failed parse must not expose partial data, even when the error comes after the "catalogs"
    // key has been read.
    if (!valid) {
      EXPECT_EQ(journal_read.GetResult(), journal::CommonJournal{});
      EXPECT_EQ(backup_read.GetResult(), journal::JournalBackup{});
    }
  }
  // Case 0 is the one with the mark and some content; success alone would not show that the
  // content behind the mark was read.
  const auto with_mark = ds::ParseJournal(cases[0].first);
  ASSERT_TRUE(with_mark.IsSuccessful());
  EXPECT_EQ(with_mark.GetResult().catalogs.at(0).vkn, "a");
}

// Nesting this deep would overflow a usual call stack if each level cost a recursive call, for
// skipped values as well as for known keys.
TEST(JournalFormatTest, DeepNestingNeitherRecursesNorFails) {
  const std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const auto ignored = ds::ParseJournal("{\"unknown\":" + nested + "}");
  ASSERT_TRUE(ignored.IsSuccessful());
  EXPECT_EQ(ignored.GetResult(), journal::CommonJournal{});
  // Here the arrays sit under a known key and are never closed, so the result must be an ordinary
  // parse error.
  EXPECT_EQ(ds::ParseJournal("{\"catalogs\":" + std::string(depth, '[')).GetError(), Error::kInvalidData);
}

// Other tests compare whole journals, and this one fixes what such a comparison can notice: a ban
// escapes it, while region order, a parent and a link type do not.
TEST(JournalFormatTest, EqualityFollowsOrderAndIgnoresTheBannedFlag) {
  journal::CommonJournal left = JournalFormatSample();
  journal::CommonJournal right = JournalFormatSample();
  right.regions[0].banned = true;
  EXPECT_EQ(left, right);
  std::swap(right.regions[0], right.regions[1]);
  EXPECT_NE(left, right);
  // Copying left back before each change leaves a single difference to explain the next
  // inequality.
  right = left;
  right.regions[0].parent_id.reset();
  EXPECT_NE(left, right);
  right = left;
  right.catalogs[0].dependencies[1].type = ds::CatalogLinkInternalType::kIndirect;
  EXPECT_NE(left, right);
}

// These names are separate from the stored texts: the journal writes "indirect" where this
// function gives "kIndirect". The value 2 gets a fixed fallback name.
TEST(JournalFormatTest, LinkTypeNames) {
  EXPECT_EQ(ds::CatalogLinkInternalTypeToString(ds::CatalogLinkInternalType::kIndirect), "kIndirect");
  EXPECT_EQ(ds::CatalogLinkInternalTypeToString(ds::CatalogLinkInternalType::kUpdatePatch), "kUpdatePatch");
  EXPECT_EQ(ds::CatalogLinkInternalTypeToString(static_cast<ds::CatalogLinkInternalType>(2)), "Unknown");
}

}  // namespace journal_format_test
}  // namespace
