/*
 * Checks that a LeftoversScope, when it ends, clears the cached data and offline version of
 * catalogs that left the common journal while it was open. The fixture fills the journal and gives
 * each well-formed catalog one data key and one version. One test drops entries inside the scope,
 * then reads the cache and the log; the other drops none and expects the data to stay.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/offline/jobs/LeftoversScope.h"
#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace leftovers_cases {

using namespace prefetch_job_test;

class LeftoversScopeTest : public PrefetchJobFixture {
 protected:
  static constexpr char kMaster[] = "vkn:local:data::acct:master";
  static constexpr char kDependency[] = "vkn:local:data::acct:dependency";
  static constexpr char kStaying[] = "vkn:local:data::acct:staying";

  LeftoversScopeTest() {
    // The cache stays locked for the whole test; the destructor releases it while the base
    // fixture's helper_ still exists.
    EXPECT_EQ(helper_->Lock(), Error::kNone);
    // The dependency has no journal entry of its own: only the master's entry names it, so it
    // leaves together with the master.
    journal::CatalogEntry master{kMaster, 3, CatalogMetadataType::kPartitions, {{kDependency, 4}}};
    journal::CatalogEntry staying{kStaying, 5, CatalogMetadataType::kPartitions, {}};
    // A damaged entry whose name would reach the internal records.
    journal::CatalogEntry damaged{"internal", 1, CatalogMetadataType::kPartitions, {}};
    EXPECT_EQ(journal_->Modify([&](journal::CommonJournal& journal) {
      journal.catalogs = {master, staying, damaged};
      return true;
    }),
              Error::kNone);
    for (const std::string vkn : {kMaster, kDependency, kStaying}) {
      EXPECT_TRUE(helper_->Put(vkn + "::data", std::make_shared<std::vector<std::uint8_t>>(2, 7)));
      EXPECT_EQ(Repository().PutVersion(vkn, 9, VersionKind::kOffline), Error::kNone);
    }
  }

  ~LeftoversScopeTest() override { helper_->Release(); }

  UpdateRepository<AbstractCacheHelper> Repository() { return UpdateRepository<AbstractCacheHelper>(helper_.get()); }
};

TEST_F(LeftoversScopeTest, CatalogsThatLeftLoseKeysAndVersionInOrder) {
  test::LogCapture log;
  {
    LeftoversScope scope(*journal_, *helper_);
    journal_->Modify([](journal::CommonJournal& journal) {
      // Of {master, staying, damaged} the first goes, then the last, which leaves only staying.
      journal.catalogs.erase(journal.catalogs.begin());
      journal.catalogs.pop_back();
      // The scope must notice the removal even though this change answers false.
      return false;
    });
  }
  for (const std::string vkn : {kMaster, kDependency}) {
    EXPECT_FALSE(helper_->Contains(vkn + "::data")) << vkn;
    EXPECT_FALSE(Repository().GetVersion(vkn, VersionKind::kOffline)) << vkn;
  }
  EXPECT_TRUE(helper_->Contains(std::string(kStaying) + "::data"));
  EXPECT_EQ(Repository().GetVersion(kStaying, VersionKind::kOffline), std::optional<std::int64_t>(9));
  EXPECT_TRUE(helper_->Contains(kInstalledRegionsKey)) << "a damaged name is never a key prefix";

  std::vector<std::string> cleared;
  for (const std::string& line : log.Lines()) {
    if (line.find("Clear remaining data and version for vkn=") != std::string::npos) {
      // The 4 skips "vkn=" itself, so the rest of the line is compared as the name.
      cleared.push_back(line.substr(line.find("vkn=") + 4));
    }
  }
  // The dependency is cleared before the master that names it, and the damaged entry logs no
  // clearing at all.
  EXPECT_EQ(cleared, (std::vector<std::string>{kDependency, kMaster}));
}

TEST_F(LeftoversScopeTest, NothingLeftNothingCleared) {
  { LeftoversScope scope(*journal_, *helper_); }
  for (const std::string vkn : {kMaster, kDependency, kStaying}) {
    EXPECT_TRUE(helper_->Contains(vkn + "::data")) << vkn;
  }
}

}  // namespace leftovers_cases
}  // namespace
}  // namespace tesk::quellan::datastore
