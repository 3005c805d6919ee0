// The area and cartography layer files are in the generated pool before main,
// though nothing in this program names one of their classes, and every
// message of them has its packed-column decoder.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapsdk/packed/MervaneMessage.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;

TEST(AreaRegistrationTest, LayerFilesAreFoundByPathWithTheirMessages) {
  const struct {
    const char* file;
    int messages;  // nested ones included
  } files[] = {
      {"FeatureBaseLayer", 2},
      {"FileLayer", 2},
      {"HeightGridLayer", 1},
      {"TransitLineLayer", 2},
      {"TransitGeometryLayer", 3},
      {"AdministrativeUnitLayer", 2},
      {"AdministrativeUnitIndexLayer", 2},
      {"AdministrativeBorderDataLayer", 3},
      {"AdministrativeRoadContextLayer", 2},
      {"AddressLocationLayer", 2},
      {"ExtendedPostalCodeLayer", 2},
      {"ExtendedPostalCodePatternLayer", 2},
      {"AdministrativeBorderAttributeLayer", 3},
      {"AdministrativeLabelAttributeLayer", 3},
      {"AnnotationAttributeLayer", 3},
      {"BuildingAttributeLayer", 3},
      {"BuildingLabelAttributeLayer", 3},
      {"CartographyAttributeLayer", 3},
      {"CartographyLabelAttributeLayer", 3},
      {"LandLabelAttributeLayer", 3},
      {"RailroadAttributeLayer", 3},
      {"WaterAttributeLayer", 3},
      {"WaterLabelAttributeLayer", 3},
  };
  int total = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.file);
    const google::protobuf::FileDescriptor* found = DescriptorPool::generated_pool()->FindFileByName(
        std::string("com/varnok/platform/schema/quellan/v1/layers/") + file.file + ".proto");
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->message_type_count(), 1);
    EXPECT_EQ(found->message_type(0)->name(), file.file);
    std::vector<const Descriptor*> pending = {found->message_type(0)};
    int messages = 0;
    while (!pending.empty()) {
      const Descriptor* type = pending.back();
      pending.pop_back();
      for (int i = 0; i < type->nested_type_count(); ++i) pending.push_back(type->nested_type(i));
      const google::protobuf::Message* prototype =
          google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
      ASSERT_NE(prototype, nullptr) << type->full_name();
      EXPECT_NE(dynamic_cast<const mervane::MervaneMessage*>(prototype), nullptr) << type->full_name();
      ++messages;
    }
    EXPECT_EQ(messages, file.messages);
    total += messages;
  }
  EXPECT_EQ(total, 58);
}

}  // namespace
