/*
 * Stores a set of bits in 32-bit words, where size_ counts bits and words_ holds just enough words
 * for them. The size changes only together with the word count, so a position checked against
 * size_ always lies in an existing word. Bits of the last word past size_ may still be set, by the
 * constructor or after a shrinking Resize. Test hides them, while Any, Trim, the OR and the
 * header's equality work on whole words and see them; ShiftLeft clears them.
 */
#include "mapsdk/bundles/bitset/LayerBitset.h"

#include <bit>

namespace quellan::decoder {
namespace {

constexpr std::uint64_t kWordBits = 32;

// Dividing first avoids the wrap that size + 31 would have near the 64-bit maximum; 40 bits give 1
// + 1 = 2 words.
std::uint64_t WordCount(std::uint64_t size) { return size / kWordBits + (size % kWordBits != 0 ? 1 : 0); }

}  // namespace

LayerBitset::LayerBitset(std::uint64_t size, std::uint64_t value) : size_(size), words_(WordCount(size), 0) {
  if (!words_.empty()) {
    words_[0] = static_cast<std::uint32_t>(value);
  }
  if (words_.size() > 1) {
    words_[1] = static_cast<std::uint32_t>(value >> 32);
  }
}

bool LayerBitset::Test(std::uint64_t position) const {
  if (position >= size_) {
    return false;
  }
  return ((words_[position / kWordBits] >> (position % kWordBits)) & 1U) != 0;
}

void LayerBitset::Set(std::uint64_t position, bool value) {
  if (position >= size_) {
    return;
  }
  const std::uint32_t bit = 1U << (position % kWordBits);
  std::uint32_t& word = words_[position / kWordBits];
  word = value ? (word | bit) : (word & ~bit);
}

void LayerBitset::Resize(std::uint64_t size) {
  if (size == size_) {
    return;
  }
  words_.resize(WordCount(size), 0);
  size_ = size;
}

void LayerBitset::Reset() {
  for (auto& word : words_) {
    word = 0;
  }
}

bool LayerBitset::Any() const {
  for (auto word : words_) {
    if (word != 0) {
      return true;
    }
  }
  return false;
}

void LayerBitset::ShiftLeft(std::uint64_t shift) {
  // Also catches an empty set, even for shift 0, so words_.back() below has a word to refer to.
  if (shift >= size_) {
    Reset();
    return;
  }
  const std::size_t q = static_cast<std::size_t>(shift / kWordBits);
  const unsigned r = static_cast<unsigned>(shift % kWordBits);
  // Runs from the top word down because each word is built from lower ones, which must still hold
  // their old bits. For 96 bits {0x80000001, 0, 0} shifted by 33, q and r are 1: word 2 takes the
  // carry 0x80000001 >> 31 = 1, word 1 becomes 2, and word 0 is cleared afterwards.
  for (std::size_t j = words_.size(); j-- > q;) {
    std::uint32_t word = words_[j - q] << r;
    // With r = 0 the carry would shift a 32-bit value by 32, which is undefined; the second test
    // keeps j - q - 1 from going below 0.
    if (r > 0 && j >= q + 1) {
      word |= words_[j - q - 1] >> (kWordBits - r);
    }
    words_[j] = word;
  }
  for (std::size_t j = 0; j < q; ++j) {
    words_[j] = 0;
  }
  // A remainder of 0 means the last word is fully used, and the mask would then wipe it.
  const unsigned c = static_cast<unsigned>(size_ % kWordBits);
  if (c > 0) {
    words_.back() &= (1U << c) - 1U;
  }
}

void LayerBitset::Trim() {
  if (size_ == 0) {
    return;
  }
  for (std::size_t w = words_.size(); w-- > 0;) {
    if (words_[w] != 0) {
      const unsigned highest = static_cast<unsigned>(std::bit_width(words_[w])) - 1U;
      // Bit 5 of word 1 gives 32 + 5 + 1 = 38.
      Resize(kWordBits * w + highest + 1);
      return;
    }
  }
  Resize(1);
}

LayerBitset& LayerBitset::operator|=(const LayerBitset& other) {
  // Equal sizes imply equal word counts, so the loop can index both sets alike.
  if (other.size_ != size_) {
    return *this;
  }
  for (std::size_t i = 0; i < words_.size(); ++i) {
    words_[i] |= other.words_[i];
  }
  return *this;
}

}  // namespace quellan::decoder
