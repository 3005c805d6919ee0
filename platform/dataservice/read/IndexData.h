#pragma once

#include <cstdint>
#include <string>

#include "platform/core/geo/TileKey.h"

namespace tesk::dataservice::read {

/// One entry of a quad-tree index: a tile, the handle of its blob and its
/// metadata. An empty string or -1 means the value is not known.
struct IndexData {
  geo::TileKey tile_key;
  std::string data_handle;
  std::string additional_metadata;
  std::string crc;
  std::string checksum;
  std::int64_t version = -1;
  std::int64_t data_size = -1;
  std::int64_t compressed_data_size = -1;
};

}  // namespace tesk::dataservice::read
