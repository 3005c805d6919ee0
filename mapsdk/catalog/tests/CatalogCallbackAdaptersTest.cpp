/*
 * Checks the adapters that translate between plain callbacks, catalog responses, cancellation
 * contexts and log texts. Each test calls its adapter directly and inspects the outcome at once,
 * so no catalog or network takes part.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "mapsdk/catalog/CatalogCallbackAdapters.h"

namespace tesk::quellan::datastore {
namespace {

TEST(CatalogCallbackAdaptersTest, ReadinessTurnsIntoAnAnswerAndBack) {
  std::optional<ReadinessResponse> answer;
  // The bool callback is made and called in one statement. False must arrive as a successful
  // response that holds false, not as an error.
  MakeReadinessCallback([&answer](ReadinessResponse response) { answer = response; })(false);
  ASSERT_TRUE(answer && answer->IsSuccessful());
  EXPECT_FALSE(answer->GetResult());

  // Only a successful false is false: a refused wait goes on as ready.
  std::vector<bool> seen;
  const auto adapter = MakeReadinessAnswer([&seen](bool ready) { seen.push_back(ready); });
  adapter(ReadinessResponse(true));
  adapter(ReadinessResponse(false));
  adapter(ReadinessResponse(Error::kRequestCancelled));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(CatalogCallbackAdaptersTest, GroupTokenCancelsEveryContext) {
  std::vector<client::CancellationContext> contexts(3);
  // One context is cancelled beforehand, so the group token must cope with it and still reach the
  // contexts on both sides.
  contexts[1].CancelOperation();
  MakeContextGroupToken(contexts).Cancel();
  for (const auto& context : contexts) {
    EXPECT_TRUE(context.IsCancelled());
  }
}

TEST(CatalogCallbackAdaptersTest, TileContextsFollowTheirParent) {
  client::CancellationContext parent;
  const std::vector<geo::TileKey> tiles{geo::TileKey(1, 2, 3), geo::TileKey(4, 5, 6)};
  const auto children = MakeTileCancellationContexts(parent, tiles);
  ASSERT_EQ(children.size(), 2U);
  EXPECT_EQ(children[1].first, tiles[1]);
  EXPECT_FALSE(children[0].second.IsCancelled());
  // Cancelled after the children were made, so they must stay linked to the parent instead of
  // taking over its state once.
  parent.CancelOperation();
  EXPECT_TRUE(children[0].second.IsCancelled());
  EXPECT_TRUE(children[1].second.IsCancelled());
}

TEST(CatalogCallbackAdaptersTest, ResponsesPrintNoneOrTheMappedError) {
  using NoResult = client::ApiResponse<client::ApiNoResult, client::ApiError>;
  EXPECT_EQ(ToLogArgument(NoResult(client::ApiNoResult{})), "none");
  // A client error is printed under the datastore's name for it, not with its own message.
  EXPECT_EQ(ToLogArgument(NoResult(client::ApiError::Cancelled())), "kRequestCancelled");
  EXPECT_EQ(ToLogArgument(dataservice::read::PartitionsResponse(
                client::ApiError(client::ErrorCode::kNotFound, "x"))),
            "kNotFound");
}

}  // namespace
}  // namespace tesk::quellan::datastore
