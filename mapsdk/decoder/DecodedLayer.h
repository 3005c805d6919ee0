#pragma once

#include <google/protobuf/arena.h>

#include <memory>

namespace quellan::decoder {

/// A decoded layer message and the arena it lives on (empty for a message
/// that owns itself). The layer pointer shares the arena's ownership.
template <class T>
struct DecodedLayer {
  std::shared_ptr<const T> layer;
  std::shared_ptr<google::protobuf::Arena> arena;
};

}  // namespace quellan::decoder
