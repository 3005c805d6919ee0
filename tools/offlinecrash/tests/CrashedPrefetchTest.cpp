#include "tools/offlinecrash/tests/OfflineCrashFixture.h"

namespace tesk::offlinecrash::crash_test {
namespace {

// A prefetch of every region of the sample for both layer groups, killed at
// random points: a new server over the folders finds a readable journal and
// no pending update, every region it lists installed loads correctly, the
// same prefetch then completes (or has nothing left to do), and removing
// everything leaves no bundle of the sample.
class CrashedPrefetchTest : public OfflineCrashFixture {
 protected:
  static void SetUpTestSuite() { SetUpSuite(Work::kPrefetch); }
};

TEST_F(CrashedPrefetchTest, EveryKillLeavesARecoverableStore) { RunKilled(16); }

}  // namespace
}  // namespace tesk::offlinecrash::crash_test
