// Decodes arbitrary bytes as a test-schema Root (a recursive type, a proto2
// message with a group and closed enums among its fields) through its
// generated ParseColumnar and through the reflection decoder. The reflection
// decoder is the stricter one: whatever it accepts, the generated decoder must
// accept too and decode to the same message.
#include <cstddef>
#include <cstdint>

#include "fuzz/DifferentialDecode.h"
#include "tesk/packedtest/Tree.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::fuzz::QuietOnce();
  if (size > static_cast<size_t>(INT32_MAX)) {
    return 0;
  }
  tesk::fuzz::DecodeBothOrAbort<tesk::packedtest::Root>(reinterpret_cast<const char*>(data), static_cast<int>(size));
  return 0;
}
