#pragma once

#include <cstdint>
#include <string>

#include "mapsdk/bundles/patch/AbstractPatchAlgorithm.h"

namespace quellan::decoder {

/// Applies version patches whose first byte names the diff: 1 byte diff
/// stream, 2 byte diff sequence, 3 bit diff stream, 4 bit diff sequence.
/// Stateless; one instance serves concurrent calls.
class F8PatchAlgorithm : public AbstractPatchAlgorithm {
 public:
  /// Empty when the patch fails, so a target of 0 bytes reads as a failure.
  /// Patches and sources of 2^32 bytes or more are refused.
  std::string ApplyVersionPatch(const std::string& patch, const std::uint8_t* source,
                                std::uint64_t source_length) const override;
};

}  // namespace quellan::decoder
