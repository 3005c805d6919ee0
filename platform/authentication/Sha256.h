#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tesk::authentication {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// The SHA-256 digest of `bytes` (inputs must be shorter than 4 GiB).
Sha256Digest Sha256(const std::vector<std::uint8_t>& bytes);

}  // namespace tesk::authentication
