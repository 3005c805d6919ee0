#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "mapsdk/packed/BitReader.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// Run-length form: a varint32 R, a Rice vector of run values in R bytes, then
/// the distinct values in the inner form. The j-th inner value stands for
/// 1 + run[j] values; once the runs are used up, each inner value stands once.
template <typename T>
class RunLengthValueReaderWrapper final : public ValueReader<T> {
 public:
  explicit RunLengthValueReaderWrapper(std::unique_ptr<ValueReader<T>> inner)
      : inner_(std::move(inner)) {}

  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    if (length < 0 || length > INT32_MAX - stream->CurrentPosition()) {
      return false;
    }
    const int end = stream->CurrentPosition() + length;
    int run_bytes;
    if (!stream->ReadVarintSizeAsInt(&run_bytes)) {
      return false;
    }
    BitReader runs;
    runs.Init(stream, run_bytes);
    if (!runs.IsOk() || !runs.ReadRiceVector(&run_values_)) {
      return false;
    }
    run_cursor_ = 0;
    return inner_->Init(stream, end - stream->CurrentPosition());
  }

  bool Next(T* out) override {
    if (remaining_repeats_ > 0) {
      --remaining_repeats_;
      *out = current_;
      return true;
    }
    uint32_t run = 0;
    if (run_cursor_ < run_values_.size()) {
      run = run_values_[run_cursor_++];
    }
    if (run == 0) {
      // A value that stands once needs no copy kept for repeats.
      return inner_->Next(out);
    }
    if (run > static_cast<uint32_t>(INT32_MAX) || !inner_->Next(&current_)) {
      return false;
    }
    remaining_repeats_ = static_cast<int32_t>(run);
    *out = current_;
    return true;
  }

  // The inner reader must be at its end too: past the runs, every further
  // inner value still stands for one value.
  bool AtEnd() override {
    return remaining_repeats_ == 0 && run_cursor_ >= run_values_.size() && inner_->AtEnd();
  }

 private:
  std::unique_ptr<ValueReader<T>> inner_;
  std::vector<uint32_t> run_values_;
  std::size_t run_cursor_ = 0;
  T current_{};
  int32_t remaining_repeats_ = 0;
};

}  // namespace mervane::internal
