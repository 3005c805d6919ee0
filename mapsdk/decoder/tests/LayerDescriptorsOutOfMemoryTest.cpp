#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <optional>

#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/tests/DecoderFixtures.h"
#include "tests/support/RefusedAllocations.h"

namespace quellan::decoder {
namespace {

// What a build that ran out of memory held is lost on purpose (the pool
// that cannot be destroyed) or by protobuf (a repeated field that throws
// while it grows): allocations of the scope are no leaks to report.
using UnreportedLeaks = tesk::test::UnreportedLeaks;

constexpr const char* kAttributeType = "attributes.BuildingAttribute";

// Memory runs out at every point of a build in turn (the steps grow, so a
// few dozen builds span it): the build throws std::bad_alloc or succeeds,
// the instance is destroyed without ending the program, and once memory is
// back the same instance builds its types.
TEST(LayerDescriptorsOutOfMemoryTest, BuildThatRunsOutThrowsAndTheInstanceBuildsLater) {
  const auto bytes = test::Bytes(test::RenderingConfiguration());
  int refused_builds = 0;
  for (std::size_t allowed = 0;; allowed += 1 + allowed / 8) {
    SCOPED_TRACE(allowed);
    const UnreportedLeaks unreported;
    std::optional<LayerDescriptors> descriptors(std::in_place);
    bool built = false;
    bool refused = false;
    {
      const tesk::test::RefusedAllocations limit(allowed);
      try {
        built = descriptors->Init(bytes);
      } catch (const std::bad_alloc&) {
        refused = true;
      }
      refused = refused || limit.AnyRefused();
    }
    if (!refused) {
      EXPECT_TRUE(built);
      break;
    }
    ++refused_builds;
    if (!built) {
      EXPECT_EQ(descriptors->FindMessageTypeByName(kAttributeType), nullptr);
      ASSERT_TRUE(descriptors->Init(bytes));
    }
    EXPECT_NE(descriptors->FindMessageTypeByName(kAttributeType), nullptr);
    descriptors.reset();
  }
  EXPECT_GT(refused_builds, 10);
}

// The factory builds a type's prototype on its first request, and a build
// that ran out of memory would stay half made in its table for every later
// decode: Init builds them all, so a decode's request allocates nothing.
TEST(LayerDescriptorsOutOfMemoryTest, ABuiltInstanceHandsOutPrototypesWithoutAllocating) {
  LayerDescriptors descriptors;
  ASSERT_TRUE(descriptors.Init(test::Bytes(test::RenderingConfiguration())));
  for (const char* name : {kAttributeType, "attributes.Extra"}) {
    SCOPED_TRACE(name);
    const google::protobuf::Descriptor* type = descriptors.FindMessageTypeByName(name);
    ASSERT_NE(type, nullptr);
    const google::protobuf::Message* prototype = nullptr;
    bool refused = false;
    {
      const tesk::test::RefusedAllocations none(0);
      try {
        prototype = descriptors.GetMessageFactory()->GetPrototype(type);
      } catch (const std::bad_alloc&) {
      }
      refused = none.AnyRefused();
    }
    EXPECT_FALSE(refused);
    EXPECT_NE(prototype, nullptr);
  }
}

}  // namespace
}  // namespace quellan::decoder
