#include "platform/core/utils/Crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#include <nmmintrin.h>
#endif

namespace tesk::utils {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

/// Slicing-by-8 tables: kTables[0] is the classic byte table, kTables[k]
/// advances a byte that lies k positions further back.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t crc = n;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    }
    tables[0][n] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      const std::uint32_t previous = tables[k - 1][n];
      tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFFu];
    }
  }
  return tables;
}

constexpr auto kTables = MakeTables();

std::uint64_t LoadLittleEndian64(const unsigned char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

/// Works on the inverted register, as both forms below do.
std::uint32_t UpdatePortable(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  while (size >= 8) {
    const std::uint64_t word = LoadLittleEndian64(bytes) ^ crc;
    crc = kTables[7][word & 0xFFu] ^ kTables[6][(word >> 8) & 0xFFu] ^ kTables[5][(word >> 16) & 0xFFu] ^
          kTables[4][(word >> 24) & 0xFFu] ^ kTables[3][(word >> 32) & 0xFFu] ^ kTables[2][(word >> 40) & 0xFFu] ^
          kTables[1][(word >> 48) & 0xFFu] ^ kTables[0][word >> 56];
    bytes += 8;
    size -= 8;
  }
  while (size-- > 0) {
    crc = (crc >> 8) ^ kTables[0][(crc ^ *bytes++) & 0xFFu];
  }
  return crc;
}

#if defined(__x86_64__)
// The crc32 instruction has a latency of several cycles but takes a new
// word every cycle: three streams over three adjacent stretches keep it
// busy, and their CRCs are joined by shifting one over the length of the
// next (a multiplication by x^(8 * length) modulo the polynomial, done by
// table) and adding the other.

/// Multiplies the 32x32 GF(2) matrix `matrix` by `vector`.
constexpr std::uint32_t MatrixTimes(const std::array<std::uint32_t, 32>& matrix, std::uint32_t vector) {
  std::uint32_t sum = 0;
  for (std::size_t n = 0; vector != 0; ++n, vector >>= 1) {
    if ((vector & 1u) != 0) {
      sum ^= matrix[n];
    }
  }
  return sum;
}

constexpr std::array<std::uint32_t, 32> MatrixSquare(const std::array<std::uint32_t, 32>& matrix) {
  std::array<std::uint32_t, 32> square{};
  for (std::size_t n = 0; n < 32; ++n) {
    square[n] = MatrixTimes(matrix, matrix[n]);
  }
  return square;
}

/// Tables that advance a CRC register over `length` zero bytes; `length`
/// is a power of two.
using ShiftTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr ShiftTables MakeShiftTables(std::size_t length) {
  // The operator for one zero bit, squared to two, four, then eight bits
  // (one byte), and on until it covers `length` bytes.
  std::array<std::uint32_t, 32> op{};
  op[0] = kPolynomial;
  for (std::size_t n = 1; n < 32; ++n) {
    op[n] = std::uint32_t{1} << (n - 1);
  }
  for (int i = 0; i < 3; ++i) {
    op = MatrixSquare(op);
  }
  for (std::size_t bytes = 1; bytes < length; bytes <<= 1) {
    op = MatrixSquare(op);
  }
  ShiftTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    for (std::size_t k = 0; k < 4; ++k) {
      tables[k][n] = MatrixTimes(op, n << (8 * k));
    }
  }
  return tables;
}

constexpr std::size_t kLongStretch = 8192;
constexpr std::size_t kShortStretch = 256;
constexpr ShiftTables kLongShift = MakeShiftTables(kLongStretch);
constexpr ShiftTables kShortShift = MakeShiftTables(kShortStretch);

std::uint32_t Shift(const ShiftTables& tables, std::uint32_t crc) {
  return tables[0][crc & 0xFFu] ^ tables[1][(crc >> 8) & 0xFFu] ^ tables[2][(crc >> 16) & 0xFFu] ^ tables[3][crc >> 24];
}

