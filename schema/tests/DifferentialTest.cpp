// The generated and the reflection decoder on the same bytes: equal to the
// source for everything the tree writer writes, and apart exactly where the
// reflection decoder is the stricter one.
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "tesk/packedtest/Tree.pb.h"
#include "tests/support/PackedColumns.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace tesk::packedtest {
namespace {

using google::protobuf::DynamicMessageFactory;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using test::PackedTreeWriter;
using test::RandomPackedTree;
using namespace test::packed;

struct Decoded {
  bool generated_ok;
  Root generated;
  bool reflection_ok;
  std::unique_ptr<Message> reflection;
  std::string lines;
};

Decoded DecodeBoth(const std::string& bytes, DynamicMessageFactory* factory) {
  Decoded out;
  ::testing::internal::CaptureStderr();
  out.generated_ok = out.generated.ParseColumnar(bytes.data(), static_cast<int>(bytes.size()));
  out.reflection.reset(factory->GetPrototype(Root::descriptor())->New());
  out.reflection_ok =
      mervane::ParseColumnarByReflection(out.reflection.get(), bytes.data(), static_cast<int>(bytes.size()), factory);
  out.lines = ::testing::internal::GetCapturedStderr();
  return out;
}

TEST(DifferentialTest, RandomTreesDecodeToTheirSourceThroughBothDecoders) {
  DynamicMessageFactory factory;
  for (uint64_t seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Root source;
    RandomPackedTree(seed).Fill(&source);
    PackedTreeWriter::Hooks hooks;
    hooks.mapping = static_cast<PackedTreeWriter::MappingMode>(seed % 3);
    hooks.delta_continue = seed % 4 == 0;
    const std::string bytes = PackedTreeWriter(hooks).Write(source);

    const Decoded decoded = DecodeBoth(bytes, &factory);
    ASSERT_TRUE(decoded.generated_ok) << decoded.lines;
    ASSERT_TRUE(decoded.reflection_ok) << decoded.lines;
    EXPECT_EQ(decoded.lines, "");
    std::string difference;
    MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&difference);
    ASSERT_TRUE(differencer.Compare(source, decoded.generated)) << difference;
    ASSERT_TRUE(differencer.Compare(source, *decoded.reflection)) << difference;
  }
}

}  // namespace
}  // namespace tesk::packedtest
