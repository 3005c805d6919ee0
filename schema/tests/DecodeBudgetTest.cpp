// What one decode may cost, by the size of its payload: payloads of a few
// bytes that asked for millions of children stop within a small budget, and
// the densest payloads a sound writer makes still decode whole.
#include <google/protobuf/arena.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/layers/PlaceFuelingStationAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameIndexLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/SegmentAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/TransitLineLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/VariableSpeedSignLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/MultiLineString.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/MultiPolygon.pb.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "tesk/packedtest/Tree.pb.h"
#include "tests/support/BenchmarkTrees.h"
#include "tests/support/PackedColumns.h"
#include "tests/support/PackedTreeWriter.h"

namespace tesk::packedtest {
namespace {
namespace budget_test {

using google::protobuf::Arena;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using mervane::DecodeBudget;
namespace layers = com::varnok::platform::schema::quellan::v1::layers;

constexpr const char* kMappingPastColumnLine = "ERROR: Bad mapping, the counts run past the end of their column.\n";

struct Decoded {
  bool ok = false;
  std::string lines;
  int64_t spent = 0;
  // What the decode left in memory: the arena's bytes, or the message's.
  int64_t bytes = 0;
};

// Through the generated decoder, on an arena as a tile decode does.
Decoded DecodeGenerated(const Message& prototype, const std::string& payload, Message** out, Arena* arena) {
  Decoded decoded;
  DecodeBudget budget;
  Message* message = prototype.New(arena);
  ::testing::internal::CaptureStderr();
  decoded.ok = mervane::ParseColumnarWithin(dynamic_cast<mervane::MervaneMessage&>(*message), payload.data(),
                                            static_cast<int>(payload.size()), budget);
  decoded.lines = ::testing::internal::GetCapturedStderr();
  decoded.spent = budget.Spent();
  decoded.bytes = static_cast<int64_t>(arena->SpaceAllocated());
  *out = message;
  return decoded;
}

// Through the reflection decoder, on a dynamic message as the layer
// descriptors' path does.
Decoded DecodeReflected(const Message& prototype, const std::string& payload, DynamicMessageFactory* factory,
                        std::unique_ptr<Message>* out) {
  Decoded decoded;
  DecodeBudget budget;
  out->reset(factory->GetPrototype(prototype.GetDescriptor())->New());
  ::testing::internal::CaptureStderr();
  decoded.ok = mervane::ParseColumnarByReflection(out->get(), payload.data(), static_cast<int>(payload.size()),
                                                  factory, &budget);
  decoded.lines = ::testing::internal::GetCapturedStderr();
  decoded.spent = budget.Spent();
  decoded.bytes = static_cast<int64_t>((*out)->SpaceUsedLong());
  return decoded;
}

TEST(DecodeBudgetTest, HostilePayloadsStopWithinTheirBudget) {
  // Found by fuzzing: each asked for 0.6 to 2.1 million top-level children
  // (90 to 244 MB) before it failed.
  struct Case {
    const Message* prototype;
    std::string payload;
  };
  const Case cases[] = {
      {&layers::TransitLineLayer::default_instance(), std::string("\x0a\x00\x88\xf6\x76", 5)},
      {&layers::PlaceFuelingStationAttributeLayer::default_instance(), std::string("\x06\x00\xff\xff\xff\x00", 6)},
      {&layers::RoadNameIndexLayer::default_instance(), std::string("\x22\x00\xd6\xe7\x53", 5)},
      {&layers::VariableSpeedSignLayer::default_instance(), std::string("\x02\x00\xd8\xf4\x4b", 5)},
      {&layers::common::MultiPolygon::default_instance(), std::string("\x36\x00\xa5\x80\x40", 5)},
      {&Root::default_instance(), std::string("\xf4\x00\x00\xa6\xf6\x24", 6)},
  };
  // Each count is read past the end of its empty column, so the decode
  // stops before it makes a child.
  constexpr int64_t kMostBytes = int64_t{1} << 20;
  DynamicMessageFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prototype->GetTypeName());
    const int64_t allowed = DecodeBudget::ForPayload(static_cast<int64_t>(c.payload.size()));
    Arena arena;
    Message* generated = nullptr;
    const Decoded g = DecodeGenerated(*c.prototype, c.payload, &generated, &arena);
    EXPECT_FALSE(g.ok);
    EXPECT_EQ(g.lines, kMappingPastColumnLine);
    EXPECT_LE(g.spent, allowed);
    EXPECT_LT(g.bytes, kMostBytes);

