// Details of the two decoders on hand-made columns: order, parents, messages
// that already hold data, closed enums, and the bounds that keep hostile
// bytes from costing unbounded memory, stack or an exception.
#include <google/protobuf/arena.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mapsdk/packed/AggregatedMessageReader.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "mapsdk/packed/ReleasingMessageReader.h"
#include "tesk/packedtest/Tree.pb.h"
#include "tests/support/PackedColumns.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace tesk::packedtest {
namespace {

using google::protobuf::Arena;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using mervane::internal::AggregatedMessageReader;
using namespace test::packed;
using test::packed::Level;  // not the enum of the test schema

// Decodes `bytes` into `generated` and into a dynamic copy of `start`;
// answers both results and what each wrote.
struct Both {
  bool generated_ok = false;
  bool reflection_ok = false;
  std::string generated_lines;
  std::string reflection_lines;
};

Both DecodeBoth(const std::string& bytes, Message* generated, Message* reflected, DynamicMessageFactory* factory) {
  Both out;
  const int size = static_cast<int>(bytes.size());
  ::testing::internal::CaptureStderr();
  out.generated_ok = dynamic_cast<mervane::MervaneMessage&>(*generated).ParseColumnar(bytes.data(), size);
  out.generated_lines = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  out.reflection_ok = mervane::ParseColumnarByReflection(reflected, bytes.data(), size, factory);
  out.reflection_lines = ::testing::internal::GetCapturedStderr();
  return out;
}

std::unique_ptr<Message> DynamicCopy(const Message& message, DynamicMessageFactory* factory) {
  std::unique_ptr<Message> copy(factory->GetPrototype(message.GetDescriptor())->New());
  copy->ParseFromString(message.SerializeAsString());
  return copy;
}

std::string Strings(const std::vector<std::string>& values) {
  return RunLength({}, Deflated(NativeStrings(values)));
}

// Decodes the packed form of `source` into fresh messages on an arena and on
// the heap, and into copies of `existing` on both: each must equal what
// protobuf's own merge of `source` gives.
void ExpectDecodesLikeAMerge(const Root& source, const Root& existing) {
  const std::string bytes = test::PackedTreeWriter().Write(source);
  Root filled_expected = existing;
  filled_expected.MergeFrom(source);

  Arena arena;
  Root* on_arena = Arena::CreateMessage<Root>(&arena);
  Root on_heap;
  Root* filled_on_arena = Arena::CreateMessage<Root>(&arena);
  *filled_on_arena = existing;
  Root filled_on_heap = existing;
  const struct {
    const char* what;
    Root* root;
    const Root* expected;
  } cases[] = {
      {"on an arena", on_arena, &source},
      {"on the heap", &on_heap, &source},
      {"filled, on an arena", filled_on_arena, &filled_expected},
      {"filled, on the heap", &filled_on_heap, &filled_expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.root->ParseColumnar(bytes.data(), static_cast<int>(bytes.size())));
    std::string difference;
    MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&difference);
    EXPECT_TRUE(differencer.Compare(*c.expected, *c.root)) << difference;
  }
}

TEST(DecoderDetailsTest, ColumnsLandInOrderOnTheirParents) {
  // Root.levels [1, 1, 3]; two branches, the first with leaves "p" and "q".
  const std::string leaves = Level({{3, Dictionary(Deflated(NativeStrings({"p", "q"})), {0, 1})}});
  const std::string bytes = Level({
      {2, MappingCount(2) + Level({{1, MappingPlain(2, {2, 0}) + leaves}})},
      {13, MappingCount(3) + Dictionary(NativeInts(FieldType::TYPE_ENUM, {1, 3}), {0, 0, 1})},
  });
  DynamicMessageFactory factory;
  Root generated;
  std::unique_ptr<Message> reflected = DynamicCopy(generated, &factory);
  const Both result = DecodeBoth(bytes, &generated, reflected.get(), &factory);
  ASSERT_TRUE(result.generated_ok) << result.generated_lines;
  ASSERT_TRUE(result.reflection_ok) << result.reflection_lines;
  EXPECT_EQ(generated.ShortDebugString(),
            "branches { leaves { label: \"p\" } leaves { label: \"q\" } } branches { } "
            "levels: LEVEL_ONE levels: LEVEL_ONE levels: 3");
  EXPECT_TRUE(MessageDifferencer::Equals(generated, *reflected));
}

TEST(DecoderDetailsTest, ZeroBytesLeaveTheMessageAsItWas) {
  Root start;
  start.set_id(5);
  start.add_branches()->set_radius(3);
  DynamicMessageFactory factory;
  Root generated = start;
  std::unique_ptr<Message> reflected = DynamicCopy(start, &factory);
  const Both result = DecodeBoth("", &generated, reflected.get(), &factory);
  EXPECT_TRUE(result.generated_ok);
  EXPECT_TRUE(result.reflection_ok);
  EXPECT_TRUE(MessageDifferencer::Equals(generated, start));
  EXPECT_TRUE(MessageDifferencer::Equals(*reflected, start));
}

