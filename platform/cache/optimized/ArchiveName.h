#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesk::cache {

/// The 44-bit hash that names a key's archive: h = 5381, then for every
/// byte, taken as a signed 8-bit number, h = h * 33 + byte modulo 2^64;
/// the low 44 bits of the result.
std::uint64_t ArchiveKeyHash(std::string_view key);

/// The low byte of `number` as two lower-case hexadecimal digits.
std::string ToHexByte(std::uint64_t number);

/// The sub-folder (ToHexByte of the hash) and the file name (unpadded
/// Base64 of the decimal digits of the hash shifted right by 8) of a key's
/// archive. The name holds only letters and digits. An empty key leaves
/// both outputs unchanged.
void GetArchiveName(std::string_view key, std::string& folder, std::string& name);

}  // namespace tesk::cache
