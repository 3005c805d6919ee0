/*
 * Judges what a killed driver run left in its folders, recovers the store and judges it again.
 * Reopen first reads the protected store read-only, then starts a server session over the same
 * folders and requires both views to agree on the pending update and the version.
 * CheckPrefetchRecovery and CheckUpdateRecovery begin with it, finish or cancel the interrupted
 * work, and end in RemoveEverything. SampleOracle gives the expected layer data, and the running
 * suite gives the endpoints and bundle keys. One session must be gone before the next one starts
 * on the same folders.
 */
#include <google/protobuf/util/message_differencer.h>

#include <iostream>

#include "tests/support/ProtectedStoreReader.h"
#include "tools/offlinecrash/tests/CrashSuiteState.h"
#include "tools/offlinecrash/tests/OfflineCrashFixture.h"
#include "tools/offlinecrash/tests/SampleOracle.h"

// The checks that follow a kill, and the recovery, of the crash suites.
namespace tesk::offlinecrash::crash_test {

namespace datastore = quellan::datastore;
namespace fs = std::filesystem;

// A region counts only when it has an entry for the sample catalog and that entry's status is
// kInstalled. Of two regions with one still in another state, the result is 1.
std::size_t suite_state::CountInstalled(const datastore::journal::CommonJournal& journal) {
  std::size_t count = 0;
  for (const auto& region : journal.regions) {
    const auto* entry = region.FindEntry(kVkn);
    count += entry != nullptr && entry->status == datastore::RegionStatus::kInstalled ? 1 : 0;
  }
  return count;
}

// The pointer refers into `journal`, so it is valid only while that journal lives and its catalogs
// stay unchanged.
const datastore::journal::CatalogEntry* suite_state::FindCatalogEntry(
    const datastore::journal::CommonJournal& journal) {
  for (const auto& catalog : journal.catalogs) {
    if (catalog.vkn == kVkn) {
      return &catalog;
    }
  }
  return nullptr;
}

// Whether each layer of one tile's group is what the builder wrote for
// `version` (or, unless `must_be_present`, missing): "" when it is, else
// what is wrong.
std::string suite_state::JudgeGroup(const SampleServerSession::LayerAnswers& answers, std::int64_t version,
                                    const std::string& group, std::uint64_t tile, bool must_be_present) {
  const SampleOracle& oracle = SampleOracle::Get();
  const auto& expected_layers = oracle.Layers(version, group, tile);
  // With 179 in use the other version is 180, and with 180 it is 179. Its layers only help to
  // explain a mismatch in the message; they never make one acceptable.
  const std::int64_t other_version = version == kBaseVersion ? kBaseVersion + 1 : kBaseVersion;
  const auto& other_layers = oracle.Layers(other_version, group, tile);
  std::string problems;
  // The loop follows the oracle's layer list and not the answers, so a layer that got no answer at
  // all is noticed too.
  for (const std::string& layer : oracle.Groups().at(group)) {
    const std::string where =
        "tile " + std::to_string(tile) + " " + group + "/" + layer + " at " + std::to_string(version) + ": ";
    const auto answer = answers.find(layer);
    const google::protobuf::Message* got = nullptr;
    // `got` stays null when the answer is absent, failed or carries no layer; the code below
    // treats the three alike as missing data.
    if (answer != answers.end() && answer->second.IsSuccessful() && answer->second.GetResult().layer) {
      got = SampleOracle::DecodedMessage(*answer->second.GetResult().layer);
    }
    const auto expected = expected_layers.find(layer);
    if (expected == expected_layers.end()) {
      // Where the builder wrote no layer, an empty message is as good as none; only one with
      // content is a problem.
      if (got != nullptr && got->ByteSizeLong() != 0) {
        problems += where + "data where the builder wrote none\n";
      }
      continue;
    }
    if (got == nullptr) {
      // `must_be_present` affects missing data only. Wrong data is reported in both modes.
      if (must_be_present) {
        problems +=
            where + "missing (" +
            (answer == answers.end() ? std::string("no answer") : datastore::ErrorToString(answer->second.GetError())) +
            ")\n";
      }
      continue;
    }
    if (google::protobuf::util::MessageDifferencer::Equals(*got, *expected->second)) {
      continue;
    }
    const auto other = other_layers.find(layer);
    // A match with the other version shows that two versions are mixed in the cache, which points
    // to another cause than data that fits neither.
    const bool other_version_data =
        other != other_layers.end() && google::protobuf::util::MessageDifferencer::Equals(*got, *other->second);
    problems += where + (other_version_data ? "holds " + std::to_string(other_version) + "'s data\n"
                                            : std::string("holds data the builder never wrote\n"));
  }
  return problems;
}

SampleServerSession::LayerAnswers suite_state::LoadCached(SampleServerSession& session,
                                                          datastore::CatalogHandle handle, std::uint64_t tile,
                                                          const std::string& group) {
  // With the network allowed, a tile that the kill lost could be fetched again and the loss would
  // go unseen.
  return session.LoadGroup(handle, geo::TileKey::FromQuadKey64(tile), group, client::CacheOnly);
}

// Callers must test `handle` before they use the result, since it is empty when the catalog could
// not be added. The session in the result stays open until the caller drops it. The checks are
// EXPECT_ macros because gtest's ASSERT_ macros need a function that returns void.
OfflineCrashFixture::Reopened OfflineCrashFixture::Reopen(const fs::path& folders) {
  const auto& suite = *suite_state::TheSuite();
  Reopened reopened;
  const fs::path store = folders / "protected";
  // Read-only, as a process that cannot take the folder would read it: it
  // must see what the next writable open will find, records still only in
  // the index's write-ahead logs included.
  const test::ProtectedStoreReader reader(store.string());
  // Taken before the session starts, so that Start is held to what the kill left on disk:
  // kPendingUpdate with a backup, kNone without one.
  const bool has_backup = reader.HasBackup();
  if (has_backup) {
    auto backup = reader.ReadBackup();
    EXPECT_TRUE(backup.IsSuccessful()) << "the stored backup: " << datastore::ErrorToString(backup.GetError());
    // A backup that cannot be read is recorded as a failure and leaves `reopened.backup` empty,
    // but `has_backup` still decides what Start must answer.
    if (backup.IsSuccessful()) {
      reopened.backup = backup.GetResult();
    }
  }
  auto journal = reader.ReadJournal();
  // A store that does not open must not pass for one without records.
  EXPECT_NE(journal.GetError(), datastore::Error::kProtectedCacheCorrupted) << "the store does not open read-only";
  EXPECT_NE(journal.GetError(), datastore::Error::kCacheIO) << "the store does not open read-only";
  if (journal.IsSuccessful()) {
    reopened.journal = journal.GetResult();
  } else {
    // Not stored yet is fine; stored and unreadable is not.
    EXPECT_NE(journal.GetError(), datastore::Error::kInvalidData) << "the stored journal does not parse";
  }
  const auto offline_version = reader.ReadOfflineVersion(suite_state::kVkn);

  reopened.session =
      std::make_unique<SampleServerSession>(suite.endpoints, SampleServerSession::CacheFolders::Below(folders));
  EXPECT_EQ(reopened.session->Start(), has_backup ? datastore::Error::kPendingUpdate : datastore::Error::kNone);
  const auto version = reopened.session->ProtectedVersion();
  // The version record when there is one, else the journal's catalog.
  const auto* journal_catalog = reopened.journal ? suite_state::FindCatalogEntry(*reopened.journal) : nullptr;
  // The version record wins over the journal. With a record of 179 and a journal that already
  // names 180, the server must answer 179.
  const std::optional<std::int64_t> stored_version =
      offline_version
          ? offline_version
          : (journal_catalog != nullptr ? std::optional<std::int64_t>(journal_catalog->version) : std::nullopt);
  if (version.IsSuccessful()) {
    // An empty optional equals no number, so this also fails when the server answers a version
    // that the store does not record.
    EXPECT_EQ(stored_version, version.GetResult());
    reopened.version = version.GetResult();
  } else {
    EXPECT_EQ(version.GetError(), datastore::Error::kNotFound);
    EXPECT_FALSE(stored_version.has_value());
    // With nothing recorded the catalog is added at the base version, as the driver does when the
    // cache reports no version.
    reopened.version = suite_state::kBaseVersion;
  }
  reopened.handle = reopened.session->AddCatalog(reopened.version);
  if (!reopened.handle) {
    return reopened;
  }

  // No half switch: the journal, or while an update is pending the journal
  // or its backup, records the catalog at the version in use, and its
  // installed regions load there. (A pending update's journal may already
  // name the target while the old version is still in use.)
  const datastore::journal::CommonJournal* in_use = nullptr;
  // The journal is tried first and the first match is kept. With version 179 in use, a journal at
  // 180 is passed over and a backup at 179 is chosen.
  for (const auto* candidate :
       {reopened.journal ? &*reopened.journal : nullptr, reopened.backup ? &reopened.backup->journal : nullptr}) {
    const auto* catalog = candidate != nullptr ? suite_state::FindCatalogEntry(*candidate) : nullptr;
    if (in_use == nullptr && catalog != nullptr && catalog->version == reopened.version) {
      in_use = candidate;
    }
  }
  // A store in which neither the journal nor the backup names the catalog is accepted, since the
  // kill can come before anything is recorded. Once one of them names it, one must name the
  // version in use.
  const bool recorded = (reopened.journal && suite_state::FindCatalogEntry(*reopened.journal) != nullptr) ||
                        (reopened.backup && suite_state::FindCatalogEntry(reopened.backup->journal) != nullptr);
  EXPECT_TRUE(in_use != nullptr || !recorded) << "no journal records the catalog at " << reopened.version;
  // The manager must not lose a region that the journal in use holds
  // installed (it reads the backup while the journal names another version).
  const std::size_t stored_installed = in_use != nullptr ? suite_state::CountInstalled(*in_use) : 0;
  const auto installed = reopened.session->CacheUpdateManager().GetInstalledMapRegions(*reopened.handle);
  std::size_t installed_count = 0;
  if (installed.IsSuccessful()) {
    for (const auto& region : installed.GetResult()) {
      installed_count += region.status == datastore::RegionStatus::kInstalled ? 1 : 0;
    }
  }
  // The manager may list more installed regions than the journal in use, but not fewer. A failed
  // answer counts as zero and so passes only when that journal holds none installed.
  EXPECT_GE(installed_count, stored_installed)
      << "installed regions answered: "
      << (installed.IsSuccessful() ? "" : datastore::ErrorToString(installed.GetError()));
  if (in_use != nullptr) {
    ExpectInstalledRegionsLoad(*reopened.session, *reopened.handle, reopened.version, *in_use);
  }
  // Tiles may be absent after a kill, but whatever the cache does hold must belong to the version
  // in use.
  ExpectAllTiles(*reopened.session, *reopened.handle, reopened.version, false);
  return reopened;
}

// The tiles and groups come from the region's own entry, and each of them must be present, because
// the status kInstalled promises complete data. Regions without an entry for the sample catalog,
// or in another state, are passed over.
void OfflineCrashFixture::ExpectInstalledRegionsLoad(SampleServerSession& session, datastore::CatalogHandle handle,
                                                     std::int64_t version,
                                                     const datastore::journal::CommonJournal& journal) {
  for (const auto& region : journal.regions) {
    const auto* entry = region.FindEntry(suite_state::kVkn);
    if (entry == nullptr || entry->status != datastore::RegionStatus::kInstalled) {
      continue;
    }
    for (const std::uint64_t tile : entry->tiles) {
      for (const std::string& group : entry->layer_groups) {
        const std::string problems =
            suite_state::JudgeGroup(suite_state::LoadCached(session, handle, tile, group), version, group, tile, true);
        EXPECT_TRUE(problems.empty()) << "installed region " << region.id << ":\n" << problems;
      }
    }
  }
}

// Covers each pair of tile and layer group that the oracle knows, whatever the journal says, so
// data outside the installed regions is judged as well. Callers pass false for `must_be_present`
// right after a kill and true once the recovery is done.
void OfflineCrashFixture::ExpectAllTiles(SampleServerSession& session, datastore::CatalogHandle handle,
                                         std::int64_t version, bool must_be_present) {
  const SampleOracle& oracle = SampleOracle::Get();
  for (const std::uint64_t tile : oracle.Tiles()) {
    for (const auto& [group, layers] : oracle.Groups()) {
      const std::string problems = suite_state::JudgeGroup(suite_state::LoadCached(session, handle, tile, group),
                                                           version, group, tile, must_be_present);
      EXPECT_TRUE(problems.empty()) << problems;
    }
  }
}

void OfflineCrashFixture::CheckPrefetchRecovery(const fs::path& folders) {
  Reopened reopened = Reopen(folders);
  if (!reopened.handle) {
    return;
  }
  const datastore::Error prefetched = reopened.session->PrefetchAll(*reopened.handle);
  std::cout << "  the prefetch again: " << datastore::ErrorToString(prefetched) << std::endl;
  // kDuplicate is accepted because the killed run may already have stored everything. The check of
  // all tiles that follows demands complete data in either case.
  EXPECT_TRUE(prefetched == datastore::Error::kNone || prefetched == datastore::Error::kDuplicate)
      << "the prefetch again: " << datastore::ErrorToString(prefetched);
  ExpectAllTiles(*reopened.session, *reopened.handle, reopened.version, true);
  RemoveEverything(reopened, folders);
}

// Goes over the folders in three passes, each with its own session: find out what the kill left,
// recover, and reopen to verify. The four variables declared first carry the findings out of the
// first pass, whose session must be closed before the recovery starts. A false `resume` permits a
// cancel but does not force one, as the state found also has a say.
void OfflineCrashFixture::CheckUpdateRecovery(const fs::path& folders, bool resume) {
  const auto& suite = *suite_state::TheSuite();
  const datastore::CommitPolicy policy = suite.work == Work::kUpdateOnFirstRegion
                                             ? datastore::CommitPolicy::kOnFirstRegion
                                             : datastore::CommitPolicy::kOnComplete;
  std::optional<datastore::journal::JournalBackup> backup;
  std::optional<datastore::PendingUpdateParameters> pending;
  std::int64_t found_version = 0;
  std::size_t installed_before = 0;
  {
    Reopened reopened = Reopen(folders);
    if (!reopened.handle) {
      return;
    }
    backup = reopened.backup;
    found_version = reopened.version;
    const auto parameters = reopened.session->CacheUpdateManager().GetPendingUpdateParameters();
    if (parameters.IsSuccessful()) {
      pending = parameters.GetResult();
    }
    EXPECT_EQ(pending.has_value(), backup.has_value()) << "pending parameters without a backup, or the reverse";
    // The backup is preferred because the journal of a pending update may already describe the
    // target. The recovery must end with this same number of installed regions.
    const auto* listed = backup ? &backup->journal : (reopened.journal ? &*reopened.journal : nullptr);
    installed_before = listed != nullptr ? suite_state::CountInstalled(*listed) : 0;
  }
  if (::testing::Test::HasFatalFailure()) {
    return;
  }

  // The recovery, in a server of its own over the catalog's base version.
  bool cancelled = false;
  {
    SampleServerSession session(suite.endpoints, SampleServerSession::CacheFolders::Below(folders));
    EXPECT_EQ(session.Start(), pending ? datastore::Error::kPendingUpdate : datastore::Error::kNone);
    datastore::MapRegionsUpdateRequest request;
    request.commit_policy = policy;
    std::int64_t base = suite_state::kBaseVersion;
    if (pending) {
      // A resume is the request that the record describes.
      request.layer_groups = pending->layer_groups;
      request.target_version = pending->target_version;
      request.commit_policy = pending->commit_policy;
      // The catalog is added at the version the update started from, which can differ from the one
      // found: once the switch has happened, 180 is in use while the base is still 179.
      base = pending->base_version;
      EXPECT_EQ(pending->catalog_vkn, suite_state::kVkn);
      EXPECT_EQ(pending->commit_policy, policy);
    } else {
      // Without a record the update either had not been recorded yet or was already over. In the
      // first case this is an ordinary new update of all layer groups.
      for (const auto& [group, names] : SampleOracle::Get().Groups()) {
        request.layer_groups.push_back(group);
      }
    }
    // No pending update and the target version in use mean that the killed run had got through its
    // update, so no request is sent.
    const bool finished = !pending && found_version == suite_state::kTargetVersion;
    // Cancel only where the switch had not happened; a later cancel keeps
    // the new version and leaves the update pending (resumed in the other
    // runs).
    const bool cancel = !resume && pending && found_version == base;
    std::cout << "  found " << (pending ? "a pending update" : "no pending update") << " at " << found_version << "; "
              << (finished  ? "nothing to recover"
                  : cancel  ? "cancelling it"
                  : pending ? "resuming it"
                            : "updating")
              << std::endl;
    const std::optional<datastore::CatalogHandle> handle = session.AddCatalog(base);
    if (!finished && handle) {
      const auto answer = session.Update(*handle, request, cancel);
      // A cancel can come too late. If the update succeeds in spite of it, `cancelled` stays false
      // and the run is judged as a completed update.
      if (cancel && !answer.IsSuccessful()) {
        EXPECT_EQ(answer.GetError(), datastore::Error::kRequestCancelled);
        cancelled = true;
      } else {
        EXPECT_TRUE(answer.IsSuccessful())
            << "the update after the kill: " << datastore::ErrorToString(answer.GetError());
        if (answer.IsSuccessful()) {
          EXPECT_EQ(answer.GetResult().version, suite_state::kTargetVersion);
        }
      }
    }
  }

  // Follows from what happened and not from what was asked: 179 after a cancel that took effect,
  // 180 otherwise.
  const std::int64_t final_version = cancelled ? suite_state::kBaseVersion : suite_state::kTargetVersion;
  {
    const test::ProtectedStoreReader reader((folders / "protected").string());
    EXPECT_FALSE(reader.HasBackup()) << "the backup is left after the " << (cancelled ? "cancel" : "update");
    EXPECT_EQ(reader.ReadOfflineVersion(suite_state::kVkn), final_version);
    const auto journal = reader.ReadJournal();
    // A failed ASSERT_ leaves the whole function, so the reopening and the removal are not tried
    // on a journal that cannot be read.
    ASSERT_TRUE(journal.IsSuccessful()) << datastore::ErrorToString(journal.GetError());
    if (cancelled && backup) {
      // The whole journal is compared, not just its version, so a cancel that gave back the old
      // version but changed a region would fail here.
      EXPECT_EQ(journal.GetResult(), backup->journal) << "the journal is not the one the backup held";
    }
    const auto* catalog = suite_state::FindCatalogEntry(journal.GetResult());
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->version, final_version);
    EXPECT_EQ(suite_state::CountInstalled(journal.GetResult()), installed_before) << "regions lost by the recovery";
  }

