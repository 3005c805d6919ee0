#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tesk::utils {

/// MD5 (RFC 1321) of `size` bytes. The message length is counted in 64 bits,
/// so inputs of any size are hashed whole.
std::array<std::uint8_t, 16> Md5(const void* data, std::size_t size);

/// The digest as 32 lowercase hexadecimal digits, high digit first.
std::string Md5Hex(const void* data, std::size_t size);

}  // namespace tesk::utils
