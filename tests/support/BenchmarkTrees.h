#pragma once

#include <cstdint>
#include <random>

#include "com/varnok/platform/schema/quellan/v1/layers/common/MultiLineString.pb.h"
#include "tesk/packedtest/Tree.pb.h"

namespace tesk::test {

/// The schema benchmark's layer-like tree of the test schema: 5,000 features
/// with coordinates, names from a small set and a few attributes, the same on
/// every call. Tests that must hold for the benchmark's payload use it too.
inline packedtest::Root MakeBenchmarkFeatureTree() {
  std::mt19937 random(7);
  static const char* const kNames[] = {"Main Street", "Station Road", "High Street", "Mill Lane", "Church Road"};
  packedtest::Root tree;
  tree.set_id(1234);
  for (int b = 0; b < 5000; ++b) {
    packedtest::Branch* branch = tree.add_branches();
    branch->set_level(static_cast<packedtest::Level>(random() % 3));
    branch->set_weight(static_cast<int64_t>(random() % 100));
    int32_t x = static_cast<int32_t>(random() % 100000), y = static_cast<int32_t>(random() % 100000);
    for (int l = 0; l < 4; ++l) {
      packedtest::Leaf* leaf = branch->add_leaves();
      x += static_cast<int32_t>(random() % 200) - 100;
      y += static_cast<int32_t>(random() % 200) - 100;
      leaf->set_x(x);
      leaf->set_y(y);
      leaf->set_label(kNames[random() % 5]);
      leaf->add_tags(static_cast<uint32_t>(random() % 8));
    }
    auto* segment = branch->add_segments();
    for (int p = 0; p < 8; ++p) {
      segment->add_coords(x + static_cast<int64_t>(random() % 50));
      segment->add_coords(y + static_cast<int64_t>(random() % 50));
    }
    segment->set_closed(random() % 2 == 0);
  }
  return tree;
}

/// The schema benchmark's geometry tree of the common types: 10^5 polylines
/// of 8 points each, the same on every call.
inline com::varnok::platform::schema::quellan::v1::layers::common::MultiLineString MakeBenchmarkGeometryTree() {
  std::mt19937 random(11);
  com::varnok::platform::schema::quellan::v1::layers::common::MultiLineString tree;
  for (int l = 0; l < 100000; ++l) {
    auto* line = tree.add_items();
    uint32_t x = static_cast<uint32_t>(random() % 100000) + 1000, y = static_cast<uint32_t>(random() % 100000) + 1000;
    for (int p = 0; p < 8; ++p) {
      x += static_cast<uint32_t>(random() % 200) - 100;
      y += static_cast<uint32_t>(random() % 200) - 100;
      line->add_xy_coords(x);
      line->add_xy_coords(y);
    }
  }
  return tree;
}

}  // namespace tesk::test