TEST(DecoderDetailsTest, DecodingIntoAFilledMessage) {
  // Repeated fields grow in both decoders; an existing singular sub-message is
  // decoded into by the generated decoder and replaced by reflection.
  Root start;
  start.add_levels(LEVEL_TWO);
  start.mutable_main()->set_level(LEVEL_HIGH);
  DeltaColumn radius;
  radius.values = {9};
  const std::string bytes = Level({
      {4, MappingCount(1) + Level({{6, MappingCount(1) + Delta(radius)}})},
      {13, MappingCount(1) + Dictionary(NativeInts(FieldType::TYPE_ENUM, {1}), {0})},
  });
  DynamicMessageFactory factory;
  Root generated = start;
  std::unique_ptr<Message> reflected = DynamicCopy(start, &factory);
  const Both result = DecodeBoth(bytes, &generated, reflected.get(), &factory);
  ASSERT_TRUE(result.generated_ok) << result.generated_lines;
  ASSERT_TRUE(result.reflection_ok) << result.reflection_lines;
  EXPECT_EQ(generated.ShortDebugString(), "main { level: LEVEL_HIGH radius: 9 } levels: LEVEL_TWO levels: LEVEL_ONE");
  EXPECT_EQ(reflected->ShortDebugString(), "main { radius: 9 } levels: LEVEL_TWO levels: LEVEL_ONE");
}

TEST(DecoderDetailsTest, ChildrenLandInOrderOnTheArenaOnTheHeapAndAfterExistingOnes) {
  // Children of repeated columns are handed to their parents after their
  // level is read: the order, the arena and what the parents held must not
  // show it.
  Root existing;
  existing.add_branches()->add_leaves()->set_x(4);
  existing.add_many_scalars();
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Root source;
    test::RandomPackedTree(seed).Fill(&source);
    ExpectDecodesLikeAMerge(source, existing);
  }
}

TEST(DecoderDetailsTest, ColumnsOfOneRepeatedValueLandOnEveryParent) {
  // Columns that one run fills whole (a weight, a level and a tag every
  // parent shares) beside varied ones, with one tag per leaf and with some
  // leaves given two: fresh messages on an arena and on the heap, and
  // messages that hold data already.
  Root existing;
  existing.add_branches()->add_leaves()->add_tags(9);
  for (const bool uneven : {false, true}) {
    SCOPED_TRACE(uneven ? "some leaves with two tags" : "one tag per leaf");
    Root source;
    for (int b = 0; b < 300; ++b) {
      Branch* branch = source.add_branches();
      branch->set_weight(5);
      branch->set_level(LEVEL_TWO);
      Leaf* leaf = branch->add_leaves();
      leaf->set_x(b % 3);
      leaf->set_y(7);
      leaf->add_tags(3);
      if (uneven && b % 7 == 0) {
        leaf->add_tags(3);
      }
    }
    ExpectDecodesLikeAMerge(source, existing);
  }
}

