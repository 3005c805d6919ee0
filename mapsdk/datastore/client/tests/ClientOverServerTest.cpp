/*
 * Runs the client over a real server whose downloads go to a scripted service, so that a load
 * passes through every stage from the client's caches to the service's requests. The tests reduce
 * each layer's answer to a Seen value and compare whole maps of them by layer name. The requests
 * counted at the service tell a download from an answer out of a cache. Two rules about lifetime
 * are checked as well: the client gives back its own catalog reference when destroyed, and a load
 * cut off by Shutdown is answered once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace client_over_server_test {

using Type = ServerLoadRequest::LayerDataType;
using Source = LayerLoadPayload::Source;
using LoadAnswer = client::ApiResponse<TileLoadResult, Error>;

/// A layer answer reduced to what the tests compare.
struct Seen {
  Error error;
  Source source;
  std::size_t handle;
  std::string bytes;  // of an encoded layer
  // Lets the maps of answers be compared in one expectation; the stream operator below prints them
  // when they differ.
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& stream, const Seen& seen) {
  return stream << '{' << seen.error << ", " << static_cast<int>(seen.source) << ", " << seen.handle << ", "
                << seen.bytes << '}';
}

/// Each layer's answer by name; a name answered twice fails the test.
std::map<std::string, Seen> ByLayer(const TileLoadResult& answers) {
  std::map<std::string, Seen> seen;
  for (const auto& answer : answers) {
    const LayerLoadPayload& payload = answer.GetPayload();
    std::string bytes;
    // The bytes stay empty for a failed answer and for a layer that is not in encoded form.
    if (answer.IsSuccessful() && answer.GetResult().layer) {
      if (const auto* encoded = std::get_if<::quellan::decoder::EncodedLayer>(answer.GetResult().layer.get())) {
        // Copied with the explicit size, so the data needs no terminating zero and may contain
        // one.
        bytes.assign(static_cast<const char*>(encoded->data), encoded->size);
      }
    }
    // emplace leaves an existing entry alone and reports false, so a repeated name keeps its first
    // answer and fails the test.
    const bool added =
        seen.emplace(payload.layer_name, Seen{answer.GetError(), payload.source, payload.catalog_handle, bytes}).second;
    EXPECT_TRUE(added) << payload.layer_name << " answered twice";
  }
  return seen;
}

class ClientOverServerTest : public ServerBackedClientFixture {
 protected:
  static LoadAnswer WaitFor(AsyncResult result) {
    // Shared with the callback, so the promise outlives this function if the answer arrives after
    // it has returned.
    auto promise = std::make_shared<std::promise<LoadAnswer>>();
    auto future = promise->get_future();
    result.Then([promise](LoadAnswer answer) { promise->set_value(std::move(answer)); });
    return Take(future);
  }

  TileLoadRequest Request() const {
    TileLoadRequest request;
    // The request mixes forms and outcomes: "B" is wanted encoded and has data, "A" has no
    // content, and "Unknown" is no layer of the catalog.
    request.WithTileKey(root_).WithLayer("B", Type::Encoded).WithLayers({"A", "Unknown"});
    return request;
  }
};

TEST_F(ClientOverServerTest, TheClientHoldsOneReferenceOnEachCatalogUntilItIsDestroyed) {
  auto client = std::make_unique<DataStoreClient>(server_, DataStoreClientSettings{});
  ClientCatalogSettings at_180;
  at_180.version = 180;
  const auto added = client->AddCatalog(kCatalog, at_180);
  ASSERT_TRUE(added.IsSuccessful());
  EXPECT_EQ(added.GetResult(), 0u);
  ASSERT_NE(server_handle_, 0u);  // answers must be mapped to the client's handle
  EXPECT_TRUE(HasLineMatching("AddCatalog\\(0x[0-9a-f]+, " + std::string(kCatalog) +
                              ", 180\\) , client_handle=0, server_handle=" + std::to_string(server_handle_) +
                              ", success"));
  // Adding the same catalog again is refused, and so is the next one; the list below still holds a
  // single entry, with handle 0.
  EXPECT_EQ(client->AddCatalog(kCatalog, at_180).GetError(), Error::kInvalidArgument);
  // A catalog the server never added takes no client handle.
  EXPECT_EQ(client->AddCatalog(kOther, {}).GetError(), Error::kPreconditionFailed);
  const std::vector<CatalogListEntry> listed = client->GetCatalogs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].handle, 0u);
  EXPECT_EQ(listed[0].vkn, kCatalog);
  EXPECT_EQ(listed[0].version, 180);

  // The client's release takes back only its own reference: the server's
  // stays until the server releases it too.
  client.reset();
  EXPECT_EQ(server_->GetCatalogs({server_handle_}).size(), 1u);
  // This gives back the last reference. Its success, and the empty list after it, show that the
  // client took back neither too much nor too little.
  EXPECT_EQ(server_->ReleaseCatalog(server_handle_), Error::kNone);
  EXPECT_TRUE(server_->GetCatalogs({server_handle_}).empty());
  EXPECT_FALSE(logs_.Contains("failed to release catalog"));
}

TEST_F(ClientOverServerTest, ALoadIsDownloadedOnceThenAnsweredFromTheLrus) {
  auto client = MakeClient();
  const LoadAnswer first = WaitFor(client->Load(Request()));
  ASSERT_TRUE(first.IsSuccessful()) << ErrorToString(first.GetError());
  const std::map<std::string, Seen> downloaded = ByLayer(first.GetResult());
  // The load succeeds although two of its three layers fail: those errors belong to the layers.
  // The handle is the client's 0, not the server's.
  const std::map<std::string, Seen> expected_first = {{"A", {Error::kNoContent, Source::kOnline, 0, ""}},
                                                      {"B", {Error::kNone, Source::kOnline, 0, "encoded-b"}},
                                                      {"Unknown", {Error::kUnknownLayer, Source::kOnline, 0, ""}}};
  EXPECT_EQ(downloaded, expected_first);

  // Every layer is now in the results or errors LRU: the answer is there
  // before Load returns and nothing reaches the server.
  const std::size_t requests = service_.Requests().size();
  // Same layers in the same forms as before; another form would miss the cache, as shown at the
  // end of the test.
  AsyncResult again = client->Load(Request());
  EXPECT_FALSE(again.HasCancellationContext());
  std::optional<LoadAnswer> cached;
  again.Then([&cached](LoadAnswer answer) { cached = std::move(answer); });
  // Read without any locking, which holds because the callback has run on this thread by the time
  // Then returns.
  ASSERT_TRUE(cached.has_value());
  ASSERT_TRUE(cached->IsSuccessful());
  const std::map<std::string, Seen> expected_cached = {{"A", {Error::kNoContent, Source::kOffline, 0, ""}},
                                                       {"B", {Error::kNone, Source::kOffline, 0, "encoded-b"}},
                                                       {"Unknown", {Error::kUnknownLayer, Source::kOffline, 0, ""}}};
  EXPECT_EQ(ByLayer(cached->GetResult()), expected_cached);
  EXPECT_EQ(service_.Requests().size(), requests);

  // B in another form is not the cached answer: the server decodes it.
  TileLoadRequest decoded;
  decoded.WithTileKey(root_).WithLayers({"B"});
  AsyncResult other = client->Load(decoded);
  // A cancellation context shows that the load is waiting for the server and was not answered from
  // the cache.
  EXPECT_TRUE(other.HasCancellationContext());
  EXPECT_TRUE(WaitFor(std::move(other)).IsSuccessful());
}

TEST_F(ClientOverServerTest, TryLoadPollsToTheServersAnswerEvenWithoutLruRoom) {
  // With capacity 0 the client's LRU can't carry an answer from one poll to the next, so a poll
  // must be able to pick up the finished load itself. Otherwise kNotReady would be returned until
  // the wait gives up.
  for (const std::uint64_t capacity : {64u, 0u}) {
    SCOPED_TRACE(capacity);
    auto client = MakeClient(capacity);
    TileLoadRequest request;
    request.WithTileKey(root_).WithLayer("B", Type::Encoded).WithLayers({"A"});
    // The first poll starts the load and doesn't wait for it.
    EXPECT_EQ(client->TryLoad(request).GetError(), Error::kNotReady);
    std::optional<LoadAnswer> answer;
    int polls = 0;
    EXPECT_TRUE(WaitUntil([&] {
      ++polls;
      LoadAnswer polled = client->TryLoad(request);
      // Only kNotReady goes on polling. Another error ends the wait too and is reported by the
      // check below, with the number of polls.
      if (!polled.IsSuccessful() && polled.GetError() == Error::kNotReady) {
        return false;
      }
      answer = std::move(polled);
      return true;
    }));
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->IsSuccessful()) << ErrorToString(answer->GetError()) << " after " << polls << " polls";
    const auto seen = ByLayer(answer->GetResult());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.at("B").bytes, "encoded-b");
    EXPECT_EQ(seen.at("A").error, Error::kNoContent);
  }
  // Each client downloaded the bundle once; the second read the server's
  // cache, so only one bundle request reached the service.
  EXPECT_EQ(BlobRequests(BundleHandle()), 1u);
}

TEST_F(ClientOverServerTest, ShutdownDuringADownloadAnswersOnce) {
  auto hold = std::make_shared<test::Gate>();
  // The service holds the bundle's answer until the gate opens, which keeps the download in flight
  // for as long as the test needs.
  service_.ScriptHeld(BundlePath(), test::LoopbackAnswer(200, "late"), hold);
  auto client = MakeClient();
  std::atomic<int> calls{0};
  std::promise<LoadAnswer> answered;
  client->Load(Request()).Then([&](LoadAnswer answer) {
    // Only the first call sets the promise, since a second set_value would throw. Further calls
    // are still counted, so the last check can report them.
    if (calls.fetch_add(1) == 0) {
      answered.set_value(std::move(answer));
    }
  });
  // Shutdown must not come before the bundle request has reached the service, or it would not
  // interrupt a download.
  EXPECT_TRUE(WaitUntil([&] { return BlobRequests(BundleHandle()) == 1; }));
  client->Shutdown();
  auto future = answered.get_future();
  const LoadAnswer answer = Take(future);
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(answer.GetResult().empty());
  // Opened only after the cancelled answer was taken, so the late download can't have produced it.
  // The client is then destroyed before the calls are counted, to catch a second answer given on
  // the way.
  hold->Open();
  client.reset();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace client_over_server_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
