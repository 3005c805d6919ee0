#pragma once

#include <cstdint>
#include <vector>

namespace quellan::decoder {

/// A growable set of layer bitset indexes: bit i lives in 32-bit word i / 32
/// at position i mod 32, least significant bit first. A plain value type.
class LayerBitset {
 public:
  /// A reference to one bit, as operator[] hands it out. A reference to a
  /// position at or past the size reads false and writes nothing.
  class Reference {
   public:
    Reference& operator=(bool value) {
      owner_->Set(position_, value);
      return *this;
    }
    Reference& operator=(const Reference& other) { return *this = static_cast<bool>(other); }
    Reference(const Reference&) = default;
    operator bool() const { return owner_->Test(position_); }

   private:
    friend class LayerBitset;
    Reference(LayerBitset* owner, std::uint64_t position) : owner_(owner), position_(position) {}
    LayerBitset* owner_;
    std::uint64_t position_;
  };

  LayerBitset() = default;
  /// ceil(size / 32) words; the low half of `value` goes to word 0 and the
  /// high half to word 1, as far as those words exist.
  explicit LayerBitset(std::uint64_t size, std::uint64_t value = 0);

  std::uint64_t Size() const { return size_; }
  const std::vector<std::uint32_t>& Words() const { return words_; }

  /// False at or past the size.
  bool Test(std::uint64_t position) const;
  /// Sets or clears one bit. Never grows the set: a position at or past the
  /// size (which may come from downloaded data) changes nothing.
  void Set(std::uint64_t position, bool value);
  Reference operator[](std::uint64_t position) { return Reference(this, position); }
  bool operator[](std::uint64_t position) const { return Test(position); }

  /// Word count becomes ceil(n / 32): dropped words go, new words are zero,
  /// kept words keep their bits.
  void Resize(std::uint64_t size);
  void Reset();
  bool Any() const;
  bool None() const { return !Any(); }
  /// Moves bit i to i + n; bits past the size are dropped.
  void ShiftLeft(std::uint64_t shift);
  /// Size just past the highest set bit; 1 when no bit is set; a size of 0
  /// stays 0.
  void Trim();

  /// ORs word by word when both sizes are equal; otherwise changes nothing.
  LayerBitset& operator|=(const LayerBitset& other);

  friend bool operator==(const LayerBitset& a, const LayerBitset& b) {
    return a.size_ == b.size_ && a.words_ == b.words_;
  }

 private:
  std::uint64_t size_ = 0;
  std::vector<std::uint32_t> words_;
};

}  // namespace quellan::decoder
