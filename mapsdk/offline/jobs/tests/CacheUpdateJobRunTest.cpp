#include <gtest/gtest.h>

#include "mapsdk/offline/jobs/tests/UpdateJobFixture.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_run_test {

using update_job_test::UpdateAnswers;

class CacheUpdateJobRunTest : public update_job_test::UpdateJobFixture {};

TEST_F(CacheUpdateJobRunTest, FirstRegionPolicySwitchesOnceAndClearsAfterEachRegion) {
  Install();
  test::LogCapture log;
  UpdateAnswers answers;
  const auto answer = Run(MakeJob(Request(8, CommitPolicy::kOnFirstRegion)), answers);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().version, 8);
  EXPECT_EQ(CountLines(log, "Version is set, job_id=0, catalog=" + Vkn() + ", version=8"), 1U);
  EXPECT_EQ(CountLines(log, "Clearing old catalog version data finished, job_id=0"), 3U);
  EXPECT_EQ(OfflineVersion(), 8);
  EXPECT_EQ(JournalVersion(), 8);
  EXPECT_EQ(Installed(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // The version line comes before the first clearing.
  const auto lines = log.Lines();
  const auto version_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Version is set") != std::string::npos;
  });
  const auto first_clear = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Clearing old catalog version data finished") != std::string::npos;
  });
  EXPECT_LT(version_line - lines.begin(), first_clear - lines.begin());
  EXPECT_EQ(answers.Count(), 1U);
}

}  // namespace update_run_test
}  // namespace
}  // namespace tesk::quellan::datastore
