#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "mapsdk/offline/common/JournalRecords.h"
#include "tools/samplecatalog/SampleServerSession.h"

namespace tesk::offlinecrash::crash_test {

using samplecatalog::SampleServerSession;

/// The crash suites' frame: one local platform service per suite, serving
/// the sample catalog in this process (so it lives through the kills), one
/// prepared and closed pair of cache folders per suite, and the driver
/// program killed after a chosen line of its log, each run on a copy of that
/// pair. The checks that follow a kill run in this process through the
/// server's public operations; stored state is read only while no server of
/// this process holds the folders.
///
/// Kill points come from one generator seeded by TESK_OFFLINE_CRASH_SEED
/// (random when unset), drawn up to the line count of an uninterrupted run.
/// TESK_OFFLINE_CRASH_REPLAY="<run>:<line>" runs only that run, killed after
/// that line. Every failure names the seed, the run and the line.
class OfflineCrashFixture : public ::testing::Test {
 public:
  enum class Work { kPrefetch, kUpdateOnComplete, kUpdateOnFirstRegion };
  struct Suite;
  struct Reopened;

 protected:
  /// Starts the service and prepares the folder pair: empty for a
  /// prefetch, the sample's regions installed at 179 for an update (and the
  /// service then shows 180). Measures an uninterrupted run.
  static void SetUpSuite(Work work);
  static void TearDownTestSuite();

  /// `runs` killed runs of the suite's work, each followed by its checks and
  /// recovery; or the one run that TESK_OFFLINE_CRASH_REPLAY names.
  void RunKilled(std::size_t runs);

 private:
  /// One run: a copy of the prepared folders, the driver killed after line
  /// `point`, then the checks and the recovery. True when nothing failed.
  bool RunOnce(std::size_t run, std::size_t point);
  void CheckPrefetchRecovery(const std::filesystem::path& folders);
  void CheckUpdateRecovery(const std::filesystem::path& folders, bool resume);

  /// A new server over the folders after a kill, with the stored state read
  /// before it opened, and the checks of what a reopened store must show.
  Reopened Reopen(const std::filesystem::path& folders);
  /// Every tile of every region installed in `journal` is correct at
  /// `version` for each of the region's layer groups.
  void ExpectInstalledRegionsLoad(SampleServerSession& session, quellan::datastore::CatalogHandle handle,
                                  std::int64_t version, const quellan::datastore::journal::CommonJournal& journal);
  /// Every tile of the sample, in every layer group, is correct at
  /// `version`, or (unless `must_be_present`) missing.
  void ExpectAllTiles(SampleServerSession& session, quellan::datastore::CatalogHandle handle, std::int64_t version,
                      bool must_be_present);
  /// Removes every region through the session, then shows that neither the
  /// catalog's version nor any bundle of the sample is left.
  void RemoveEverything(Reopened& reopened, const std::filesystem::path& folders);
};

}  // namespace tesk::offlinecrash::crash_test
