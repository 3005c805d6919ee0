#pragma once

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mapsdk/packed/RiceValuesFieldReader.h"
#include "mapsdk/packed/StringCharge.h"
#include "mapsdk/packed/ValueReader.h"

namespace mervane::internal {

/// Dictionary form: a varint32 D, D bytes of entries in the inner form, then a
/// Rice stream of 0-based entry indexes, one per value. A string column with a
/// `charge` charges each value before it copies the entry out; the entries
/// themselves are made from the column's own bytes and cost nothing more.
template <typename T>
class DictionaryValueReaderWrapper final : public ValueReader<T> {
 public:
  DictionaryValueReaderWrapper(std::unique_ptr<ValueReader<T>> inner,
                               std::unique_ptr<ValueReader<uint32_t>> index_reader, StringCharge* charge = nullptr)
      : inner_(std::move(inner)), index_reader_(std::move(index_reader)), charge_(charge) {}

  bool Init(google::protobuf::io::CodedInputStream* stream, int length) override {
    if (length < 0 || length > INT32_MAX - stream->CurrentPosition()) {
      return false;
    }
    const int end = stream->CurrentPosition() + length;
    int dictionary_bytes;
    if (!stream->ReadVarintSizeAsInt(&dictionary_bytes)) {
      return false;
    }
    if (!inner_->Init(stream, dictionary_bytes)) {
      return false;
    }
    // Every entry takes at least one bit of the dictionary's bytes, and each
    // Next either consumes some or fails, so this loop is bounded by D.
    while (!inner_->AtEnd()) {
      T entry{};
      if (!inner_->Next(&entry)) {
        return false;
      }
      dictionary_.push_back(std::move(entry));
    }
    return index_reader_->Init(stream, end - stream->CurrentPosition());
  }

  bool Next(T* out) override {
    uint32_t index;
    if (!index_reader_->Next(&index) || index >= dictionary_.size() || !StringCharge::ChargeCopies(charge_, dictionary_[index], 1)) {
      return false;
    }
    *out = dictionary_[index];
    return true;
  }

  // Indexes come in batches from the index reader; each is checked against
  // the dictionary before it is used.
  bool Read(T* out, int count) override {
    uint32_t indexes[kIndexBatch];
    while (count > 0) {
      const int batch = std::min(count, kIndexBatch);
      if (!index_reader_->Read(indexes, batch)) {
        return false;
      }
      const std::size_t entries = dictionary_.size();
      if constexpr (std::is_same_v<T, std::string>) {
        // The copies of a batch are charged before any is made, up to the
        // first bad index: together they pass the budget exactly when one
        // Next after another would.
        if (charge_ != nullptr) {
          int64_t cost = 0;
          int valid = 0;
          while (valid < batch && indexes[valid] < entries) {
            cost += DecodeBudget::ForStringBytes(dictionary_[indexes[valid]].size());
            ++valid;
          }
          if (!charge_->ChargeCost(cost) || valid < batch) {
            return false;
          }
        }
      }
      for (int i = 0; i < batch; ++i) {
        if (indexes[i] >= entries) {
          return false;
        }
        out[i] = dictionary_[indexes[i]];
      }
      out += batch;
      count -= batch;
    }
    return true;
  }

  bool AtEnd() override { return index_reader_->AtEnd(); }

 private:
  static constexpr int kIndexBatch = 256;

  std::unique_ptr<ValueReader<T>> inner_;
  std::unique_ptr<ValueReader<uint32_t>> index_reader_;
  std::vector<T> dictionary_;  // std::vector<bool> packs boolean entries
  StringCharge* charge_;
};

}  // namespace mervane::internal
