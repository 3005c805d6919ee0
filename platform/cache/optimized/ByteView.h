#pragma once

#include <cstdint>
#include <string_view>

namespace tesk::cache {

/// Bytes that someone else owns: a pointer and a count. The empty view has
/// a null pointer and count 0; a view of nothing at a real place (an empty
/// value) has a pointer and count 0.
struct ByteView {
  const char* data = nullptr;
  std::uint64_t size = 0;

  bool IsEmpty() const { return data == nullptr && size == 0; }
  std::string_view Text() const { return data == nullptr ? std::string_view() : std::string_view(data, size); }
};

}  // namespace tesk::cache
