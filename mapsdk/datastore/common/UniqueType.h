#pragma once

#include <utility>

namespace tesk::quellan::datastore {

/// A value of type T made distinct by an empty tag type, so that two
/// answers of the same type fill different slots of an
/// AggregatedResponseHelper. It converts from T and back.
template <typename T, typename Tag>
class UniqueType {
 public:
  using ValueType = T;

  UniqueType() = default;
  UniqueType(T value) : value_(std::move(value)) {}

  T& Get() & { return value_; }
  const T& Get() const& { return value_; }
  T&& Get() && { return std::move(value_); }

  operator T&() & { return value_; }
  operator const T&() const& { return value_; }
  operator T&&() && { return std::move(value_); }

 private:
  T value_{};
};

}  // namespace tesk::quellan::datastore
