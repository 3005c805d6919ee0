#pragma once

#include <cstdint>
#include <memory>

#include "platform/cache/CacheSettings.h"

namespace leveldb {
class Env;
}

namespace tesk::cache {

class FileSystem;

/// Settings of the optimized cache and of each of its storages: the common
/// settings, then its own.
struct OptimizedCacheSettings : CacheSettings {
  /// Null makes the cache create the platform's file system.
  std::shared_ptr<FileSystem> file_system;
  /// The database library's environment beneath the storages' index
  /// databases; null for the library's default. Not owned: it must outlive
  /// the cache. Tests put faults there.
  leveldb::Env* storage_env = nullptr;
  /// Values of more bytes than this go to an archive file; smaller ones stay
  /// inside the index record.
  std::uint64_t inline_value_limit = 64ull * 1024;
  /// Keep the protected-key list in the index database, not only in memory.
  bool persist_protected_keys = true;
  /// Also read a directory written by the default cache.
  bool compatibility_mode = false;
};

}  // namespace tesk::cache
