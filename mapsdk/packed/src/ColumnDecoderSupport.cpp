#include "mapsdk/packed/ColumnDecoderSupport.h"

#include <google/protobuf/unknown_field_set.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "mapsdk/packed/DecodeOutOfMemory.h"
#include "mapsdk/packed/Diagnostics.h"
#include "platform/core/thread/OutOfMemory.h"

namespace mervane::internal {

namespace {
// What a thread keeps of the blocks of DeferredColumn between columns: a few
// blocks, none larger than a big layer's column, a bounded sum.
constexpr std::size_t kKeptBlocks = 32;
constexpr std::size_t kLargestKeptBlock = std::size_t{8} << 20;
constexpr std::size_t kKeptBytes = std::size_t{32} << 20;
// Block sizes are rounded up to this, so that columns of similar sizes share.
constexpr std::size_t kBlockGranule = 4096;
// Blocks from this size on are mapped pages of their own rather than memory
// of the allocator's heap: kept for long, they would otherwise sit among the
// heap's short-lived blocks (a decode's arena), and where they sit decides
// whether the allocator hands those back to the system after each decode and
// faults them in again for the next. Under AddressSanitizer every block comes
// from the allocator, which then catches a read or write past its end.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallestMappedBlock = SIZE_MAX;
#else
constexpr std::size_t kSmallestMappedBlock = std::size_t{64} << 10;
#endif

void* NewBlock(std::size_t size) {
  if (size < kSmallestMappedBlock) {
    return ::operator new(size);
  }
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return block;
}

void DeleteBlock(void* block, std::size_t size) {
  if (size < kSmallestMappedBlock) {
    ::operator delete(block);
  } else {
    munmap(block, size);
  }
}

struct KeptBlock {
  void* block;
  std::size_t capacity;
};

class ColumnMemoryPool {
 public:
  ColumnMemoryPool() { blocks_.reserve(kKeptBlocks); }
  ColumnMemoryPool(const ColumnMemoryPool&) = delete;
  ColumnMemoryPool& operator=(const ColumnMemoryPool&) = delete;
  ~ColumnMemoryPool() {
    for (const KeptBlock& kept : blocks_) {
      DeleteBlock(kept.block, kept.capacity);
    }
  }

  void* Acquire(std::size_t bytes, std::size_t* capacity) {
    // The smallest kept block that fits.
    std::size_t best = blocks_.size();
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (blocks_[i].capacity >= bytes && (best == blocks_.size() || blocks_[i].capacity < blocks_[best].capacity)) {
        best = i;
      }
    }
    if (best != blocks_.size()) {
      const KeptBlock kept = blocks_[best];
      blocks_[best] = blocks_.back();
      blocks_.pop_back();
      kept_bytes_ -= kept.capacity;
      *capacity = kept.capacity;
      return kept.block;
    }
    const std::size_t size = (std::max<std::size_t>(bytes, 1) + kBlockGranule - 1) / kBlockGranule * kBlockGranule;
    void* block = NewBlock(size);
    *capacity = size;
    return block;
  }

  void Release(void* block, std::size_t capacity) {
    if (capacity <= kLargestKeptBlock && blocks_.size() < kKeptBlocks && kept_bytes_ + capacity <= kKeptBytes) {
      blocks_.push_back({block, capacity});
      kept_bytes_ += capacity;
      return;
    }
    DeleteBlock(block, capacity);
  }

 private:
  std::vector<KeptBlock> blocks_;
  std::size_t kept_bytes_ = 0;
};

ColumnMemoryPool& ThreadPool() {
  thread_local ColumnMemoryPool pool;
  return pool;
}
}  // namespace

void* AcquireColumnMemory(std::size_t bytes, std::size_t* capacity) { return ThreadPool().Acquire(bytes, capacity); }

void ReleaseColumnMemory(void* block, std::size_t capacity) {
  if (block != nullptr) {
    ThreadPool().Release(block, capacity);
  }
}

bool AllZeroBytes(const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  // Eight words at a time, so that a column that is not all zero ends the
  // scan in its first few bytes and one that is costs little per value.
  constexpr std::size_t kBlock = 8 * sizeof(uint64_t);
  for (; size >= kBlock; size -= kBlock, at += kBlock) {
    uint64_t words[8];
    std::memcpy(words, at, kBlock);
    if ((words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7]) != 0) {
      return false;
    }
  }
  unsigned char any = 0;
  for (std::size_t i = 0; i < size; ++i) {
    any |= at[i];
  }
  return any == 0;
}

bool ParseColumnarLevel(google::protobuf::Message& message, const char* data, int size, LevelDecoder decode) {
  try {
    AggregatedMessageReader reader(data, size, message.GetDescriptor());
    return decode(reader, message);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    NoteDecodeOutOfMemory();
    return false;
  }
}

const ParentMapping* ColumnMapping(const AggregatedMessageReader& reader, int32_t n) {
  const ParentMapping* mapping = reader.GetMapping();
  return mapping != nullptr && mapping->NumParents() == n ? mapping : nullptr;
}

template <typename T>
const ParentMapping* OpenValueColumn(AggregatedMessageReader& reader, int32_t n,
                                     std::unique_ptr<ValueReader<T>>* values) {
  const ParentMapping* mapping = ColumnMapping(reader, n);
  if (mapping == nullptr || !reader.CreateValueReader(values)) {
    return nullptr;
  }
  return mapping;
}

#define TESK_OPEN_VALUE_COLUMN(T) \
  template const ParentMapping* OpenValueColumn<T>(AggregatedMessageReader&, int32_t, std::unique_ptr<ValueReader<T>>*);
TESK_OPEN_VALUE_COLUMN(uint32_t)
TESK_OPEN_VALUE_COLUMN(int32_t)
TESK_OPEN_VALUE_COLUMN(uint64_t)
TESK_OPEN_VALUE_COLUMN(int64_t)
TESK_OPEN_VALUE_COLUMN(float)
TESK_OPEN_VALUE_COLUMN(double)
TESK_OPEN_VALUE_COLUMN(bool)
TESK_OPEN_VALUE_COLUMN(std::string)
#undef TESK_OPEN_VALUE_COLUMN

void KeepUnknownEnumValue(google::protobuf::Message& message, int field_number, uint32_t value) {
  // Sign-extended, as reflection keeps a negative enum number.
  const auto number = static_cast<int64_t>(static_cast<int32_t>(value));
  message.GetReflection()->MutableUnknownFields(&message)->AddVarint(field_number, static_cast<uint64_t>(number));
}

}  // namespace mervane::internal
