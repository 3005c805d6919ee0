#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/core/client/CancellationToken.h"
#include "platform/dataservice/read/jobs/CancellationGroup.h"

namespace tesk::dataservice::read {
namespace {

// A task's token: counts its cancels, and holds `held` while the group keeps
// it, so that what the group still holds shows.
client::CancellationToken TaskToken(const std::shared_ptr<int>& cancels, const std::shared_ptr<int>& held) {
  return client::CancellationToken([cancels, held] { ++*cancels; });
}

// Tasks that ended leave nothing in their group; the cancel reaches the
// one still running, once, and a task that joins after it is cancelled at
// once.
TEST(CancellationGroupTest, AGroupWhoseTasksEndedHoldsNoneOfTheirTokens) {
  CancellationGroup group;
  auto cancels = std::make_shared<int>(0);
  std::vector<std::weak_ptr<int>> ended;
  for (int i = 0; i < 3; ++i) {
    auto held = std::make_shared<int>(0);
    ended.push_back(held);
    const auto member = group.Join(TaskToken(cancels, held));
    ASSERT_TRUE(member.has_value());
  }
  for (const auto& token : ended) {
    EXPECT_TRUE(token.expired());
  }
  auto running_held = std::make_shared<int>(0);
  const std::weak_ptr<int> running = running_held;
  std::optional<CancellationGroup::Member> member = group.Join(TaskToken(cancels, running_held));
  running_held.reset();
  ASSERT_TRUE(member.has_value());
  EXPECT_FALSE(running.expired());
  group.Cancel();
  group.Cancel();
  EXPECT_EQ(*cancels, 1);
  EXPECT_TRUE(running.expired());
  member.reset();  // its task ends after the cancel: nothing left to take
  EXPECT_FALSE(group.Join(TaskToken(cancels, nullptr)).has_value());
  EXPECT_EQ(*cancels, 2);
}

// Tasks that end while the cancel runs the tokens (here, inside a task's
// own cancel) wait for no lock, and each token is cancelled once.
TEST(CancellationGroupTest, TasksEndingDuringTheCancelNeitherWaitNorAreCancelledTwice) {
  CancellationGroup group;
  auto cancels = std::make_shared<int>(0);
  std::optional<CancellationGroup::Member> first;
  std::optional<CancellationGroup::Member> second;
  first = group.Join(client::CancellationToken([&first, &second, cancels] {
    ++*cancels;
    first.reset();
    second.reset();
  }));
  second = group.Join(client::CancellationToken([cancels] { ++*cancels; }));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  group.Cancel();
  EXPECT_FALSE(first.has_value());
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(*cancels, 2);
}

}  // namespace
}  // namespace tesk::dataservice::read
