// Hostile layer payloads of up to about a kilobyte: refused having built no
// more than a few megabytes, whichever decoder reads them.
#include <google/protobuf/arena.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/layers/common/MultiPolygon.pb.h"
#include "mapsdk/decoder/src/LayerMessageHeaders.h"
#include "mapsdk/packed/DecodeBudget.h"
#include "mapsdk/packed/MervaneMessage.h"
#include "mapsdk/packed/ParseColumnarByReflection.h"

namespace quellan::decoder {
namespace {
namespace hostile_layer_budget {

using google::protobuf::Message;

// Each count mapping is read past the end of its empty column: refused
// before the decoder makes a child, whatever follows.
constexpr int64_t kMostBytesLeft = int64_t{1} << 20;
// Compared whole, newline included, so a second line of output fails the test too.
constexpr const char* kMappingPastColumnLine = "ERROR: Bad mapping, the counts run past the end of their column.\n";

// What one decode leaves behind: its result, what it printed to stderr, and the bytes still held
// when it ended.
struct Left {
  bool ok = true;
  std::string lines;
  int64_t bytes = 0;
};

// Decodes into a generated message on an arena made for this call, with a fresh budget, so nothing
// carries over from one case to the next. The cast is to a reference, so a prototype that is not a
// MervaneMessage throws std::bad_cast.
Left DecodeGenerated(const Message& prototype, const std::string& payload) {
  google::protobuf::Arena arena;
  Message* message = prototype.New(&arena);
  mervane::DecodeBudget budget;
  ::testing::internal::CaptureStderr();
  Left left;
  left.ok = mervane::ParseColumnarWithin(dynamic_cast<mervane::MervaneMessage&>(*message), payload.data(),
                                         static_cast<int>(payload.size()), budget);
  left.lines = ::testing::internal::GetCapturedStderr();
  // Read before the arena goes out of scope. It gives nothing back until then, so children built
  // before the refusal are still counted.
  left.bytes = static_cast<int64_t>(arena.SpaceAllocated());
  return left;
}

Left DecodeReflected(const Message& prototype, const std::string& payload) {
  // Declared before the message so that it is destroyed after it: dynamic messages need their
  // factory alive.
  google::protobuf::DynamicMessageFactory factory;
  // Only the prototype's descriptor is used, so the same type is decoded here as a dynamic
  // message, without its generated class.
  std::unique_ptr<Message> message(factory.GetPrototype(prototype.GetDescriptor())->New());
  mervane::DecodeBudget budget;
  ::testing::internal::CaptureStderr();
  Left left;
  left.ok = mervane::ParseColumnarByReflection(message.get(), payload.data(), static_cast<int>(payload.size()),
                                               &factory, &budget);
  left.lines = ::testing::internal::GetCapturedStderr();
  left.bytes = static_cast<int64_t>(message->SpaceUsedLong());
  return left;
}

std::string PaddedWithZeros(std::string payload, std::size_t size) {
  // The max keeps a payload longer than size from being cut. A 5-byte reproducer padded to 172
  // gains 167 zeros.
  payload.resize(std::max(size, payload.size()), '\0');
  return payload;
}

TEST(HostileLayerBudgetTest, PaddedPayloadsAreRefusedHavingBuiltLittle) {
  // Each count mapping once asked for a million or more children; padded
  // with zero bytes, its budget grew until it held them all.
  struct Case {
    const Message* prototype;
    std::string reproducer;
    std::size_t size;
  };
  // The lengths are spelled out because the bytes contain zeros, at which a plain C string would
  // end.
  const Case cases[] = {
      {&layers::RoadNameIndexLayer::default_instance(), std::string("\x22\x00\xd6\xe7\x53", 5), 172},
      {&layers::VariableSpeedSignLayer::default_instance(), std::string("\x02\x00\xd8\xf4\x4b", 5), 308},
      {&layers::PlaceFuelingStationAttributeLayer::default_instance(), std::string("\x06\x00\xff\xff\xff\x00", 6),
       644},
      {&layers::TransitLineLayer::default_instance(), std::string("\x0a\x00\x88\xf6\x76", 5), 956},
      {&layers::common::MultiPolygon::default_instance(), std::string("\x36\x00\xa5\x80\x40", 5), 1029},
      {&layers::WarningSegmentAttributeLayer::default_instance(), std::string("\x06\x00\xff\xff\xff\x00", 6), 1030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prototype->GetTypeName());
    const std::string payload = PaddedWithZeros(c.reproducer, c.size);
    const Left generated = DecodeGenerated(*c.prototype, payload);
    EXPECT_FALSE(generated.ok);
    EXPECT_EQ(generated.lines, kMappingPastColumnLine);
    // Checked apart from the refusal, since a decoder could refuse and still have built a large
    // tree first. The bound is 1048576 bytes, for payloads of at most 1030.
    EXPECT_LT(generated.bytes, kMostBytesLeft);
    const Left reflected = DecodeReflected(*c.prototype, payload);
    EXPECT_FALSE(reflected.ok);
    EXPECT_EQ(reflected.lines, kMappingPastColumnLine);
    EXPECT_LT(reflected.bytes, kMostBytesLeft);
  }
}

}  // namespace hostile_layer_budget
}  // namespace
}  // namespace quellan::decoder
