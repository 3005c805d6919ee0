// Nothing here names a road-network class: each of the road-network layer
// files must still be in the generated pool, with every message, before main.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using google::protobuf::DescriptorPool;

// Joined with a layer name and ".proto" this gives the exact string the pool is searched for, such
// as ".../layers/NodeLayer.proto", so the trailing slash has to stay.
constexpr char kLayers[] = "com/varnok/platform/schema/quellan/v1/layers/";

// Counts depth first: the type itself is 1 and each nested type adds its own subtree. Enums are
// added to *enums, which the caller must set to 0 beforehand. A type with two nested types, one of
// them holding a third, gives 4.
int CountMessages(const google::protobuf::Descriptor* type, int* enums) {
  *enums += type->enum_type_count();
  int count = 1;
  for (int i = 0; i < type->nested_type_count(); ++i) {
    count += CountMessages(type->nested_type(i), enums);
  }
  return count;
}

TEST(RoadNetworkRegistrationTest, EveryLayerFileIsFoundByPathWithAllItsMessages) {
  const struct {
    const char* file;
    int messages;
    int enums;
  } files[] = {
      {"SegmentLayer", 2, 0},
      {"SegmentGeometryLayer", 3, 0},
      {"SegmentAttributeLayer", 3, 0},
      {"NodeLayer", 4, 0},
      {"RoadLayer", 2, 0},
      {"RoadGeometryLayer", 2, 0},
      {"RoadAttributeLayer", 3, 0},
      {"RoadNameLayer", 7, 1},
      {"RoadPhonemeLayer", 4, 0},
      {"RoadNameIndexLayer", 3, 0},
      {"LaneLayer", 11, 4},
      {"LinkIdMappingLayer", 3, 0},
      {"PvqSegmentIdMappingLayer", 2, 0},
      {"RoadAddressRangeLayer", 5, 3},
      {"RoadSectionLayer", 3, 0},
      {"SegmentConnectionLayer", 4, 0},
      {"SegmentReferenceLayer", 4, 0},
      {"SegmentAdasAttributeLayer", 3, 0},
      {"NodeAdasAttributeLayer", 3, 0},
      {"SegmentGeometryAccuracyLayer", 3, 1},
      {"SegmentOvertakeAttributeLayer", 5, 0},
      {"SegmentSignAttributeLayer", 6, 3},
  };
  int total_messages = 0;
  int total_enums = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.file);
    const google::protobuf::FileDescriptor* found =
        DescriptorPool::generated_pool()->FindFileByName(std::string(kLayers) + file.file + ".proto");
    // Fatal, because the checks below dereference found, and message_type(0) needs the count of 1
    // asserted next.
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->message_type_count(), 1);
    EXPECT_EQ(found->message_type(0)->name(), file.file);
    // CountMessages looks inside messages, so an enum at file level would slip past the enum
    // counts; none is allowed here.
    EXPECT_EQ(found->enum_type_count(), 0);
    int enums = 0;
    const int messages = CountMessages(found->message_type(0), &enums);
    EXPECT_EQ(messages, file.messages);
    EXPECT_EQ(enums, file.enums);
    total_messages += messages;
    total_enums += enums;
  }
  EXPECT_EQ(std::size(files), 22u);
  // Sum of the rows above; a row that changes needs its total changed with it.
  EXPECT_EQ(total_messages, 85);
  EXPECT_EQ(total_enums, 12);
}

}  // namespace
