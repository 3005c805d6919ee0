#include "tools/offlinecrash/tests/OfflineCrashFixture.h"

namespace tesk::offlinecrash::crash_test {
namespace {

// An update of both installed regions from 179 to 180 by patches, killed at
// random points. A new server over the folders answers kPendingUpdate
// exactly when a backup is stored, no region is half switched and every
// tile is correct at the version in use, or missing. Then one run in two
// resumes the update from its record and ends at 180; the others cancel it
// where the switch had not happened, which gives back the backed-up journal
// at 179. Removing everything then leaves no bundle of the sample.
class CrashedUpdateOnCompleteTest : public OfflineCrashFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite(Work::kUpdateOnComplete); }
};

TEST_F(CrashedUpdateOnCompleteTest, EveryKillLeavesAResumableOrCancellableUpdate) { RunKilled(17); }

// The same under the policy that switches after the first region.
class CrashedUpdateOnFirstRegionTest : public OfflineCrashFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite(Work::kUpdateOnFirstRegion); }
};

TEST_F(CrashedUpdateOnFirstRegionTest, EveryKillLeavesAResumableOrCancellableUpdate) { RunKilled(17); }

}  // namespace
}  // namespace tesk::offlinecrash::crash_test
