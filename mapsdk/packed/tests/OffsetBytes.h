#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace mervane::internal::testing {

/// Copies bytes to a 4-byte aligned buffer at `offset` bytes past the
/// boundary, so a test can read the same block at every alignment.
class OffsetBytes {
 public:
  OffsetBytes(const std::string& bytes, int offset)
      : storage_(std::make_unique<uint32_t[]>(bytes.size() / 4 + 2)), size_(static_cast<int>(bytes.size())) {
    data_ = reinterpret_cast<uint8_t*>(storage_.get()) + offset;
    if (!bytes.empty()) {
      std::memcpy(data_, bytes.data(), bytes.size());
    }
  }

  const char* data() const { return reinterpret_cast<const char*>(data_); }
  int size() const { return size_; }
  google::protobuf::io::CodedInputStream Stream() const { return google::protobuf::io::CodedInputStream(data_, size_); }

 private:
  std::unique_ptr<uint32_t[]> storage_;
  uint8_t* data_;
  int size_;
};

}  // namespace mervane::internal::testing