TEST(DecoderDetailsTest, AFailedNestedLevelLeavesEveryListedChildInItsParent) {
  // Three branches with 1, 0 and 2 leaves; the second of the leaves' labels
  // points past the dictionary.
  const std::string leaves = Level({{3, Dictionary(Deflated(NativeStrings({"p"})), {0, 5, 0})}});
  const std::string bytes = Level({{2, MappingCount(3) + Level({{1, MappingPlain(2, {1, 0, 2}) + leaves}})}});
  Arena arena;
  Root on_heap;  // children not handed to a parent would leak here
  for (Root* root : {Arena::CreateMessage<Root>(&arena), &on_heap}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(root->ParseColumnar(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(root->branches_size(), 3);
    EXPECT_EQ(root->branches(0).leaves_size(), 1);
    EXPECT_EQ(root->branches(1).leaves_size(), 0);
    EXPECT_EQ(root->branches(2).leaves_size(), 2);
  }
}

TEST(DecoderDetailsTest, ClosedEnumsKeepUndeclaredNumbersAsUnknownFields) {
  // Legacy.color 7 and Legacy.colors [1, 9, 3]; Color declares 1 to 3.
  const std::string bytes = Level({
      {2, RunLength({}, NativeInts(FieldType::TYPE_ENUM, {7}))},
      {3, MappingCount(3) + Dictionary(NativeInts(FieldType::TYPE_ENUM, {1, 9, 3}), {0, 1, 2})},
  });
  DynamicMessageFactory factory;
  legacy::Legacy generated;
  std::unique_ptr<Message> reflected = DynamicCopy(generated, &factory);
  const Both result = DecodeBoth(bytes, &generated, reflected.get(), &factory);
  ASSERT_TRUE(result.generated_ok);
  ASSERT_TRUE(result.reflection_ok);
  EXPECT_FALSE(generated.has_color());
  EXPECT_EQ(generated.ShortDebugString(), "colors: RED colors: BLUE 2: 7 3: 9");
  EXPECT_TRUE(MessageDifferencer::Equals(generated, *reflected));
}

TEST(DecoderDetailsTest, ParentListOfAnotherSizeThanTheLevelFails) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a message column", Level({{2, MappingCount(1) + Level({})}})},
      {"a value column", Level({{1, RunLength({}, RiceStream(2, {4}, false))}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AggregatedMessageReader reader(c.bytes.data(), static_cast<int>(c.bytes.size()), Root::descriptor());
    Root first, second;
    EXPECT_FALSE(Root::ReadFieldsIntoParents(reader, {&first, &second}));
    EXPECT_EQ(first.ByteSizeLong() + second.ByteSizeLong(), 0u);
  }
}

TEST(DecoderDetailsTest, ReleasingReaderAnswersFalsePastItsChildren) {
  std::vector<mervane::internal::OwnedMessage> children;
  children.emplace_back(new Leaf);
  mervane::internal::ReleasingMessageReader reader(&children);
  Message* child = nullptr;
  ASSERT_TRUE(reader.Next(&child));
  std::unique_ptr<Message> owned(child);
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_FALSE(reader.Next(&child));
  EXPECT_EQ(child, owned.get());
}

// A chain of `depth` Recursive messages under the top one.
std::string RecursiveChain(int depth) {
  Recursive top;
  Recursive* last = &top;
  for (int i = 0; i < depth; ++i) {
    last = last->mutable_next();
    last->set_value(static_cast<uint32_t>(i));
  }
  return test::PackedTreeWriter().Write(top);
}

TEST(DecoderDetailsTest, NestingStopsAtTheDepthBoundInBothDecoders) {
  DynamicMessageFactory factory;
  for (const int depth : {60, 150}) {
    SCOPED_TRACE(depth);
    Recursive generated;
    std::unique_ptr<Message> reflected = DynamicCopy(generated, &factory);
    const Both result = DecodeBoth(RecursiveChain(depth), &generated, reflected.get(), &factory);
    const bool within = depth <= 100;
    EXPECT_EQ(result.generated_ok, within);
    EXPECT_EQ(result.reflection_ok, within);
    if (!within) {
      EXPECT_EQ(result.generated_lines, "ERROR: Nested levels exceed the recursion limit of the stream.\n");
      EXPECT_EQ(result.reflection_lines, result.generated_lines);
    }
  }
}

TEST(DecoderDetailsTest, CountsBeyondTheElementBudgetMakeNoChildren) {
  // A few bytes asking for more children than one decode may hold: children
  // cost by their type's size, so a count far below the budget is too many.
  const int64_t most = AggregatedMessageReader::kElementBudget / AggregatedMessageReader::ChildCost(Branch::descriptor());
  const std::string bytes =
      Level({{2, MappingCount(static_cast<uint64_t>(most) + 1) + Level({})}, {14, Strings({"next"})}});
  DynamicMessageFactory factory;
  Root generated;
  std::unique_ptr<Message> reflected = DynamicCopy(generated, &factory);
  const Both result = DecodeBoth(bytes, &generated, reflected.get(), &factory);
  const std::string line =
      "ERROR: Bad mapping, the counts exceed the number of values and children one decode may hold.\n";
  // Both decoders stop there: a column dropped for its cost would leave a
  // message that looks whole.
  EXPECT_FALSE(result.generated_ok);
  EXPECT_EQ(generated.ShortDebugString(), "");
  EXPECT_EQ(result.generated_lines, line);
  EXPECT_FALSE(result.reflection_ok);
  EXPECT_EQ(result.reflection_lines, line);
}

// Arena blocks beyond the first few fail, as when memory runs out.
int g_blocks_left = 0;
void* ScarceBlock(size_t size) {
  if (g_blocks_left-- <= 0) {
    throw std::bad_alloc();
  }
  return ::operator new(size);
}
void FreeBlock(void* block, size_t /*size*/) {
  ::operator delete(block);
}

TEST(DecoderDetailsTest, FailedAllocationFailsTheDecode) {
  Root many;
  for (int i = 0; i < 2000; ++i) {
    many.add_branches()->add_leaves()->set_x(i);
  }
  const std::string bytes = test::PackedTreeWriter().Write(many);
  DynamicMessageFactory factory;
  for (const bool generated : {true, false}) {
    SCOPED_TRACE(generated ? "generated" : "reflection");
    google::protobuf::ArenaOptions options;
    options.block_alloc = &ScarceBlock;
    options.block_dealloc = &FreeBlock;
    options.max_block_size = 4096;
    g_blocks_left = 2;
    Arena arena(options);
    Message* message = generated ? static_cast<Message*>(Arena::CreateMessage<Root>(&arena))
                                 : factory.GetPrototype(Root::descriptor())->New(&arena);
    ::testing::internal::CaptureStderr();
    const bool ok = generated ? dynamic_cast<mervane::MervaneMessage&>(*message).ParseColumnar(
                                    bytes.data(), static_cast<int>(bytes.size()))
                              : mervane::ParseColumnarByReflection(message, bytes.data(),
                                                                   static_cast<int>(bytes.size()), &factory);
    EXPECT_FALSE(ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: Out of memory while decoding a packed message.\n");
    g_blocks_left = 1000000;
  }
}

}  // namespace
}  // namespace tesk::packedtest