    std::unique_ptr<Message> reflected;
    const Decoded r = DecodeReflected(*c.prototype, c.payload, &factory, &reflected);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.lines, kMappingPastColumnLine);
    EXPECT_LE(r.spent, allowed);
    EXPECT_LT(r.bytes, kMostBytes);
  }
}

// A presence list of the widest layer type: kSegments segments, alternate
// runs of 500 holding one attributes message with every field at its
// default. As many as the budget of its run-length form holds.
constexpr int kSegments = 3000;

layers::SegmentAttributeLayer PresenceList() {
  layers::SegmentAttributeLayer layer;
  for (int i = 0; i < kSegments; ++i) {
    auto* segment = layer.add_segments();
    if ((i / 500) % 2 == 0) {
      segment->add_attributes();
    }
  }
  return layer;
}

// The same list as an encoder that leaves default values out writes it: the
// presence in run-length form, the attributes without a column.
std::string PresenceListPayload() {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (int run = 0; run < kSegments / 500; ++run) {
    runs.emplace_back(500, run % 2 == 0 ? 1 : 0);
  }
  return test::packed::Level(
      {{1, test::packed::MappingCount(kSegments) +
               test::packed::Level({{1, test::packed::MappingRuns(9, 0, runs) + test::packed::Level({})}})}});
}

// Chains of empty messages nested 97 below the root's tree, within the depth
// limit of 100, as many as the budget of the one-byte-a-level form holds.
constexpr int kChains = 350;
constexpr int kChainDepth = 97;

Root DeepEmptyNesting() {
  Root root;
  Recursive* tree = root.mutable_tree();
  for (int i = 0; i < kChains; ++i) {
    Recursive* link = tree->add_children();
    for (int depth = 1; depth < kChainDepth; ++depth) {
      link = link->mutable_next();
    }
  }
  return root;
}

// Every link present, one per parent: a mapping of one byte a level.
std::string DeepEmptyNestingPayload() {
  std::string link = test::packed::Level({});
  for (int depth = 1; depth < kChainDepth; ++depth) {
    link = test::packed::Level({{3, test::packed::MappingEmptyBlock() + link}});
  }
  const std::string tree = test::packed::Level({{2, test::packed::MappingCount(kChains) + link}});
  return test::packed::Level({{12, test::packed::MappingCount(1) + tree}});
}

TEST(DecodeBudgetTest, DensestValidPayloadsStillDecode) {
  struct Case {
    const char* what;
    std::unique_ptr<Message> tree;
    // Hand-made bytes of the tree, or empty for the tree writer's.
    std::string payload;
  };
  std::vector<Case> cases;
  cases.push_back({"feature tree", std::make_unique<Root>(tesk::test::MakeBenchmarkFeatureTree()), ""});
  cases.push_back({"geometry tree", std::make_unique<layers::common::MultiLineString>(tesk::test::MakeBenchmarkGeometryTree()), ""});
  cases.push_back({"presence list", std::make_unique<layers::SegmentAttributeLayer>(PresenceList()), ""});
  cases.push_back(
      {"run-length presence list", std::make_unique<layers::SegmentAttributeLayer>(PresenceList()), PresenceListPayload()});
  cases.push_back({"deep empty nesting", std::make_unique<Root>(DeepEmptyNesting()), ""});
  cases.push_back({"deep empty nesting, one byte a level", std::make_unique<Root>(DeepEmptyNesting()),
                   DeepEmptyNestingPayload()});
  DynamicMessageFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string payload = c.payload.empty() ? test::PackedTreeWriter().Write(*c.tree) : c.payload;
    Arena arena;
    Message* generated = nullptr;
    const Decoded g = DecodeGenerated(*c.tree, payload, &generated, &arena);
    ASSERT_TRUE(g.ok) << g.lines;
    EXPECT_TRUE(MessageDifferencer::Equals(*generated, *c.tree));
    std::unique_ptr<Message> reflected;
    const Decoded r = DecodeReflected(*c.tree, payload, &factory, &reflected);
    ASSERT_TRUE(r.ok) << r.lines;
    EXPECT_TRUE(MessageDifferencer::Equals(*reflected, *c.tree));
    EXPECT_EQ(r.spent, g.spent);
    std::cout << c.what << ": " << payload.size() << " bytes, " << g.spent << " elements, "
              << g.spent / static_cast<int64_t>(payload.size()) << " per byte, budget "
              << DecodeBudget::ForPayload(static_cast<int64_t>(payload.size())) << "\n";
  }
}

}  // namespace budget_test
}  // namespace
}  // namespace tesk::packedtest
