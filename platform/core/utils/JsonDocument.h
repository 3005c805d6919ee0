#pragma once

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace tesk::json {

/// RapidJSON's base allocator over operator new: memory that cannot be had
/// throws std::bad_alloc. RapidJSON's own allocator answers null, and the
/// parser and the document then write through that null.
class ThrowingAllocator {
 public:
  static const bool kNeedFree = true;

  void* Malloc(std::size_t size) {
    // As RapidJSON's own: no block for no bytes.
    return size != 0 ? ::operator new(size) : nullptr;
  }

  void* Realloc(void* original, std::size_t original_size, std::size_t new_size) {
    if (new_size == 0) {
      Free(original);
      return nullptr;
    }
    void* grown = ::operator new(new_size);
    if (original != nullptr) {
      std::memcpy(grown, original, original_size < new_size ? original_size : new_size);
      Free(original);
    }
    return grown;
  }

  static void Free(void* block) { ::operator delete(block); }
};

/// The document, value and reader types for every JSON text read: the same
/// as RapidJSON's defaults, on ThrowingAllocator.
using Allocator = rapidjson::MemoryPoolAllocator<ThrowingAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, ThrowingAllocator>;
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ThrowingAllocator>;

}  // namespace tesk::json
