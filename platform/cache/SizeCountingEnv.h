#pragma once

#include <cstdint>

#include <leveldb/env.h>

namespace tesk::cache {

/// A database environment that forwards to a target environment and
/// reports how many bytes the database folder holds by its count.
class SizeCountingEnv : public leveldb::EnvWrapper {
 public:
  explicit SizeCountingEnv(leveldb::Env* target) : leveldb::EnvWrapper(target) {}

  /// The counted bytes.
  virtual std::uint64_t Size() const = 0;
};

}  // namespace tesk::cache
