// Nothing here names a routing or regulation layer class: their files must be
// in the generated pool, with a packed default instance for every message, by
// the time main runs.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapsdk/packed/MervaneMessage.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;

// Finds each layer by its dotted message name, steps from there to its file, and visits the nested
// types with an explicit stack. The checks hold per type, so the order of visits does not matter.
TEST(RoutingRegistrationTest, EveryFileAndMessageIsThereBeforeMain) {
  const struct {
    const char* message;
    int messages;  // the layer message and every nested one
  } files[] = {
      {"AdministrativeRoutingContextLayer", 7}, {"CommercialVehicleRegulationLayer", 6},
      {"EnvironmentalZoneLayer", 2},            {"TurnCostLayer", 5},
      {"LongTruckTurnCostLayer", 5},            {"ManeuverLayer", 3},
      {"InconvenientManeuverLayer", 3},         {"TruckManeuverLayer", 3},
      {"RoadTruckAttributeLayer", 3},           {"SegmentTruckAttributeLayer", 3},
      {"SegmentTollStructureLayer", 5},         {"TollCostLayer", 1},
      {"SegmentTrafficPatternLayer", 4},        {"TrafficPatternLookupLayer", 6},
      {"TrafficLocationIndexLayer", 3},         {"TrafficMessageLocationLayer", 5},
      {"TrafficSignLayer", 3},                  {"TrafficSignalLayer", 3},
      {"VariableSpeedSignLayer", 3},            {"JunctionViewLayer", 4},
      {"SpecialExplicationLayer", 3},           {"WarningSegmentAttributeLayer", 6},
      {"SafetyCameraAttributeLayer", 3},
  };
  int total = 0;
  for (const auto& entry : files) {
    SCOPED_TRACE(entry.message);
    const Descriptor* layer = DescriptorPool::generated_pool()->FindMessageTypeByName(
        std::string("com.varnok.platform.schema.quellan.v1.layers.") + entry.message);
    ASSERT_NE(layer, nullptr);
    const auto* file = layer->file();
    ASSERT_EQ(file->message_type_count(), 1);
    // A pool holds one descriptor per type, so equal pointers prove that the name belongs to the
    // file's single top-level message.
    EXPECT_EQ(file->message_type(0), layer);
    std::vector<const Descriptor*> pending = {file->message_type(0)};
    int messages = 0;
    while (!pending.empty()) {
      const Descriptor* type = pending.back();
      pending.pop_back();
      // Pushed before the type's own checks. TollCostLayer has nothing to push, so its loop ends
      // after one pass with a count of 1.
      for (int i = 0; i < type->nested_type_count(); ++i) pending.push_back(type->nested_type(i));
      // The prototype is the default instance and stays owned by the factory, so it must not be
      // deleted or changed.
      const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
      ASSERT_NE(prototype, nullptr) << type->full_name();
      // A class on the plain protobuf base would still yield a prototype, but this cast would give
      // null. EXPECT lets the walk go on to the remaining types.
      EXPECT_NE(dynamic_cast<const mervane::MervaneMessage*>(prototype), nullptr) << type->full_name();
      ++messages;
    }
    EXPECT_EQ(messages, entry.messages);
    total += messages;
  }
  // Sum of the 23 rows; it moves with them.
  EXPECT_EQ(total, 89);
}

}  // namespace
