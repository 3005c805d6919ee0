// Decodes arbitrary bytes as the deepest common value types, a TollSystem and
// a MultiPolygon, through their generated ParseColumnar and through the
// reflection decoder, which must agree.
#include <cstddef>
#include <cstdint>

#include "com/varnok/platform/schema/quellan/v1/layers/common/MultiPolygon.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/common/TollSystem.pb.h"
#include "fuzz/DifferentialDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tesk::fuzz::QuietOnce();
  if (size > static_cast<size_t>(INT32_MAX)) {
    return 0;
  }
  namespace common = com::varnok::platform::schema::quellan::v1::layers::common;
  const auto* bytes = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  tesk::fuzz::DecodeBothOrAbort<common::TollSystem>(bytes, length);
  tesk::fuzz::DecodeBothOrAbort<common::MultiPolygon>(bytes, length);
  return 0;
}
