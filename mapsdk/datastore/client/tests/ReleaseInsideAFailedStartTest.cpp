#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/client/tests/ServerBackedClientFixture.h"
#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace release_inside_a_failed_start_test {

using Type = ServerLoadRequest::LayerDataType;
using Done = client::ApiResponse<client::ApiNoResult, Error>;

/// The server callback that lets go of the caller's last client: a load's
/// on_layer or on_done, a one-tile load's, a layer-names lookup's.
enum class Inside { kOnLayer, kOnDone, kTile, kLayerNames };

/// A caller's server call (a load, a one-tile load, a layer-names lookup)
/// made while its thread is short of memory for a moment (one allocation
/// refused, the later ones granted): when its start fails for it, the call
/// is answered at once, on the calling thread, and the callback that lets
/// go of the last client there releases the client's catalog on the server
/// from inside the call. The release and the call return, and the call is
/// answered once, whole (or refused, its callback never called).
class ReleaseInsideAFailedStartTest : public ServerBackedClientFixture {
 protected:
  /// One call whose thread is refused the allocation after `allowed` more;
  /// whether it was.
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
    const auto end = [&] {
      client.reset();
      done.fetch_add(1);
      answered.Open();
    };
    bool refused = false;
    bool started = true;
    test::ReturnsWithin(
        [&] {
          test::RefusedAllocations short_of_memory(allowed, 1);
          try {
            switch (inside) {
              case Inside::kOnLayer:
              case Inside::kOnDone:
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
                break;
              case Inside::kTile:
                started = server_
                              ->Load(server_handle_, TileRequest{root_, kGroup, {"B"}, client::OnlineIfNotFound},
                                     [&](client::ApiResponse<DataStoreClient::QuellanTile, Error>) { end(); })
                              .IsSuccessful();
                break;
              case Inside::kLayerNames:
                started = server_
                              ->GetLayerNames(server_handle_, LayerNamesRequest{kGroup, 10, client::OnlineIfNotFound},
                                              [&](client::ApiResponse<std::vector<std::string>, Error>) { end(); })
                              .IsSuccessful();
                break;
            }
          } catch (const std::bad_alloc&) {
            started = false;  // refused before anything of it started
          }
          refused = short_of_memory.AnyRefused();
        },
        "a call whose callback lets go of the last client");
    if (!started) {
      EXPECT_EQ(done.load(), 0) << "a refused call answered";
      client.reset();
      return refused;
    }
    EXPECT_TRUE(answered.Wait()) << "the call was never answered";
    EXPECT_EQ(done.load(), 1);
    if (inside == Inside::kOnLayer || inside == Inside::kOnDone) {
      EXPECT_EQ(layers.load(), 2);
    }
    EXPECT_FALSE(client) << "the callback never let go";
    return refused;
  }
};

TEST_F(ReleaseInsideAFailedStartTest, TheLastClientMayGoInsideTheAnswerOfALoadThatCouldNotStart) {
  const std::pair<Inside, const char*> insides[] = {{Inside::kOnLayer, "a load's on_layer"},
                                                    {Inside::kOnDone, "a load's on_done"},
                                                    {Inside::kTile, "a one-tile load's callback"},
                                                    {Inside::kLayerNames, "a layer-names lookup's callback"}};
  for (const auto& [inside, name] : insides) {
    for (std::size_t allowed = 0;; ++allowed) {
      SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(allowed + 1) + " refused");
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
