#pragma once

#include <cstddef>
#include <cstdint>

#include <google/protobuf/io/coded_stream.h>

#include "mapsdk/bundles/bitset/LayerBitset.h"

namespace quellan::decoder {

/// Walks one layer set of a bundle: first its mask part, then its payloads
/// one by one, without building a message. Each failure logs its own line.
class LayerSetReader {
 public:
  /// Reads the bundle bytes from `offset` (which must lie inside) to the end.
  LayerSetReader(const std::uint8_t* bundle, std::size_t size, std::uint32_t offset);
  LayerSetReader(const LayerSetReader&) = delete;
  LayerSetReader& operator=(const LayerSetReader&) = delete;

  /// Reads the byte count and the mask fields. False when the layer set
  /// cannot be read; `mask` is then empty.
  bool ReadMask(LayerBitset& mask);
  /// Steps over the next payload and tells where it lies.
  bool NextPayload(const std::uint8_t*& data, std::uint32_t& size);

 private:
  bool ReadMaskFields(LayerBitset& mask);
  bool ReadMaskWord(std::uint32_t word, int field, LayerBitset& mask);
  std::size_t BytesLeft();

  const std::uint8_t* start_;
  std::size_t length_;
  google::protobuf::io::CodedInputStream input_;
  std::uint32_t tag_ = 0;
};

}  // namespace quellan::decoder
