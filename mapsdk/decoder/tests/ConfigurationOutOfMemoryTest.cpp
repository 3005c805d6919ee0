#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "mapsdk/decoder/CatalogConfiguration.h"
#include "mapsdk/decoder/tests/DecoderFixtures.h"
#include "tests/support/RefusedAllocations.h"

namespace quellan::decoder {
namespace {

// Memory runs out at every point in turn of decoding a catalog configuration
// and building a layer group's configuration from it (the steps grow, so a
// few dozen runs span both): each run throws std::bad_alloc or succeeds,
// what it built half is dropped without ending the program, and once memory
// is back the same bytes decode into the group's layers.
TEST(ConfigurationOutOfMemoryTest, DecodeThatRunsOutThrowsAndTheBytesDecodeLater) {
  auto config = test::RenderingConfiguration();
  auto& routing = (*config.mutable_layer_groups())["routing"];
  for (std::uint32_t index = 0; index < 24; ++index) {
    (*routing.mutable_layers_extended())["Segment" + std::to_string(index) + "-12"].set_layer_bitset_index(index);
  }
  const auto bytes = test::Bytes(config);
  int refused_runs = 0;
  for (std::size_t allowed = 0;; allowed += 1 + allowed / 8) {
    SCOPED_TRACE(allowed);
    bool refused = false;
    std::shared_ptr<const LayerGroupConfiguration> group;
    {
      const tesk::test::RefusedAllocations limit(allowed);
      try {
        const auto catalog = CatalogConfiguration::Create(bytes);
        group = catalog ? catalog->GetLayerGroupConfiguration("routing") : nullptr;
      } catch (const std::bad_alloc&) {
        refused = true;
      }
      refused = refused || limit.AnyRefused();
    }
    if (!refused) {
      ASSERT_TRUE(group);
      EXPECT_EQ(group->GetLayers(LayerGroupConfiguration::Level{12}).size(), 24U);
      break;
    }
    ++refused_runs;
    group.reset();
    const auto again = CatalogConfiguration::Create(bytes);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->GetLayerGroupConfiguration("routing"));
  }
  EXPECT_GT(refused_runs, 10);
}

}  // namespace
}  // namespace quellan::decoder
