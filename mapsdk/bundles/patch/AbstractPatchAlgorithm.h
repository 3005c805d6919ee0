#pragma once

#include <cstdint>
#include <string>

namespace quellan::decoder {

/// Turns one version of a layer payload into the next.
class AbstractPatchAlgorithm {
 public:
  virtual ~AbstractPatchAlgorithm() = default;
  /// The target payload; empty on failure.
  virtual std::string ApplyVersionPatch(const std::string& patch, const std::uint8_t* source,
                                        std::uint64_t source_length) const = 0;
};

}  // namespace quellan::decoder