  // Every tile of both regions loads at the version left, then nothing of
  // the sample stays after the removal.
  Reopened last = Reopen(folders);
  if (!last.handle) {
    return;
  }
  EXPECT_EQ(last.version, final_version);
  ExpectAllTiles(*last.session, *last.handle, last.version, true);
  RemoveEverything(last, folders);
}

// Closes the session in `reopened` on the way, so the caller can't use it afterwards. `handle`
// must be set on entry.
void OfflineCrashFixture::RemoveEverything(Reopened& reopened, const fs::path& folders) {
  const auto removed = reopened.session->Remove(*reopened.handle, {});
  EXPECT_TRUE(removed.IsSuccessful()) << "the removal: " << datastore::ErrorToString(removed.GetError());
  const auto version = reopened.session->ProtectedVersion();
  EXPECT_FALSE(version.IsSuccessful()) << "the protected version after the removal: " << version.GetResult();
  EXPECT_EQ(version.GetError(), datastore::Error::kNotFound);
  // The server is closed before the store is read, so the checks below see what it left on disk
  // and not what it still holds in memory.
  reopened.session.reset();

  const test::ProtectedStoreReader reader((folders / "protected").string());
  // The keys cover every version of the sample, so a bundle of 179 that outlived an update to 180
  // is found as well.
  for (const std::string& key : suite_state::TheSuite()->bundle_keys) {
    EXPECT_FALSE(reader.HasKey(key)) << key << " is left after the removal";
  }
  EXPECT_FALSE(reader.HasBackup());
  const auto journal = reader.ReadJournal();
  // The journal may be gone or may remain without the catalog; both are accepted.
  if (journal.IsSuccessful()) {
    EXPECT_EQ(suite_state::FindCatalogEntry(journal.GetResult()), nullptr) << "the catalog is left in the journal";
  }
}

}  // namespace tesk::offlinecrash::crash_test
