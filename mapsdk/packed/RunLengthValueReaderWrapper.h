#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mapsdk/packed/BitReader.h"
#include "mapsdk/packed/StringCharge.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// Run-length form: a varint32 R, a Rice vector of run values in R bytes, then
/// the distinct values in the inner form. The j-th inner value stands for
/// 1 + run[j] values; once the runs are used up, each inner value stands once.
/// A string column with a `charge` has an inner reader that charges each value
/// it makes, as it reads it; the wrapper charges the further copies of a run
/// before it makes them. Every value handed out is then charged once.
template <typename T>
class RunLengthValueReaderWrapper final : public ValueReader<T> {
 public:
  explicit RunLengthValueReaderWrapper(std::unique_ptr<ValueReader<T>> inner, StringCharge* charge = nullptr)
      : inner_(std::move(inner)), charge_(charge) {}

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
      if (!Charge(current_, 1)) {
        return false;
      }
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

  // Distinct values come from the inner reader in batches, and each is
  // copied out as often as its run says.
  bool Read(T* out, int count) override {
    T distinct[kDistinctBatch];
    while (count > 0) {
      if (remaining_repeats_ > 0) {
        const int repeats = std::min(count, static_cast<int>(remaining_repeats_));
        if (!Charge(current_, repeats)) {
          return false;
        }
        out = std::fill_n(out, repeats, current_);
        count -= repeats;
        remaining_repeats_ -= repeats;
        continue;
      }
      if (run_cursor_ >= run_values_.size()) {
        // Past the runs, every value stands once, made from bytes of its own.
        return inner_->Read(out, count);
      }
      // The runs that the values still to give need, as many as one batch of
      // distinct values holds; a run too long to be real ends the batch and
      // fails the read once it is next.
      const uint32_t* runs = run_values_.data() + run_cursor_;
      const std::size_t runs_left = run_values_.size() - run_cursor_;
      int batch = 0;
      int64_t covered = 0;
      while (batch < kDistinctBatch && static_cast<std::size_t>(batch) < runs_left && covered < count &&
             runs[batch] <= static_cast<uint32_t>(INT32_MAX)) {
        covered += int64_t{1} + runs[batch];
        ++batch;
      }
      if (batch == 0) {
        return false;
      }
      if (!inner_->Read(distinct, batch)) {
        return false;
      }
      run_cursor_ += static_cast<std::size_t>(batch);
      for (int j = 0; j < batch; ++j) {
        const int64_t length = int64_t{1} + runs[j];
        // The inner reader charged the first copy.
        if (!Charge(distinct[j], std::min<int64_t>(length, count) - 1)) {
          return false;
        }
        if constexpr (std::is_arithmetic_v<T>) {
          // A short run, with room for a few values more in `out`: as many
          // copies as the longest short run, the ones past this run
          // overwritten by the next values. Runs of mixed short lengths then
          // cost no mispredicted branch each.
          if (length <= kShortRun && count >= kShortRun) {
            for (int c = 0; c < kShortRun; ++c) {
              out[c] = distinct[j];
            }
            out += length;
            count -= static_cast<int>(length);
            continue;
          }
        }
        if (length > count) {
          // Only the last distinct value of a batch can outlast the read.
          out = std::fill_n(out, count, distinct[j]);
          current_ = distinct[j];
          remaining_repeats_ = static_cast<int32_t>(length - count);
          count = 0;
          break;
        }
        if (length == 1) {
          *out++ = distinct[j];
        } else {
          out = std::fill_n(out, static_cast<int>(length), distinct[j]);
        }
        count -= static_cast<int>(length);
      }
    }
    return true;
  }

  // The values a single run gives whole, its value read as Read reads it.
  typename ValueReader<T>::Repeated ReadRepeated(T* out, int count) override {
    using Outcome = typename ValueReader<T>::Repeated;
    if (remaining_repeats_ >= count) {
      if (!Charge(current_, count)) {
        return Outcome::kFailed;
      }
      remaining_repeats_ -= count;
      *out = current_;
      return Outcome::kRead;
    }
    if (remaining_repeats_ > 0 || run_cursor_ >= run_values_.size()) {
      return Outcome::kUnknown;
    }
    const uint32_t run = run_values_[run_cursor_];
    if (run > static_cast<uint32_t>(INT32_MAX) || int64_t{1} + run < count) {
      return Outcome::kUnknown;
    }
    if (!inner_->Read(&current_, 1) || !Charge(current_, count - 1)) {
      return Outcome::kFailed;
    }
    ++run_cursor_;
    remaining_repeats_ = static_cast<int32_t>(int64_t{1} + run - count);
    *out = current_;
    return Outcome::kRead;
  }

  // The inner reader must be at its end too: past the runs, every further
  // inner value still stands for one value.
  bool AtEnd() override {
    return remaining_repeats_ == 0 && run_cursor_ >= run_values_.size() && inner_->AtEnd();
  }

 private:
  static constexpr int kDistinctBatch = sizeof(T) <= sizeof(uint64_t) ? 64 : 16;
  static constexpr int kShortRun = 8;

  bool Charge(const T& value, int64_t copies) { return StringCharge::ChargeCopies(charge_, value, copies); }

  std::unique_ptr<ValueReader<T>> inner_;
  std::vector<uint32_t> run_values_;
  std::size_t run_cursor_ = 0;
  T current_{};
  int32_t remaining_repeats_ = 0;
  StringCharge* charge_;
};

}  // namespace mervane::internal
