#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/FileLayer.pb.h"
#include "mapsdk/catalog/ResourcePayloadData.h"
#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/PackedTreeWriter.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace cancel_during_server_start_test {

using AssetsAnswer = client::ApiResponse<AssetsResult, Error>;

// Layer "B" of the fixture's bundle holds one file, so asset loads of it
// succeed and, once cached, are served inside the server's start.
std::string IconLayer() {
  com::varnok::platform::schema::quellan::v1::layers::FileLayer layer;
  auto* file = layer.add_files();
  file->set_name("icon.png");
  file->set_content("ICON");
  return test::PackedTreeWriter().Write(layer);
}

/// A client asset load that the server answers inside its own start (every
/// resource from the assets cache), cancelled by its caller or by the
/// client's destruction while the server is delivering that answer.
class ClientCancelDuringServerStartTest : public ServerBackedClientFixture {
 protected:
  ClientCancelDuringServerStartTest() : ServerBackedClientFixture(IconLayer()) {}

  AssetsRequest IconRequest() const {
    AssetsRequest request;
    request.resources.push_back(ResourceRequest{root_, "B", "icon.png", "icon"});
    request.cache_loaded_assets = true;
    return request;
  }

  /// The answer of a plain load of the icon.
  AssetsAnswer LoadIcon(DataStoreClient& client) const {
    std::promise<AssetsAnswer> answered;
    const auto started = client.LoadAssets(
        0, IconRequest(), [](const ResourcePayloadData&) {},
        [&answered](AssetsAnswer answer) { answered.set_value(std::move(answer)); });
    if (!started.IsSuccessful()) {
      return started.GetError();
    }
    return answered.get_future().get();
  }
};

TEST_F(ClientCancelDuringServerStartTest, ACancelWhileTheServerAnswersInsideItsStartReturnsAtOnce) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "the client destroyed" : "the load's token cancelled");
    auto client = MakeClient();
    const AssetsAnswer warmed = LoadIcon(*client);
    ASSERT_TRUE(warmed.IsSuccessful()) << ErrorToString(warmed.GetError());
    ASSERT_EQ(warmed.GetResult().loaded_resource_ids, std::vector<std::string>{"icon"});

    // The server's thread delivers the cached resource inside the start of
    // the load's last step and is held there until the cancel has returned.
    auto delivering = std::make_shared<test::Gate>();
    auto cancel_returned = std::make_shared<test::Gate>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto answered = std::make_shared<std::promise<AssetsAnswer>>();
    const auto data = [delivering, cancel_returned](const ResourcePayloadData& payload) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data), payload.size), "ICON");
      delivering->Open();
      EXPECT_TRUE(cancel_returned->Wait());
    };
    const auto done = [answers, answered](AssetsAnswer answer) {
      if (answers->fetch_add(1) == 0) {
        answered->set_value(std::move(answer));
      }
    };
    const auto started = client->LoadAssets(0, IconRequest(), data, done);
    ASSERT_TRUE(started.IsSuccessful()) << ErrorToString(started.GetError());
    ASSERT_TRUE(delivering->Wait());
    if (destroy) {
      test::ReturnsWithin([&client] { client.reset(); }, "destroying the client");
    } else {
      const client::CancellationToken token = started.GetResult();
      test::ReturnsWithin([token] { token.Cancel(); }, "cancelling the load");
    }
    cancel_returned->Open();

    auto future = answered->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const AssetsAnswer answer = future.get();
    // The answer was on its way when the cancel came: either is right.
    if (answer.IsSuccessful()) {
      EXPECT_EQ(answer.GetResult().loaded_resource_ids, std::vector<std::string>{"icon"});
    } else {
      EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
    }
    client.reset();
    EXPECT_EQ(answers->load(), 1);
  }
  // The server is still whole: a new client loads the same asset.
  EXPECT_TRUE(LoadIcon(*MakeClient()).IsSuccessful());
}

}  // namespace cancel_during_server_start_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
