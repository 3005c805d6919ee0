// What the plugin adds to a generated class, and what it leaves alone.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "tesk/packedtest/Tree.pb.h"
#include "tests/support/PackedTreeWriter.h"

namespace tesk::packedtest {
namespace {

using google::protobuf::Message;
using mervane::MervaneMessage;
namespace quellan = com::varnok::platform::schema::quellan::v1;

// Checked at compile time, so a break stops the build of this test. The positive cases cover a
// top-level message, a nested one and a group's class; the two quellan classes must stay without
// the interface.
static_assert(std::is_base_of_v<MervaneMessage, Root>);
static_assert(std::is_base_of_v<MervaneMessage, Branch_Segment>);
static_assert(std::is_base_of_v<MervaneMessage, legacy::Legacy_Extra>);
static_assert(!std::is_base_of_v<MervaneMessage, quellan::index::LayerGroupIndex>);
static_assert(!std::is_base_of_v<MervaneMessage, quellan::configuration::Configuration>);

// The JSON test spells out these values in full, so a change here must be repeated there. The
// ratio 0.25 is exact in binary and prints without rounding digits.
Root SmallTree() {
  Root root;
  root.set_id(42);
  Branch* branch = root.add_branches();
  branch->set_level(LEVEL_HIGH);
  branch->add_leaves()->set_label("corner");
  branch->mutable_first()->add_tags(7);
  root.set_text("hello");
  root.set_ratio(0.25);
  return root;
}

TEST(GeneratedClassTest, ProtobufMessageComesFirstAndTheInterfaceAfterIt) {
  Branch_Segment segment;
  const auto* object = reinterpret_cast<const char*>(&segment);
  EXPECT_EQ(reinterpret_cast<const char*>(static_cast<const Message*>(&segment)), object);
  // The interface lies at a non-zero offset, so converting between the two bases has to go through
  // static_cast or dynamic_cast, which adjust the address; reinterpreting the pointer would miss
  // the object.
  EXPECT_GT(reinterpret_cast<const char*>(static_cast<const MervaneMessage*>(&segment)), object);
}

TEST(GeneratedClassTest, DecodedMessagePrintsThroughReflection) {
  const std::string bytes = test::PackedTreeWriter().Write(SmallTree());
  Root decoded;
  MervaneMessage& packed = decoded;
  ASSERT_TRUE(packed.ParseColumnar(bytes.data(), static_cast<int>(bytes.size())));

  std::string text;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(decoded, &text));
  EXPECT_NE(text.find("label: \"corner\""), std::string::npos) << text;
  EXPECT_NE(text.find("level: LEVEL_HIGH"), std::string::npos) << text;
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(decoded, &json).ok());
  // An exact match: fields come in field number order, the enum by its name, and unset fields such
  // as main do not appear.
  EXPECT_EQ(json,
            R"({"id":42,"branches":[{"leaves":[{"label":"corner"}],"first":{"tags":[7]},"level":"LEVEL_HIGH"}],)"
            R"("text":"hello","ratio":0.25})");
}

TEST(GeneratedClassTest, DeletingThroughTheInterfaceDestroysTheWholeMessage) {
  std::unique_ptr<MervaneMessage> message = std::make_unique<Root>(SmallTree());
  // The pointer held here is not the start of the object, so this relies on a virtual destructor
  // in the interface. There is no expectation to check; a mistake would show as a crash or in a
  // memory checker.
  message.reset();
  // The temporary tree lives until the end of this statement, long enough for make_unique to copy
  // the branch out of it.
  std::unique_ptr<Message> as_message = std::make_unique<Branch>(SmallTree().branches(0));
  as_message.reset();
}

TEST(GeneratedClassTest, DefaultInstancesStayConstantAndEmpty) {
  EXPECT_EQ(Root::default_instance().ByteSizeLong(), 0u);
  // Reading an unset sub-message gives the shared default instance of its type, not null and not a
  // new object.
  EXPECT_EQ(&Root::default_instance().main(), &Branch::default_instance());
  EXPECT_EQ(Root::default_instance().GetArena(), nullptr);
}

}  // namespace
}  // namespace tesk::packedtest
