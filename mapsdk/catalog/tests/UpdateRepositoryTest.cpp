/*
 * Checks how UpdateRepository keeps versions, release timestamps, the political view and the
 * journal with its backup as records in a cache. Tests either write through the repository and
 * inspect the raw record, or plant raw bytes and read them through the repository, which fixes
 * both the key names and the stored text. The storage type decides what is allowed: a cache helper
 * accepts changes once it is locked, while a plain key-value cache and a GeneralizedCache are
 * read-only here and refuse with kForbidden. Log lines are compared too, since they tell a missing
 * record from an unreadable one.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/tests/MemoryCacheHelper.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryKeyValueCache.h"
#include "tests/support/TempDirectory.h"

namespace {
namespace update_repository_test {

namespace ds = tesk::quellan::datastore;
namespace journal = tesk::quellan::datastore::journal;
using ds::Error;
using ds::VersionKind;
using tesk::test::LogCapture;

using HelperRepository = ds::UpdateRepository<ds::AbstractCacheHelper>;
using CacheRepository = ds::UpdateRepository<tesk::cache::KeyValueCache>;

// Copies the characters without a terminator. An empty text gives an empty record, not a null one,
// so "" can be planted as a record that exists but holds nothing.
tesk::cache::SharedBytes RepositoryBytes(const std::string& text) {
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Goes past the repository to the raw record. An absent key gives nullopt, a record without bytes
// an empty string.
std::optional<std::string> StoredText(tesk::cache::KeyValueCache& cache, const std::string& key) {
  const auto bytes = cache.Get(key);
  if (!bytes) {
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

/// Index of the first captured line holding "<level> UpdateRepository - <message>", or -1.
int RepositoryLine(const LogCapture& log, const std::string& level, const std::string& message) {
  const auto lines = log.Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A substring search, so a caller may pass only the beginning of a message, and whatever
    // precedes the level is ignored. The index returned lets callers check the order of two lines
    // as well as their presence.
    if (lines[i].find(level + " UpdateRepository - " + message) != std::string::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The sample journal, built anew on each call, so a test may change its copy and still compare
// with a fresh one. The two regions differ in their contents, so swapping them gives an unequal
// journal.
journal::CommonJournal TwoRegions() {
  journal::CommonJournal regions;
  regions.catalogs.push_back({"vkn://map", 180, ds::CatalogMetadataType::kPartitions, {}});
  regions.regions.push_back({1, std::nullopt, {{"vkn://map", 10, {"rendering"}, {7}, ds::RegionStatus::kInstalled}}});
  regions.regions.push_back({2, 1, {{"vkn://map", 20, {"rendering"}, {8}, ds::RegionStatus::kPending}}});
  return regions;
}

class UpdateRepositoryTest : public ::testing::Test {
 protected:
  // Changes through an unlocked helper are refused with kPreconditionFailed, so the fixture takes
  // the lock before any test body runs.
  UpdateRepositoryTest() { helper_.Lock(); }

  tesk::test::MemoryCacheHelper helper_;
  // Keeps a pointer to helper_, which therefore has to be declared first: it is then built earlier
  // and destroyed later.
  HelperRepository repository_{&helper_};
};

TEST(UpdateRepositoryKeysTest, KeysJoinTheirParts) {
  EXPECT_EQ(ds::MakeVersionKey(VersionKind::kOffline, "vkn://a"), "vkn://a::offlineVersion");
  EXPECT_EQ(ds::MakeVersionKey(VersionKind::kPrevious, "vkn://a"), "vkn://a::previousVersion");
  // A kind outside the enumeration falls back to the offline key, and an empty vkn still keeps the
  // separator.
  EXPECT_EQ(ds::MakeVersionKey(static_cast<VersionKind>(7), ""), "::offlineVersion");
  EXPECT_EQ(ds::MakeVersionSuffixKey(181), "releaseTimestamp::181");
  // The key is the vkn, "::" and the suffix key, with a negative version written with its sign.
  EXPECT_EQ(ds::MakeReleaseTimestampKey("vkn://a", -5), "vkn://a::releaseTimestamp::-5");
}

TEST_F(UpdateRepositoryTest, VersionsAreStoredAsDecimalText) {
  // Both ends of the 64-bit range and -1 must come back unchanged: no number is set aside to mean
  // "no version", which is told by nullopt instead.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-1, "-1"}, {0, "0"}, {180, "180"}, {INT64_MIN, "-9223372036854775808"}, {INT64_MAX, "9223372036854775807"}};
  for (const auto& [version, text] : cases) {
    EXPECT_EQ(repository_.PutVersion("vkn://a", version, VersionKind::kOffline), Error::kNone);
    EXPECT_EQ(StoredText(helper_.Cache(), "vkn://a::offlineVersion"), text);
    EXPECT_EQ(repository_.GetVersion("vkn://a", VersionKind::kOffline), version);
  }
  EXPECT_EQ(repository_.PutVersion("vkn://a", 179, VersionKind::kPrevious), Error::kNone);
  // Clears the offline version only; the previous version, 179, must survive it.
  EXPECT_EQ(repository_.ClearVersion("vkn://a"), Error::kNone);
  EXPECT_FALSE(helper_.Cache().Contains("vkn://a::offlineVersion"));
  EXPECT_EQ(repository_.GetVersion("vkn://a", VersionKind::kPrevious), 179);
  EXPECT_EQ(helper_.Cache().GetRequestedExpiry("vkn://a::previousVersion"),
            tesk::cache::KeyValueCache::kDefaultExpiry);
}

TEST_F(UpdateRepositoryTest, NumbersDecodeAsAStreamReadsThem) {
  struct Case {
    std::string stored;
    std::optional<std::int64_t> expected;
  };
  // Leading white space is skipped, a sign is accepted, and reading stops at the first character
  // that is no digit: " 42abc" gives 42 and "\n\t-7 8" gives -7. Text without digits has no value,
  // and neither has a number out of range: -9223372036854775808 still fits, one less does not.
  const std::vector<Case> cases = {
      {" 42abc", 42},
      {"\n\t-7 8", -7},
      {"+5", 5},
      {"-9223372036854775808", INT64_MIN},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-9223372036854775809", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same text goes under both keys, because versions and release timestamps have to follow
    // the same decoding rules.
    helper_.Cache().Put("vkn://a::offlineVersion", RepositoryBytes(c.stored), 100);
    helper_.Cache().Put("vkn://a::releaseTimestamp::3", RepositoryBytes(c.stored), 100);
    // A new capture for each case, so that a warning from an earlier text cannot count for this
    // one.
    LogCapture log;
    EXPECT_EQ(repository_.GetVersion("vkn://a", VersionKind::kOffline), c.expected) << c.stored;
    EXPECT_EQ(repository_.GetReleaseTimestamp("vkn://a", 3), c.expected) << c.stored;
    const bool warned = RepositoryLine(log, "[WARN]", "Could not decode cached version vkn='vkn://a'") >= 0;
    const bool timestamp_warned =
        RepositoryLine(log, "[WARN]", "Could not decode release timestamp, vkn='vkn://a', version=3") >= 0;
    // The warning must appear exactly when decoding failed, so its absence is checked for the
    // readable texts too.
    EXPECT_EQ(warned, !c.expected.has_value()) << c.stored;
    EXPECT_EQ(timestamp_warned, !c.expected.has_value()) << c.stored;
    // An unreadable record stays where it is.
    EXPECT_TRUE(helper_.Cache().Contains("vkn://a::offlineVersion"));
  }

  LogCapture log;
  // No record was stored for this vkn. That is an ordinary state, reported at INFO level, unlike
  // the warning for a record that cannot be decoded.
  EXPECT_EQ(repository_.GetVersion("vkn://b", VersionKind::kPrevious), std::nullopt);
  EXPECT_EQ(repository_.GetReleaseTimestamp("vkn://b", -2), std::nullopt);
  EXPECT_GE(RepositoryLine(log, "[DEBUG]", "Get version, vkn='vkn://b'"), 0);
  EXPECT_GE(RepositoryLine(log, "[INFO]", "No available version in the cache, vkn='vkn://b'"), 0);
  EXPECT_GE(RepositoryLine(log, "[INFO]",
                           "No available version release timestamp in the cache, vkn='vkn://b', version=-2"),
            0);
}

TEST_F(UpdateRepositoryTest, PoliticalViewAndReleaseTimestamps) {
  {
    LogCapture log;
    EXPECT_EQ(repository_.GetPoliticalView(), std::nullopt);
    EXPECT_GE(RepositoryLine(log, "[DEBUG]", "Get political view, political_view='none'"), 0);
  }
  EXPECT_EQ(repository_.PutPoliticalView("IN"), Error::kNone);
  // One key for the whole cache, without a vkn, holding the bare text.
  EXPECT_EQ(StoredText(helper_.Cache(), "internal::protected::politicalView"), "IN");
  EXPECT_EQ(repository_.GetPoliticalView(), "IN");

  // The catalog writes release timestamps itself; the repository reads and removes them.
  helper_.Cache().Put(ds::MakeReleaseTimestampKey("vkn://a", 181), RepositoryBytes("1700000000"), 100);
  EXPECT_EQ(repository_.GetReleaseTimestamp("vkn://a", 181), 1700000000);
  EXPECT_EQ(repository_.RemoveReleaseTimestamp("vkn://a", 181), Error::kNone);
  EXPECT_EQ(repository_.GetReleaseTimestamp("vkn://a", 181), std::nullopt);
}

TEST(UpdateRepositoryRefusalTest, KeyValueInstanceRefusesEveryChange) {
  tesk::test::MemoryKeyValueCache cache;
  cache.Put("vkn://a::offlineVersion", RepositoryBytes("180"), 100);
  // Only the backup is planted, not the journal, so the reads at the end must find one and miss
  // the other.
  cache.Put(ds::kInstalledRegionsBackupKey, RepositoryBytes(ds::SerializeJournalBackup({})), 100);
  const auto keys_before = cache.Keys();
  CacheRepository repository(&cache);

  LogCapture log;
  EXPECT_EQ(repository.ClearVersion("vkn://a"), Error::kForbidden);
  const int debug_line = RepositoryLine(log, "[DEBUG]", "Clear version, vkn='vkn://a'");
  const int fatal_line = RepositoryLine(log, "[FATAL]", "Write operations without CacheHelper are forbidden");
  ASSERT_GE(debug_line, 0);
  // The refusal follows the call's own debug line directly, with nothing logged in between.
  EXPECT_EQ(fatal_line, debug_line + 1);

  EXPECT_EQ(repository.PutJournal(TwoRegions()), Error::kForbidden);
  EXPECT_EQ(repository.PutJournalBackup({}), Error::kForbidden);
  EXPECT_EQ(repository.RemoveJournalBackup(), Error::kForbidden);
  EXPECT_EQ(repository.PutVersion("vkn://a", 1, VersionKind::kOffline), Error::kForbidden);
  EXPECT_EQ(repository.PutPoliticalView("IN"), Error::kForbidden);
  EXPECT_EQ(repository.RemoveReleaseTimestamp("vkn://a", 1), Error::kForbidden);
  int fatal_lines = 0;
  for (const auto& line : log.Lines()) {
    // The comparison adds 1 for a matching line and 0 for any other.
    fatal_lines += line.find("[FATAL] UpdateRepository - Write operations without CacheHelper are forbidden") !=
                   std::string::npos;
  }
  // One line for ClearVersion and one for each of the six calls after it: every refused change is
  // logged.
  EXPECT_EQ(fatal_lines, 7);

  // Nothing changed, and reads still work.
  EXPECT_EQ(cache.Keys(), keys_before);
  EXPECT_EQ(StoredText(cache, "vkn://a::offlineVersion"), "180");
  EXPECT_EQ(repository.GetVersion("vkn://a", VersionKind::kOffline), 180);
  EXPECT_TRUE(repository.HasJournalBackup());
  EXPECT_FALSE(repository.HasJournal());
  EXPECT_EQ(repository.GetJournal().GetError(), Error::kNotFound);
  EXPECT_TRUE(repository.GetJournalBackup().IsSuccessful());
}

TEST(UpdateRepositoryRefusalTest, UnlockedHelperRefusesChangesAndStillReads) {
  // Lock is left out here, unlike in the fixture. The refusal is then kPreconditionFailed without
  // a fatal line, which sets a missing lock apart from storage that can never be written.
  tesk::test::MemoryCacheHelper helper;
  helper.Cache().Put("vkn://a::offlineVersion", RepositoryBytes("180"), 100);
  const auto keys_before = helper.Cache().Keys();
  HelperRepository repository(&helper);

  LogCapture log;
  EXPECT_EQ(repository.PutVersion("vkn://a", 1, VersionKind::kOffline), Error::kPreconditionFailed);
  EXPECT_EQ(repository.PutPoliticalView("IN"), Error::kPreconditionFailed);
  EXPECT_EQ(repository.PutJournal({}), Error::kPreconditionFailed);
  EXPECT_EQ(repository.PutJournalBackup({}), Error::kPreconditionFailed);
  EXPECT_EQ(repository.ClearVersion("vkn://a"), Error::kPreconditionFailed);
  EXPECT_EQ(repository.RemoveJournalBackup(), Error::kPreconditionFailed);
  EXPECT_EQ(repository.RemoveReleaseTimestamp("vkn://a", 1), Error::kPreconditionFailed);
  EXPECT_FALSE(log.Contains("[FATAL]"));
  EXPECT_EQ(helper.Cache().Keys(), keys_before);
  // Equal keys alone would not show an overwritten value; 180 shows that the refused write of 1
  // did not reach the record.
  EXPECT_EQ(repository.GetVersion("vkn://a", VersionKind::kOffline), 180);
}

TEST_F(UpdateRepositoryTest, JournalRecordsAndTheirFailures) {
  EXPECT_FALSE(repository_.HasJournal());
  {
    LogCapture log;
    const auto missing = repository_.GetJournal();
    EXPECT_EQ(missing.GetError(), Error::kNotFound);
    // A failed read still carries a result, an empty journal, so callers must look at the error to
    // tell it from a stored empty one.
    EXPECT_EQ(missing.GetResult(), journal::CommonJournal{});
    EXPECT_GE(RepositoryLine(log, "[INFO]", "Failed to retrieve common journal, error=kNotFound"), 0);
    EXPECT_EQ(repository_.GetJournalBackup().GetError(), Error::kNotFound);
    EXPECT_GE(RepositoryLine(log, "[INFO]", "Failed to retrieve journal backup, error=kNotFound"), 0);
  }

  EXPECT_EQ(repository_.PutJournal(TwoRegions()), Error::kNone);
  EXPECT_TRUE(repository_.HasJournal());
  EXPECT_EQ(StoredText(helper_.Cache(), ds::kInstalledRegionsKey), ds::SerializeJournal(TwoRegions()));
  const auto stored = repository_.GetJournal();
  ASSERT_TRUE(stored.IsSuccessful());
  EXPECT_EQ(stored.GetResult(), TwoRegions());

  struct Case {
    std::string text;
    Error expected;
  };
  // A leading UTF-8 byte order mark is accepted. Otherwise the text must be exactly one JSON
  // object: empty text, an array, a bare number or anything after the closing brace is
  // kInvalidData.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{\"regions\":[{\"id\":5}]}", Error::kNone},
      {"", Error::kInvalidData},
      {"[{\"regions\":[]}]", Error::kInvalidData},
      {"7", Error::kInvalidData},
      {"{\"regions\":[]} trailing", Error::kInvalidData},
  };
  for (const auto& c : cases) {
    helper_.Cache().Put(ds::kInstalledRegionsKey, RepositoryBytes(c.text), 100);
    LogCapture log;
    const auto read = repository_.GetJournal();
    EXPECT_EQ(read.GetError(), c.expected) << c.text;
    EXPECT_EQ(read.IsSuccessful(), c.expected == Error::kNone) << c.text;
    // Unlike a missing journal, one that is present but unreadable is reported through the error
    // alone, with no log line.
    EXPECT_TRUE(log.Lines().empty()) << c.text;
  }
  // The record of the last case is still in place: a failed read neither repairs nor removes it.
  EXPECT_EQ(repository_.GetJournal().GetError(), Error::kInvalidData);
  EXPECT_TRUE(helper_.Cache().Contains(ds::kInstalledRegionsKey));
  helper_.Cache().Put(ds::kInstalledRegionsKey, RepositoryBytes(cases[0].text), 100);
  EXPECT_EQ(repository_.GetJournal().GetResult().regions.at(0).id, 5u);
}

TEST_F(UpdateRepositoryTest, CompareJournalWithBackup) {
  EXPECT_EQ(repository_.PutJournal(TwoRegions()), Error::kNone);
  // Without a backup there is nothing to compare, which is answered with kPreconditionFailed and
  // not with the kNotFound that GetJournalBackup gives.
  const auto missing = repository_.CompareJournalWithBackup();
  EXPECT_FALSE(missing.IsSuccessful());
  EXPECT_EQ(missing.GetError(), Error::kPreconditionFailed);
  EXPECT_FALSE(missing.GetResult());

  // The second member has no counterpart in the stored journal, yet the comparison below is true:
  // only the journal part of the backup counts.
  journal::JournalBackup backup{TwoRegions(), {"vkn://map", 180, 181, {"rendering"}, ds::CommitPolicy::kOnComplete}};
  EXPECT_EQ(repository_.PutJournalBackup(backup), Error::kNone);
  EXPECT_TRUE(repository_.HasJournalBackup());
  auto same = repository_.CompareJournalWithBackup();
  ASSERT_TRUE(same.IsSuccessful());
  EXPECT_TRUE(same.GetResult());

  // The order of the regions matters: the same two regions swapped make a successful comparison
  // with the result false.
  std::swap(backup.journal.regions[0], backup.journal.regions[1]);
  EXPECT_EQ(repository_.PutJournalBackup(backup), Error::kNone);
  const auto reordered = repository_.CompareJournalWithBackup();
  ASSERT_TRUE(reordered.IsSuccessful());
  EXPECT_FALSE(reordered.GetResult());

  // An unreadable journal ends the comparison with the same error as a missing backup, so the
  // error does not tell the two apart.
  helper_.Cache().Put(ds::kInstalledRegionsKey, RepositoryBytes("{"), 100);
  EXPECT_EQ(repository_.CompareJournalWithBackup().GetError(), Error::kPreconditionFailed);

  EXPECT_EQ(repository_.RemoveJournalBackup(), Error::kNone);
  EXPECT_FALSE(repository_.HasJournalBackup());
}

TEST(UpdateRepositoryGeneralizedTest, ReadsAnOpenCacheAndReportsAClosedOne) {
  // Declared before the cache, so the directory outlives the cache whose files lie in it.
  tesk::test::TempDirectory directory;
  tesk::cache::GeneralizedCacheSettings settings;
  settings.disk_path_mutable = directory.Join("mutable");
  ds::GeneralizedCache cache(settings);
  ds::UpdateRepository<ds::GeneralizedCache> repository(&cache);

  LogCapture log;
  // The cache is not open yet. That gives kPreconditionFailed, so a closed cache is not mistaken
  // for one without a journal, which would be kNotFound.
  EXPECT_EQ(repository.GetJournal().GetError(), Error::kPreconditionFailed);
  EXPECT_GE(RepositoryLine(log, "[INFO]", "Failed to retrieve common journal, error=kPreconditionFailed"), 0);

  ASSERT_EQ(cache.Open(), Error::kNone);
  // Written straight to the cache, because the repository over this storage type refuses changes
  // even when the cache is open.
  ASSERT_TRUE(cache.Put(ds::kInstalledRegionsKey, RepositoryBytes(ds::SerializeJournal(TwoRegions())),
                        tesk::cache::KeyValueCache::kDefaultExpiry));
  ASSERT_TRUE(cache.Put("vkn://map::previousVersion", RepositoryBytes("179"),
                        tesk::cache::KeyValueCache::kDefaultExpiry));
  EXPECT_EQ(repository.GetJournal().GetResult(), TwoRegions());
  EXPECT_EQ(repository.GetVersion("vkn://map", VersionKind::kPrevious), 179);
  EXPECT_EQ(repository.PutJournal({}), Error::kForbidden);
  // The refused PutJournal carried an empty journal; reading the two regions again shows that it
  // replaced nothing.
  EXPECT_EQ(repository.GetJournal().GetResult(), TwoRegions());
  cache.Close();
}

}  // namespace update_repository_test
}  // namespace
