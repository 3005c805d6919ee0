// The generated and the reflection decoder on the same bytes: equal to the
// source for everything the tree writer writes, and apart exactly where the
// reflection decoder is the stricter one.
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapsdk/packed/MervaneMessage.h"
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
using test::packed::Level;  // not the enum of the test schema

// Results of both decoders for one byte string. The reflection result is held as a plain Message
// because its class is built at run time, and `lines` mixes what both decoders wrote, in the order
// they ran.
struct Decoded {
  bool generated_ok;
  Root generated;
  bool reflection_ok;
  std::unique_ptr<Message> reflection;
  std::string lines;
};

// The factory stays with the caller because the dynamic message depends on the type data the
// factory owns, so the factory must outlive the returned value. One capture spans both decodes,
// and it has to be read back before another can start, since gtest allows one stderr capture at a
// time.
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
  // The seed also picks the writer's settings: the remainder by 3 sets the mapping mode and the
  // remainder by 4 the delta flag. Seed 8, for example, gives mapping value 2 with delta_continue
  // on. All twelve pairings come round every 12 seeds, so each one meets many different trees.
  for (uint64_t seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Root source;
    RandomPackedTree(seed).Fill(&source);
    PackedTreeWriter::Hooks hooks;
    hooks.mapping = static_cast<PackedTreeWriter::MappingMode>(seed % 3);
    hooks.delta_continue = seed % 4 == 0;
    const std::string bytes = PackedTreeWriter(hooks).Write(source);

    const Decoded decoded = DecodeBoth(bytes, &factory);
    // A failed decode ends the test at its first bad seed, which the trace names, and prints what
    // the decoders wrote. Stray output alone is only recorded, and the comparison still runs.
    ASSERT_TRUE(decoded.generated_ok) << decoded.lines;
    ASSERT_TRUE(decoded.reflection_ok) << decoded.lines;
    EXPECT_EQ(decoded.lines, "");
    std::string difference;
    MessageDifferencer differencer;
    differencer.ReportDifferencesToString(&difference);
    ASSERT_TRUE(differencer.Compare(source, decoded.generated)) << difference;
    // The differencer needs both messages to share one descriptor. The dynamic message was made
    // from Root::descriptor(), so it can be compared with a generated Root although its C++ class
    // differs.
    ASSERT_TRUE(differencer.Compare(source, *decoded.reflection)) << difference;
  }
}

// Serves both as the expected value in the case table and as the measured result.
struct Outcome {
  bool ok;
  std::string text;   // the decoded message, short text form
  std::string lines;  // what the decoder wrote to the standard error stream
};

// The prototype chooses the class, so one helper serves Root, Scalars and Legacy. The cast is to a
// reference: a class without the interface throws std::bad_cast instead of yielding a null
// pointer.
Outcome Generated(const Message& prototype, const std::string& bytes) {
  std::unique_ptr<Message> message(prototype.New());
  ::testing::internal::CaptureStderr();
  const bool ok = dynamic_cast<mervane::MervaneMessage&>(*message).ParseColumnar(bytes.data(),
                                                                                  static_cast<int>(bytes.size()));
  return {ok, message->ShortDebugString(), ::testing::internal::GetCapturedStderr()};
}

Outcome Reflected(const Message& prototype, const std::string& bytes) {
  // Declared before the message so that it is destroyed after it. Only strings leave this
  // function, so nothing returned still depends on the factory.
  DynamicMessageFactory factory;
  std::unique_ptr<Message> message(factory.GetPrototype(prototype.GetDescriptor())->New());
  ::testing::internal::CaptureStderr();
  const bool ok = mervane::ParseColumnarByReflection(message.get(), bytes.data(), static_cast<int>(bytes.size()),
                                                     &factory);
  return {ok, message->ShortDebugString(), ::testing::internal::GetCapturedStderr()};
}

std::string StringColumn(const std::vector<std::string>& values) {
  return RunLength({}, Deflated(NativeStrings(values)));
}

