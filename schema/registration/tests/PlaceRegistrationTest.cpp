// Nothing here names a place schema class: the place, category and landmark
// files must be in the generated pool before main all the same, each message
// with its packed-column decoder.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapsdk/packed/MervaneMessage.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;

TEST(PlaceRegistrationTest, PlaceFilesAreRegisteredWithTheirMessages) {
  const struct {
    const char* path;
    int messages;  // nested ones included
  } files[] = {
      {"PlaceLayer", 2},
      {"PlaceInfoLayer", 3},
      {"PlaceNameIndexLayer", 2},
      {"PlaceAttributeLayer", 2},
      {"PlaceEvChargingStationAttributeLayer", 2},
      {"PlaceEvChargingStationPortAttributeLayer", 2},
      {"PlaceFuelingStationAttributeLayer", 2},
      {"PlaceTruckServiceAttributeLayer", 2},
      {"CategoryLayer", 3},
      {"CategoryIndexLayer", 2},
      {"CategoryNameIndexLayer", 3},
      {"LandmarkLayer", 2},
      {"LandmarkReferenceLayer", 3},
      {"place/OtherAttribute", 1},
      {"place/TransitStopAttribute", 1},
      {"place/MountainAttribute", 1},
      {"place/ElectricChargeAttribute", 1},
      {"place/ChargingPortAttribute", 1},
      {"place/AmenitiesAttribute", 1},
      {"place/AccessAttribute", 1},
      {"place/FuelTypeAttribute", 1},
      {"place/VehicleServicesAttribute", 1},
      {"place/TruckAttribute", 1},
  };
  int total = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    const auto* found = DescriptorPool::generated_pool()->FindFileByName(
        std::string("com/varnok/platform/schema/quellan/v1/layers/") + file.path + ".proto");
    ASSERT_NE(found, nullptr);
    std::vector<const Descriptor*> pending;
    for (int i = 0; i < found->message_type_count(); ++i) pending.push_back(found->message_type(i));
    int messages = 0;
    while (!pending.empty()) {
      const Descriptor* type = pending.back();
      pending.pop_back();
      for (int i = 0; i < type->nested_type_count(); ++i) pending.push_back(type->nested_type(i));
      const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
      ASSERT_NE(prototype, nullptr) << type->full_name();
      EXPECT_NE(dynamic_cast<const mervane::MervaneMessage*>(prototype), nullptr) << type->full_name();
      ++messages;
    }
    EXPECT_EQ(messages, file.messages);
    total += messages;
  }
  EXPECT_EQ(total, 40);
}

}  // namespace
