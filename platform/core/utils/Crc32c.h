#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk::utils {

/// The plain CRC-32C (Castagnoli: reflected polynomial 0x82F63B78, initial
/// value and final XOR all ones) of `size` bytes; no masking. The CPU's
/// crc32 instruction is used where it has one, a table otherwise; long
/// inputs are folded by carry-less multiplication where the CPU has its
/// 512-bit form. Crc32c of "123456789" is 0xE3069283.
std::uint32_t Crc32c(const void* data, std::size_t size);

/// The CRC-32C of the bytes whose CRC-32C is `crc`, followed by `size` more
/// bytes: Crc32cExtend(Crc32c(a), b) == Crc32c(a + b), and
/// Crc32cExtend(0, b) == Crc32c(b).
std::uint32_t Crc32cExtend(std::uint32_t crc, const void* data, std::size_t size);

/// The table-driven form, whatever the CPU offers; Crc32cExtend's contract.
std::uint32_t Crc32cExtendPortable(std::uint32_t crc, const void* data, std::size_t size);

/// Whether Crc32c runs on the CPU's instruction.
bool Crc32cUsesHardware();

}  // namespace tesk::utils