__attribute__((target("sse4.2"))) std::uint64_t Word(const unsigned char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

/// Three streams over three stretches of `stretch` bytes each, as long as
/// such triples remain.
__attribute__((target("sse4.2"))) std::uint32_t UpdateTriples(std::uint32_t crc, const unsigned char*& bytes,
                                                              std::size_t& size, std::size_t stretch,
                                                              const ShiftTables& shift) {
  while (size >= 3 * stretch) {
    std::uint64_t crc0 = crc;
    std::uint64_t crc1 = 0;
    std::uint64_t crc2 = 0;
    for (const unsigned char* end = bytes + stretch; bytes < end; bytes += 8) {
      crc0 = _mm_crc32_u64(crc0, Word(bytes));
      crc1 = _mm_crc32_u64(crc1, Word(bytes + stretch));
      crc2 = _mm_crc32_u64(crc2, Word(bytes + 2 * stretch));
    }
    crc = Shift(shift, static_cast<std::uint32_t>(crc0)) ^ static_cast<std::uint32_t>(crc1);
    crc = Shift(shift, crc) ^ static_cast<std::uint32_t>(crc2);
    bytes += 2 * stretch;
    size -= 3 * stretch;
  }
  return crc;
}

__attribute__((target("sse4.2"))) std::uint32_t UpdateHardware(std::uint32_t crc, const unsigned char* bytes,
                                                               std::size_t size) {
  crc = UpdateTriples(crc, bytes, size, kLongStretch, kLongShift);
  crc = UpdateTriples(crc, bytes, size, kShortStretch, kShortShift);
  std::uint64_t wide = crc;
  while (size >= 8) {
    wide = _mm_crc32_u64(wide, Word(bytes));
    bytes += 8;
    size -= 8;
  }
  auto narrow = static_cast<std::uint32_t>(wide);
  while (size-- > 0) {
    narrow = _mm_crc32_u8(narrow, *bytes++);
  }
  return narrow;
}

// Long inputs go faster by folding than through the crc32 instruction,
// which takes 8 bytes a cycle at best: carry-less multiplications move 256
// bytes at a time forward by 256 bytes, in four 512-bit registers of four
// 16-byte lanes each. A lane L of the message followed by D bytes leaves
// the same remainder as the 16 bytes (L.low x K1) ^ (L.high x K2) in the
// place of the lane D bytes later, where K1 and K2 are x^(8D+32) and
// x^(8D-32) modulo the polynomial, bit-reversed and shifted left by one as
// the reflected form of the multiplication needs. What remains at the end,
// the 256 folded bytes, goes through the crc32 instruction from a register
// of 0: the starting register was added into the first four bytes instead.

/// x^n modulo the polynomial, in the reflected form of the register.
constexpr std::uint32_t PowerModulo(std::size_t n) {
  std::uint32_t remainder = 0x80000000u;  // x^0, reflected
  for (std::size_t i = 0; i < n; ++i) {
    remainder = (remainder & 1u) != 0 ? (remainder >> 1) ^ kPolynomial : remainder >> 1;
  }
  return remainder;
}

constexpr std::size_t kFoldStride = 256;
constexpr std::uint64_t kFoldLow = std::uint64_t{PowerModulo(8 * kFoldStride + 32)} << 1;
constexpr std::uint64_t kFoldHigh = std::uint64_t{PowerModulo(8 * kFoldStride - 32)} << 1;
// From here on folding beats the instruction by more than its set-up.
constexpr std::size_t kFoldFrom = 2048;

__attribute__((target("avx512f,vpclmulqdq,sse4.2"))) std::uint32_t UpdateFolding(std::uint32_t crc,
                                                                                  const unsigned char* bytes,
                                                                                  std::size_t size) {
  const __m512i factors = _mm512_set_epi64(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow),
                                           static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow),
                                           static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow),
                                           static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
  __m512i lanes[4];
  for (int i = 0; i < 4; ++i) {
    lanes[i] = _mm512_loadu_si512(bytes + 64 * i);
  }
  lanes[0] = _mm512_xor_si512(lanes[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  bytes += kFoldStride;
  size -= kFoldStride;
  while (size >= kFoldStride) {
    for (int i = 0; i < 4; ++i) {
      const __m512i low = _mm512_clmulepi64_epi128(lanes[i], factors, 0x00);
      const __m512i high = _mm512_clmulepi64_epi128(lanes[i], factors, 0x11);
      // 0x96: the exclusive or of all three.
      lanes[i] = _mm512_ternarylogic_epi64(low, high, _mm512_loadu_si512(bytes + 64 * i), 0x96);
    }
    bytes += kFoldStride;
    size -= kFoldStride;
  }
  unsigned char folded[kFoldStride];
  for (int i = 0; i < 4; ++i) {
    _mm512_storeu_si512(folded + 64 * i, lanes[i]);
  }
  const std::uint32_t register_after = UpdateHardware(0, folded, kFoldStride);
  return UpdateHardware(register_after, bytes, size);
}

__attribute__((target("avx512f,vpclmulqdq,sse4.2"))) std::uint32_t UpdateWide(std::uint32_t crc,
                                                                               const unsigned char* bytes,
                                                                               std::size_t size) {
  return size >= kFoldFrom ? UpdateFolding(crc, bytes, size) : UpdateHardware(crc, bytes, size);
}

bool DetectHardware() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") != 0;
}

bool DetectFolding() {
  __builtin_cpu_init();
  return DetectHardware() && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("vpclmulqdq") != 0;
}
#else
std::uint32_t UpdateHardware(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  return UpdatePortable(crc, bytes, size);
}

bool DetectHardware() {
  return false;
}

bool DetectFolding() {
  return false;
}

std::uint32_t UpdateWide(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  return UpdatePortable(crc, bytes, size);
}
#endif

using Update = std::uint32_t (*)(std::uint32_t, const unsigned char*, std::size_t);

Update ChosenUpdate() {
  static const Update update = DetectFolding() ? &UpdateWide : DetectHardware() ? &UpdateHardware : &UpdatePortable;
  return update;
}

}  // namespace

std::uint32_t Crc32cExtend(std::uint32_t crc, const void* data, std::size_t size) {
  if (size == 0) {
    return crc;
  }
  return ~ChosenUpdate()(~crc, static_cast<const unsigned char*>(data), size);
}

std::uint32_t Crc32c(const void* data, std::size_t size) {
  return Crc32cExtend(0, data, size);
}

std::uint32_t Crc32cExtendPortable(std::uint32_t crc, const void* data, std::size_t size) {
  if (size == 0) {
    return crc;
  }
  return ~UpdatePortable(~crc, static_cast<const unsigned char*>(data), size);
}

bool Crc32cUsesHardware() {
  return ChosenUpdate() != &UpdatePortable;
}

}  // namespace tesk::utils
