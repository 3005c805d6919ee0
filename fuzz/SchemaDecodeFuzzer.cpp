// Decodes arbitrary bytes as a test-schema Root (a recursive type, a proto2
// message with a group and closed enums among its fields) through its
// generated ParseColumnar and through the reflection decoder. The reflection
// decoder is the stricter one: whatever it accepts, the generated decoder must
// accept too and decode to the same message.
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "mapsdk/packed/ParseColumnarByReflection.h"
#include "tesk/packedtest/Tree.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // The runtime's diagnostics and protobuf's notes on bad UTF-8 need not be
    // printed for thousands of inputs.
    std::cerr.setstate(std::ios::badbit);
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)quiet;
  if (size > static_cast<size_t>(INT32_MAX)) {
    return 0;
  }
  const auto* bytes = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);

  tesk::packedtest::Root generated;
  const bool generated_ok = generated.ParseColumnar(bytes, length);

  static google::protobuf::DynamicMessageFactory factory;
  std::unique_ptr<google::protobuf::Message> reflected(
      factory.GetPrototype(tesk::packedtest::Root::descriptor())->New());
  const bool reflection_ok = mervane::ParseColumnarByReflection(reflected.get(), bytes, length, &factory);

  if (reflection_ok && (!generated_ok || generated.SerializeAsString() != reflected->SerializeAsString())) {
    std::abort();
  }
  return 0;
}
