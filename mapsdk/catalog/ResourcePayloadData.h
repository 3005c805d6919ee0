#pragma once

#include <cstdint>
#include <string>

namespace tesk::quellan::datastore {

/// The bytes of one loaded asset as they are handed on: its resource id and
/// a view of its content. The bytes are not owned; they belong to the
/// decoded layer or to a cached payload and stay valid only for the length
/// of the call that receives them. Keep them longer only by copying.
struct ResourcePayloadData {
  std::string resource_id;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
};

}  // namespace tesk::quellan::datastore
