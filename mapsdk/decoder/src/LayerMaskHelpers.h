#pragma once

#include <algorithm>
#include <cstdint>

#include "mapsdk/bundles/bitset/LayerBitset.h"

namespace quellan::decoder {

/// Grows `mask` to at least `count` bits.
inline void EnsureBitCount(LayerBitset& mask, std::uint64_t count) {
  if (mask.Size() < count) {
    mask.Resize(count);
  }
}

/// Grows `mask` to hold bit `index`, then sets it.
inline void SetLayerBit(LayerBitset& mask, std::uint64_t index) {
  EnsureBitCount(mask, index + 1);
  mask.Set(index, true);
}

inline bool HasLayerBit(const LayerBitset& mask, std::uint64_t index) { return mask.Test(index); }

/// ORs `source` into `target` after growing both to the larger size.
inline void MergeLayerMask(LayerBitset& target, LayerBitset source) {
  const std::uint64_t count = std::max(target.Size(), source.Size());
  EnsureBitCount(target, count);
  EnsureBitCount(source, count);
  target |= source;
}

}  // namespace quellan::decoder
