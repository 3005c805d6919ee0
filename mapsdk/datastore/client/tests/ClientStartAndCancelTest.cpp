/*
 * Checks the small parts that start and cancel client work: tokens that cancel one or several
 * contexts, the state that settles whether completion or cancel answers the caller, and the start
 * of a single tile load. They share one rule, that an outcome is reported once, whichever event
 * comes first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mapsdk/datastore/client/CancelTokens.h"
#include "mapsdk/datastore/client/FanOutCancelState.h"
#include "mapsdk/datastore/common/RetryableError.h"
#include "mapsdk/datastore/client/SingleTileStart.h"
#include "mapsdk/datastore/client/tests/ClientTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace start_cancel_test {

TEST(CancelTokensTest, ChildrenAreCancelledInOrderAndEachOnce) {
  std::vector<client::CancellationContext> children(3);
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    // Gives each context a running operation whose cancel records its index, so the vector shows
    // both order and repeats.
    children[i].ExecuteOrCancelled([&order, i] { return client::CancellationToken([&order, i] { order.push_back(i); }); });
  }
  children[1].CancelOperation();  // already cancelled: its operation is not cancelled again
  MakeChildrenToken(children).Cancel();
  // The 1 comes from the direct cancel above; the token then adds 0 and 2 and passes over 1.
  EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
  for (const auto& child : children) {
    EXPECT_TRUE(child.IsCancelled());
  }
  client::CancellationContext one;
  MakeContextToken(one).Cancel();
  EXPECT_TRUE(one.IsCancelled());
}

TEST(FanOutCancelStateTest, TheCallerIsAnsweredOnceWhateverComesFirst) {
  FanOutCancelState finished_first;
  int cancels = 0;
  finished_first.AddCancelFunction([&cancels] { ++cancels; });
  // True gives the finishing side the right to answer; a later Cancel then runs neither its
  // callback nor the cancel functions.
  EXPECT_TRUE(finished_first.Finish());
  int answered = 0;
  finished_first.Cancel([&answered] { ++answered; });
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(cancels, 0);  // after finishing, a cancel changes nothing

  FanOutCancelState cancelled_twice;
  cancelled_twice.AddCancelFunction([&cancels] { ++cancels; });
  cancelled_twice.Cancel([&answered] { ++answered; });
  cancelled_twice.Cancel([&answered] { ++answered; });
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(cancelled_twice.IsCancelled());
  EXPECT_FALSE(cancelled_twice.Finish());

  // Races the two sides. If Finish wins, the thread counts one answer and Cancel none; if Cancel
  // wins, the reverse. Either way the sum is 1, read only after the join.
  for (int round = 0; round < 1000; ++round) {
    FanOutCancelState state;
    std::atomic<int> answers{0};
    std::thread completing([&state, &answers] {
      if (state.Finish()) {
        ++answers;
      }
    });
    state.Cancel([&answers] { ++answers; });
    completing.join();
    ASSERT_EQ(answers.load(), 1) << "round " << round;
  }
}

TEST(SingleTileStartTest, ARefusedStartPassesTheServersErrorOn) {
  test::LogCapture capture;
  client_test::Server server;
  const TileRequest request{geo::TileKey(1, 1, 1), "g", {}, client::OnlineIfNotFound};
  std::vector<client::ApiResponse<::quellan::decoder::QuellanTile, Error>> answers;
  const AbstractDataStoreServer::TileCallback collect = [&answers](auto answer) { answers.push_back(answer); };

  // The refusal stays in force until it is reset, so the same request fails first and succeeds
  // second.
  server.SetTileLoadRefusal(Error::kUnknownCatalogHandle);
  StartSingleTileLoad(server, 4, request, collect);
  server.SetTileLoadRefusal(std::nullopt);
  StartSingleTileLoad(server, 4, request, collect);
  // Both outcomes come through the callback, the refused start included, so a caller has one place
  // to handle them.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].GetError(), Error::kUnknownCatalogHandle);
  EXPECT_FALSE(IsRetryableError(answers[0].GetError()));
  EXPECT_TRUE(answers[1].IsSuccessful());
  EXPECT_TRUE(capture.Contains("Failed to start loading a tile, server_catalog_handle=4, request=" +
                               TileRequestToString(request) + ", error=kUnknownCatalogHandle"));
}

}  // namespace start_cancel_test
}  // namespace
}  // namespace tesk::quellan::datastore
