#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace release_inside_a_failed_start_test {

using Type = ServerLoadRequest::LayerDataType;
using Done = client::ApiResponse<client::ApiNoResult, Error>;

/// The server callback that lets go of the caller's last client.
enum class Inside { kOnLayer, kOnDone };

/// A caller's server load made while its thread is short of memory for a
/// moment (one allocation refused, the later ones granted): when the
/// catalog's start fails for it, the load is answered at once, on the
/// calling thread, and the callback that lets go of the last client there
/// releases the client's catalog on the server from inside the load's call.
/// The release and the load return, and the load is answered once, whole.
class ReleaseInsideAFailedStartTest : public ServerBackedClientFixture {
 protected:
  /// One load whose calling thread is refused the allocation after
  /// `allowed` more; whether it was.
  bool LetGoInside(Inside inside, std::size_t allowed) {
    auto client = std::make_shared<DataStoreClient>(server_, DataStoreClientSettings{64});
    ClientCatalogSettings catalog;
    catalog.version = 180;
    EXPECT_TRUE(client->AddCatalog(kCatalog, std::move(catalog)).IsSuccessful());
    ServerLoadRequest request;
    request.tile_key = root_;
    request.AddLayer(server_handle_, "A", Type::Encoded);
    request.AddLayer(server_handle_, "B", Type::Encoded);
    std::atomic<int> layers{0};
    std::atomic<int> done{0};
    test::Gate answered;
    bool refused = false;
    bool threw = false;
    test::ReturnsWithin(
        [&] {
          test::RefusedAllocations short_of_memory(allowed, 1);
          try {
            server_->Load(
                request,
                [&](DataStoreServer::LayerResponse) {
                  layers.fetch_add(1);
                  if (inside == Inside::kOnLayer) {
                    client.reset();
                  }
                },
                [&](Done) {
                  if (inside == Inside::kOnDone) {
                    client.reset();
                  }
                  done.fetch_add(1);
                  answered.Open();
                },
                client::CancellationContext());
          } catch (const std::bad_alloc&) {
            threw = true;  // refused before anything of it started
          }
          refused = short_of_memory.AnyRefused();
        },
        "a load whose callback lets go of the last client");
    if (threw) {
      EXPECT_EQ(done.load(), 0);
      client.reset();
      return refused;
    }
    EXPECT_TRUE(answered.Wait()) << "the load was never answered";
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(layers.load(), 2);
    EXPECT_FALSE(client) << "the callback never let go";
    return refused;
  }
};

TEST_F(ReleaseInsideAFailedStartTest, TheLastClientMayGoInsideTheAnswerOfALoadThatCouldNotStart) {
  for (const Inside inside : {Inside::kOnLayer, Inside::kOnDone}) {
    for (std::size_t allowed = 0;; ++allowed) {
      SCOPED_TRACE(std::string(inside == Inside::kOnLayer ? "on_layer" : "on_done") + ", allocation " +
                   std::to_string(allowed + 1) + " refused");
      const bool refused = LetGoInside(inside, allowed);
      if (HasFailure() || !refused) {
        break;
      }
    }
  }
  server_.reset();
  ShutdownHandOver::WaitForHandedOver();
}

}  // namespace release_inside_a_failed_start_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
