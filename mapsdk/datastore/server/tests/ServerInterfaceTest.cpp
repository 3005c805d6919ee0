#include <gtest/gtest.h>

#include <type_traits>

#include "mapsdk/datastore/server/AbstractDataStoreServerAdvanced.h"

namespace tesk::quellan::datastore {
namespace {

// A client holds AbstractDataStoreServer; the owner of a server reaches the
// rest through the advanced interface, which a server object is as well.
static_assert(std::is_abstract_v<AbstractDataStoreServer>);
static_assert(std::is_abstract_v<AbstractDataStoreServerAdvanced>);
static_assert(std::is_base_of_v<AbstractDataStoreServer, AbstractDataStoreServerAdvanced>);
static_assert(std::has_virtual_destructor_v<AbstractDataStoreServer>);

TEST(ServerInterfaceTest, ProtectionRequestDefaultsToNoVersionAndNoGroup) {
  const TileProtectionRequest request;
  EXPECT_FALSE(request.version);
  EXPECT_TRUE(request.layer_group.empty());
  EXPECT_TRUE(request.tile_keys.empty());
}

}  // namespace
}  // namespace tesk::quellan::datastore