// Compared as whole strings, prefix and closing newline included, so rewording a decoder message
// means changing it here too.
constexpr char kSingularWithMany[] =
    "ERROR: Bad mapping, a non-repeated field should only have one child element assigned.\n";
constexpr char kUnreadColumn[] =
    "ERROR: Trying to advance to the next field without completely reading or skipping the current one.\n";

// Where the generated decoders are lenient and the reflection decoder strict.
TEST(DifferentialTest, LenientGeneratedAgainstStrictReflection) {
  // Root.branches: two branches; Branch.first: counts 2 and 0, so the one
  // child of the first branch gets two sets of Leaf values.
  const std::string leaves = Level({{3, Dictionary(Deflated(NativeStrings({"a", "b"})), {0, 1})},
                                    {4, MappingEmptyBlock() + RunLength({}, RiceStream(4, {4, 9}, false))}});
  // The first branch owns both leaf rows and the second none. The generated decoder writes both
  // rows into the same Leaf: label "a" is overwritten by "b", while the repeated tags 4 and 9 both
  // stay.
  const std::string two_firsts = Level({{2, MappingCount(2) + Level({{2, MappingPlain(2, {2, 0}) + leaves}})}});
  // The string column after the group shows that decoding goes on past it: both decoders must
  // still deliver the name "n".
  const std::string extra_group = Level({{4, MappingCount(1) + Level({{5, RunLength({}, Varint(3))}})}, {6, StringColumn({"n"})}});

  // Where the generated decoder meets surplus values, a oneof member keeps the last (20 over 10)
  // and the native column the first (5, with 6 left unread). The count 1 << 31 is 2147483648, one
  // above the largest 32-bit int; the generated decoder drops that column and still reads "after",
  // while reflection fails without a message. In the last row the text replaces the number decoded
  // before it, since a oneof holds one member at a time.
  const struct {
    const char* what;
    const Message& prototype;
    std::string bytes;
    Outcome generated;
    Outcome reflected;  // text not compared when the decode fails
  } cases[] = {
      {"two values for a oneof member", Root::default_instance(),
       Level({{5, MappingCount(2) + RunLength({}, FixedStream(6, {10, 20}))}}),
       {true, "number: 20", ""}, {false, "", kSingularWithMany}},
      {"a surplus native value", Scalars::default_instance(),
       Level({{51, RunLength({}, Varint(5) + Varint(6))}}),
       {true, "uint32_native: 5", ""}, {false, "", kUnreadColumn}},
      {"two children for a singular message", Root::default_instance(), two_firsts,
       {true, "branches { first { label: \"b\" tags: 4 tags: 9 } } branches { }", ""}, {false, "", kSingularWithMany}},
      {"a mapping whose count does not fit 31 bits", Root::default_instance(),
       Level({{13, Varint(uint64_t{1} << 31) + Varint(0)}, {14, StringColumn({"after"})}}),
       {true, "new: \"after\"", ""}, {false, "", ""}},
      {"a group column", legacy::Legacy::default_instance(), extra_group,
       {true, "name: \"n\"", ""}, {true, "name: \"n\"", "WARNING: Found an unsupported field type [group] on the wire.\n"}},
      {"both members of a oneof", Root::default_instance(),
       Level({{5, MappingCount(1) + RunLength({}, FixedStream(6, {10}))}, {7, MappingCount(1) + StringColumn({"t"})}}),
       {true, "text: \"t\"", ""}, {true, "text: \"t\"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome generated = Generated(c.prototype, c.bytes);
    EXPECT_EQ(generated.ok, c.generated.ok);
    EXPECT_EQ(generated.text, c.generated.text);
    EXPECT_EQ(generated.lines, c.generated.lines);
    const Outcome reflected = Reflected(c.prototype, c.bytes);
    EXPECT_EQ(reflected.ok, c.reflected.ok);
    EXPECT_EQ(reflected.lines, c.reflected.lines);
    // After a failure only the result and the error lines are checked, so how far reflection had
    // filled the message is left open.
    if (c.reflected.ok) {
      EXPECT_EQ(reflected.text, c.reflected.text);
    }
  }
}

}  // namespace
}  // namespace tesk::packedtest
