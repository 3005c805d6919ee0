#include <gtest/gtest.h>

#include <string>

#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/offline/manager/tests/UpdateManagerFixture.h"
#include "tests/support/FaultInjectingEnv.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace update_fault_cases {

/// Updates whose protected cache runs over a fault-injecting environment.
class CacheUpdateManagerUpdateFaultTest : public UpdateManagerFixture {
 protected:
  CacheUpdateManagerUpdateFaultTest() { protected_env_ = &env_; }
  // The managers go before the environment beneath their caches.
  ~CacheUpdateManagerUpdateFaultTest() override {
    if (manager_) {
      manager_->CancelAll();
    }
    manager_.reset();
    catalogs_.reset();
  }

  /// The bytes of a write-ahead log record that deletes `key`: the
  /// deletion tag, the key's length and the key.
  static std::string DeletionOf(const std::string& key) {
    return std::string(1, '\0') + static_cast<char>(key.size()) + key;
  }

  test::FaultInjectingEnv env_;
};

// The completion's removal of the journal backup is refused: the update is
// not reported done, nothing says it completed, the backup keeps it pending,
// and the next run resumes and completes it.
TEST_F(CacheUpdateManagerUpdateFaultTest, AnUpdateWhoseCompletionFailsIsNotReportedDone) {
  ASSERT_EQ(Start(), Error::kNone);
  Install();
  env_.FailAppendHolding(".log", DeletionOf(kInstalledRegionsBackupKey));
  UpdateAnswers answers;
  Update(answers, Request(8));
  const auto answer = answers.Wait();
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kCacheIO) << ErrorToString(answer.GetError());
  EXPECT_TRUE(logs_.Contains("ProcessUpdateResponse: failed to complete update, journal backup removal failed"));
  EXPECT_FALSE(logs_.Contains("update completed succesfully"));
  EXPECT_TRUE(Stored().has_backup);

  env_.Heal();
  ASSERT_EQ(Restart(), Error::kPendingUpdate);
  const auto pending = manager_->GetPendingUpdateParameters();
  ASSERT_TRUE(pending.IsSuccessful());
  UpdateAnswers resumed;
  Update(resumed, Request(8, pending.GetResult().commit_policy, pending.GetResult().layer_groups));
  const auto done = resumed.Wait();
  ASSERT_TRUE(done.IsSuccessful()) << ErrorToString(done.GetError());
  const StoredUpdateState stored = Stored();
  EXPECT_FALSE(stored.has_backup);
  EXPECT_EQ(stored.offline_version, 8);
  ASSERT_TRUE(stored.journal);
  EXPECT_EQ(JournalVersion(*stored.journal), 8);
  EXPECT_EQ(Restart(), Error::kNone);
}

}  // namespace update_fault_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
