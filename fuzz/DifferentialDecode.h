#pragma once

// What the schema fuzz targets share: silence for the runtime's diagnostics,
// and the check that the generated decoder agrees with the stricter
// reflection decoder.
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "mapsdk/packed/ParseColumnarByReflection.h"

namespace tesk::fuzz {

/// The runtime's diagnostics and protobuf's notes on bad UTF-8 need not be
/// printed for thousands of inputs.
inline void QuietOnce() {
  static const bool quiet = [] {
    std::cerr.setstate(std::ios::badbit);
    google::protobuf::SetLogHandler(nullptr);
    return true;
  }();
  (void)quiet;
}

/// Decodes the bytes as an `M` through its generated ParseColumnar and through
/// the reflection decoder. Whatever the reflection decoder accepts, the
/// generated decoder must accept too and decode to the same message.
template <typename M>
void DecodeBothOrAbort(const char* bytes, int length) {
  static google::protobuf::DynamicMessageFactory factory;
  M generated;
  const bool generated_ok = generated.ParseColumnar(bytes, length);
  std::unique_ptr<google::protobuf::Message> reflected(factory.GetPrototype(M::descriptor())->New());
  const bool reflection_ok = mervane::ParseColumnarByReflection(reflected.get(), bytes, length, &factory);
  if (reflection_ok && (!generated_ok || generated.SerializeAsString() != reflected->SerializeAsString())) {
    std::abort();
  }
}

using LayerDecode = void (*)(const char*, int);

/// One fuzz input for a family of layers: its first byte picks the layer
/// type, the rest is the payload.
template <std::size_t N>
int DecodePickedLayer(const LayerDecode (&decoders)[N], const uint8_t* data, std::size_t size) {
  QuietOnce();
  if (size == 0 || size - 1 > static_cast<std::size_t>(INT32_MAX)) {
    return 0;
  }
  decoders[data[0] % N](reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  return 0;
}

}  // namespace tesk::fuzz
