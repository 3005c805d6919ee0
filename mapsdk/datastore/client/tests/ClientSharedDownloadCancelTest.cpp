#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace shared_download_cancel_test {

using Type = ServerLoadRequest::LayerDataType;
using LoadAnswer = client::ApiResponse<TileLoadResult, Error>;

constexpr char kMetadataPath[] = "/query/v1/layers/configuration/partitions";
constexpr char kGroupsBlobPath[] = "/blob/v1/layers/configuration/data/hg";

// When the first load is cancelled, measured against the configuration
// download that the two loads of a server that just opened share.
enum class Moment {
  kBeforeTheSecondAsks,     // cancelled and answered before the second load starts
  kRightAfterBothAsked,     // at once, wherever the download is by then
  kDuringTheMetadata,       // both wait for the held partition list
  kDuringTheConfiguration,  // the list came; both wait for the held configuration blob
};

std::string Name(const testing::TestParamInfo<Moment>& info) {
  switch (info.param) {
    case Moment::kBeforeTheSecondAsks:
      return "BeforeTheSecondAsks";
    case Moment::kRightAfterBothAsked:
      return "RightAfterBothAsked";
    case Moment::kDuringTheMetadata:
      return "DuringTheMetadata";
    case Moment::kDuringTheConfiguration:
      return "DuringTheConfiguration";
  }
  return "Unknown";
}

// One load's answer, and how often it came.
struct Answer {
  std::atomic<int> calls{0};
  std::promise<LoadAnswer> promise;
  std::future<LoadAnswer> future = promise.get_future();

  client::CancellationToken Listen(AsyncResult result) {
    return result.Then([this](LoadAnswer answer) {
      if (calls.fetch_add(1) == 0) {
        promise.set_value(std::move(answer));
      }
    });
  }
  bool Arrived() { return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
};

// The bytes of the encoded layer "B" in a load's answer; empty when it has
// none.
std::string LayerBBytes(const TileLoadResult& answers) {
  for (const auto& answer : answers) {
    if (answer.GetPayload().layer_name != "B" || !answer.IsSuccessful() || !answer.GetResult().layer) {
      continue;
    }
    if (const auto* encoded = std::get_if<::quellan::decoder::EncodedLayer>(answer.GetResult().layer.get())) {
      return std::string(static_cast<const char*>(encoded->data), encoded->size);
    }
  }
  return {};
}

bool IsCancelled(const LoadAnswer& answer) {
  if (!answer.IsSuccessful()) {
    return answer.GetError() == Error::kRequestCancelled;
  }
  for (const auto& layer : answer.GetResult()) {
    if (layer.GetError() != Error::kRequestCancelled) {
      return false;
    }
  }
  return !answer.GetResult().empty();
}

/// A map view that pans right after its server opened: two client loads at
/// once, of two tiles, share the catalog's configuration download. The
/// first (OnlineOnly) is cancelled; the second (OnlineIfNotFound) never is,
/// and answers as a load of its own would, whenever the first's cancel
/// comes. The cancelled load is answered kRequestCancelled at once, while
/// the shared download is still held.
class ClientSharedDownloadCancelTest : public ServerBackedClientFixture,
                                       public testing::WithParamInterface<Moment> {
 protected:
  TileLoadRequest Request(const geo::TileKey& tile, client::FetchOptions fetch_option) const {
    TileLoadRequest request;
    request.WithTileKey(tile).WithLayer("B", Type::Encoded).WithFetchOption(fetch_option);
    return request;
  }

  bool Logged(const std::string& text) {
    return !logs_.WaitForLine([&text](const std::string& line) { return line.find(text) != std::string::npos; })
                .empty();
  }

  std::size_t Requests(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service_.Requests()) {
      count += request.path == path ? 1 : 0;
    }
    return count;
  }
};

TEST_P(ClientSharedDownloadCancelTest, TheLoadNobodyCancelledAnswersAsALoadOfItsOwn) {
  const Moment moment = GetParam();
  auto hold = std::make_shared<test::Gate>();
  const std::string held_path = moment == Moment::kDuringTheConfiguration ? kGroupsBlobPath : kMetadataPath;
  if (moment == Moment::kDuringTheConfiguration) {
    service_.ScriptHeld(held_path, test::LoopbackAnswer(200, service_.BlobBody("configuration", "hg")), hold);
  } else {
    service_.ScriptHeld(held_path, test::LoopbackAnswer(200, service_.PartitionsBody("configuration")), hold);
  }
  std::unique_ptr<DataStoreClient> client = MakeClient();
  const geo::TileKey other_tile(301, 400, 10);

  Answer first;
  Answer second;
  client::CancellationToken cancel_first =
      first.Listen(client->Load(Request(other_tile, client::OnlineOnly)));
  if (moment == Moment::kBeforeTheSecondAsks) {
    cancel_first.Cancel();
    ASSERT_TRUE(first.Arrived());
  }
  second.Listen(client->Load(Request(root_, client::OnlineIfNotFound)));
  if (moment == Moment::kRightAfterBothAsked) {
    cancel_first.Cancel();
    ASSERT_TRUE(first.Arrived());
  } else if (moment != Moment::kBeforeTheSecondAsks) {
    const std::string joined = moment == Moment::kDuringTheMetadata
                                   ? "Another callback aggregated for metadata of version=180;"
                                   : "Another callback aggregated for data_handle=hg;";
    ASSERT_TRUE(Logged(joined));
    ASSERT_TRUE(WaitUntil([&] { return Requests(held_path) == 1; }));
    cancel_first.Cancel();
    ASSERT_TRUE(first.Arrived());  // while the shared download is still held
    EXPECT_FALSE(hold->IsOpen());
  }
  hold->Open();

  ASSERT_TRUE(second.Arrived());
  const LoadAnswer answer = second.future.get();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(LayerBBytes(answer.GetResult()), "encoded-b");
  for (const auto& layer : answer.GetResult()) {
    EXPECT_EQ(layer.GetError(), Error::kNone) << layer.GetPayload().layer_name;
  }
  EXPECT_TRUE(IsCancelled(first.future.get()));

  // Nothing answers twice, also once everything has ended.
  client.reset();
  server_.reset();
  ShutdownHandOver::WaitForHandedOver();
  EXPECT_EQ(first.calls.load(), 1);
  EXPECT_EQ(second.calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Moments, ClientSharedDownloadCancelTest,
                         testing::Values(Moment::kBeforeTheSecondAsks, Moment::kRightAfterBothAsked,
                                         Moment::kDuringTheMetadata, Moment::kDuringTheConfiguration),
                         Name);

}  // namespace shared_download_cancel_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
