// Reads and writes of the default cache and of the generalized cache over an
// optimized cache, beside leveldb's raw Get and Put of the same records, and
// the single write that crosses the eviction threshold.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include "platform/cache/CacheType.h"
#include "platform/cache/DefaultCache.h"
#include "platform/cache/DiskCache.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace {
using tesk::cache::CacheSettings;
using tesk::cache::CacheType;
using tesk::cache::DefaultCache;
using tesk::cache::SharedBytes;

constexpr int kKeys = 256;
constexpr std::int64_t kNever = DefaultCache::kDefaultExpiry;

/// A fresh folder under the temporary directory, removed at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string Join(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string Key(int index) {
  return "vkn:data:catalog::layer::" + std::to_string(100000 + index) + "::Data";
}

SharedBytes Value(std::size_t size) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
  for (std::size_t i = 0; i < size; ++i) {
    (*bytes)[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  }
  return bytes;
}

CacheSettings Settings(const Folder& folder, std::uint64_t memory, bool sync) {
  CacheSettings settings;
  settings.disk_path_mutable = folder.Join("mutable");
  settings.max_disk_storage = 1ull << 30;
  settings.max_memory_cache_size = memory;
  settings.enforce_immediate_flush = sync;
  return settings;
}

/// Runs `operation` on the 256 keys in turn and counts `size` bytes for each
/// call.
template <typename Operation>
void OverKeys(benchmark::State& state, std::size_t size, Operation operation) {
  int next = 0;
  for (auto _ : state) {
    operation(Key(next));
    next = (next + 1) % kKeys;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

/// leveldb opened as the cache opens its mutable database (`compress`
/// false: without its block compression).
struct RawDatabase {
  explicit RawDatabase(const std::string& path, bool compress = true) {
    leveldb::Options options;
    options.create_if_missing = true;
    if (!compress) {
      options.compression = leveldb::kNoCompression;
    }
    options.filter_policy = filter.get();
    options.write_buffer_size = 32u << 20;
    options.max_file_size = 2u << 20;
    leveldb::DB* opened = nullptr;
    leveldb::DB::Open(options, path, &opened);
    db.reset(opened);
  }
  std::unique_ptr<const leveldb::FilterPolicy> filter{leveldb::NewBloomFilterPolicy(10)};
  std::unique_ptr<leveldb::DB> db;
};

/// The cache logs its opens and compactions to the console: not here.
void Quiet() {
  std::clog.rdbuf(nullptr);
}

void CacheRead(benchmark::State& state, std::uint64_t memory) {
  Quiet();
  Folder folder;
  const auto size = static_cast<std::size_t>(state.range(0));
  DefaultCache cache(Settings(folder, memory, false));
  cache.Open();
  const SharedBytes value = Value(size);
  for (int i = 0; i < kKeys; ++i) {
    cache.Write(Key(i), value, kNever);
  }
  OverKeys(state, size, [&cache](const std::string& key) { benchmark::DoNotOptimize(cache.Read(key)); });
}

// A memory hit: the 256 values fit the memory budget.
void BM_CacheReadMemory(benchmark::State& state) {
  CacheRead(state, 64ull << 20);
}

// A mutable-disk hit: no memory tier.
void BM_CacheReadDisk(benchmark::State& state) {
  CacheRead(state, 0);
}

// The database wrapper beneath the cache alone: what of the cache's disk
// read is the wrapper's point read.
void BM_DiskCacheGet(benchmark::State& state) {
  Quiet();
  Folder folder;
  const auto size = static_cast<std::size_t>(state.range(0));
  tesk::cache::DiskCache disk;
  const std::string path = folder.Join("disk");
  tesk::cache::StorageSettings settings;
  settings.enforce_immediate_flush = false;
  disk.Open(path, path, settings, tesk::cache::kOpenDefault, true);
  const SharedBytes value = Value(size);
  auto batch = std::make_unique<leveldb::WriteBatch>();
  for (int i = 0; i < kKeys; ++i) {
    batch->Put(Key(i), leveldb::Slice(reinterpret_cast<const char*>(value->data()), value->size()));
  }
  disk.ApplyBatch(std::move(batch));
  OverKeys(state, size, [&disk](const std::string& key) { benchmark::DoNotOptimize(disk.Get(key)); });
}

void BM_LevelDbGet(benchmark::State& state) {
  Folder folder;
  const auto size = static_cast<std::size_t>(state.range(0));
  RawDatabase raw(folder.Join("raw"));
  const SharedBytes value = Value(size);
  const leveldb::Slice bytes(reinterpret_cast<const char*>(value->data()), value->size());
  for (int i = 0; i < kKeys; ++i) {
    raw.db->Put(leveldb::WriteOptions(), Key(i), bytes);
  }
  std::string read;
  OverKeys(state, size, [&raw, &read](const std::string& key) {
    raw.db->Get(leveldb::ReadOptions(), key, &read);
    benchmark::DoNotOptimize(read);
  });
}

// The same reads into a new string each time: a cache Get returns a new
// buffer, which the reused string above never pays for.
void BM_LevelDbGetNewBuffer(benchmark::State& state) {
  Folder folder;
  const auto size = static_cast<std::size_t>(state.range(0));
  RawDatabase raw(folder.Join("raw"));
  const SharedBytes value = Value(size);
  const leveldb::Slice bytes(reinterpret_cast<const char*>(value->data()), value->size());
  for (int i = 0; i < kKeys; ++i) {
    raw.db->Put(leveldb::WriteOptions(), Key(i), bytes);
  }
  OverKeys(state, size, [&raw](const std::string& key) {
    std::string read;
    raw.db->Get(leveldb::ReadOptions(), key, &read);
    benchmark::DoNotOptimize(read);
  });
}

// Rewrites of 256 keys, each also stored in the memory tier; range(1) is
// whether every write reaches the disk before it returns.
void BM_CacheWrite(benchmark::State& state) {
  Quiet();
  Folder folder;
  const auto size = static_cast<std::size_t>(state.range(0));
  DefaultCache cache(Settings(folder, 1ull << 20, state.range(1) != 0));
  cache.Open();
  const SharedBytes value = Value(size);
  OverKeys(state, size,
           [&cache, &value](const std::string& key) { benchmark::DoNotOptimize(cache.Write(key, value, kNever)); });
}

void BM_LevelDbPut(benchmark::State& state) {
  Folder folder;
  const auto size = static_cast<std::size_t>(state.range(0));
  RawDatabase raw(folder.Join("raw"));
  leveldb::WriteOptions options;
  options.sync = state.range(1) != 0;
  const SharedBytes value = Value(size);
  const leveldb::Slice bytes(reinterpret_cast<const char*>(value->data()), value->size());
  OverKeys(state, size,
           [&raw, &options, &bytes](const std::string& key) { benchmark::DoNotOptimize(raw.db->Put(options, key, bytes)); });
}

// The one write that finds the count at 90 % of the 32 MiB default limit and
// evicts down to 85 % before it is stored: filling up is not timed.
void BM_CacheWriteCrossingThreshold(benchmark::State& state) {
  Quiet();
  const SharedBytes value = Value(64u << 10);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Folder folder;
      CacheSettings settings = Settings(folder, 1ull << 20, true);
      settings.max_disk_storage = 32ull << 20;
      DefaultCache cache(settings);
      cache.Open();
      int index = 0;
      const double threshold = 0.9 * static_cast<double>(settings.max_disk_storage);
      while (static_cast<double>(cache.Size(CacheType::kMutable)) < threshold) {
        cache.Write(Key(index++), value, kNever);
      }
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(cache.Write(Key(index), value, kNever));
      const auto elapsed = std::chrono::steady_clock::now() - start;
      state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.ResumeTiming();
  }
}

// The generalized cache over two fresh folders builds an optimized cache.
// No memory tier, so that every Get reads the storage; no flush, as the raw
// leveldb writes beside it.
tesk::cache::GeneralizedCacheSettings GeneralizedSettings(const Folder& folder) {
  tesk::cache::GeneralizedCacheSettings settings;
  settings.disk_path_mutable = folder.Join("mutable");
  settings.disk_path_protected = folder.Join("protected");
  settings.max_disk_storage = 4ull << 30;
  settings.max_memory_cache_size = 0;
  settings.enforce_immediate_flush = false;
  return settings;
}

/// Keys per run: 256, fewer for large values (32 MiB at most).
int KeysFor(std::size_t size) { return static_cast<int>(std::min<std::size_t>(kKeys, (32u << 20) / size)); }

/// Each thread walks the keys from its own start.
template <typename Operation>
void OverKeysThreaded(benchmark::State& state, std::size_t size, Operation operation) {
  const int keys = KeysFor(size);
  int next = (state.thread_index() * 17) % keys;
  for (auto _ : state) {
    operation(Key(next));
    next = (next + 1) % keys;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

/// What the threads of one run share; thread 0 makes it before the timed
/// loop (the threads meet there) and drops it after.
struct Shared {
  std::unique_ptr<Folder> folder;
  std::unique_ptr<tesk::quellan::datastore::GeneralizedCache> cache;
  std::unique_ptr<RawDatabase> raw;
  SharedBytes value;
};
Shared g_shared;

void SetUp(benchmark::State& state, bool generalized, bool fill, bool compress = true) {
  if (state.thread_index() != 0) {
    return;
  }
  Quiet();
  const auto size = static_cast<std::size_t>(state.range(0));
  g_shared.folder = std::make_unique<Folder>();
  g_shared.value = Value(size);
  if (generalized) {
    g_shared.cache = std::make_unique<tesk::quellan::datastore::GeneralizedCache>(GeneralizedSettings(*g_shared.folder));
    g_shared.cache->Open();
  } else {
    g_shared.raw = std::make_unique<RawDatabase>(g_shared.folder->Join("raw"), compress);
  }
  if (!fill) {
    return;
  }
  const leveldb::Slice bytes(reinterpret_cast<const char*>(g_shared.value->data()), g_shared.value->size());
  for (int i = 0; i < KeysFor(size); ++i) {
    if (generalized) {
      g_shared.cache->Put(Key(i), g_shared.value, kNever);
    } else {
      g_shared.raw->db->Put(leveldb::WriteOptions(), Key(i), bytes);
    }
  }
}

void TearDown(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_shared = Shared();
  }
}

void BM_GeneralizedPut(benchmark::State& state) {
  SetUp(state, true, false);
  OverKeysThreaded(state, static_cast<std::size_t>(state.range(0)), [](const std::string& key) {
    benchmark::DoNotOptimize(g_shared.cache->Put(key, g_shared.value, kNever));
  });
  TearDown(state);
}

// Every key already holds a value of the same size: each Put replaces one.
void BM_GeneralizedOverwrite(benchmark::State& state) {
  SetUp(state, true, true);
  OverKeysThreaded(state, static_cast<std::size_t>(state.range(0)), [](const std::string& key) {
    benchmark::DoNotOptimize(g_shared.cache->Put(key, g_shared.value, kNever));
  });
  TearDown(state);
}

void BM_GeneralizedGet(benchmark::State& state) {
  SetUp(state, true, true);
  OverKeysThreaded(state, static_cast<std::size_t>(state.range(0)),
                   [](const std::string& key) { benchmark::DoNotOptimize(g_shared.cache->Get(key)); });
  TearDown(state);
}

void BM_RawLevelDbPut(benchmark::State& state) {
  SetUp(state, false, false);
  OverKeysThreaded(state, static_cast<std::size_t>(state.range(0)), [](const std::string& key) {
    const leveldb::Slice bytes(reinterpret_cast<const char*>(g_shared.value->data()), g_shared.value->size());
    benchmark::DoNotOptimize(g_shared.raw->db->Put(leveldb::WriteOptions(), key, bytes));
  });
  TearDown(state);
}

void BM_RawLevelDbGet(benchmark::State& state) {
  SetUp(state, false, true);
  std::string read;
  OverKeysThreaded(state, static_cast<std::size_t>(state.range(0)), [&read](const std::string& key) {
    g_shared.raw->db->Get(leveldb::ReadOptions(), key, &read);
    benchmark::DoNotOptimize(read);
  });
  TearDown(state);
}

// As above, into a new string each time (see BM_LevelDbGetNewBuffer).
void BM_RawLevelDbGetNewBuffer(benchmark::State& state) {
  SetUp(state, false, true);
  OverKeysThreaded(state, static_cast<std::size_t>(state.range(0)), [](const std::string& key) {
    std::string read;
    g_shared.raw->db->Get(leveldb::ReadOptions(), key, &read);
    benchmark::DoNotOptimize(read);
  });
  TearDown(state);
}

// The like-for-like anchor of the 1 MiB reads, which the cache serves from
// uncompressed archive files and checks against their CRC-32C: the same
// values read from leveldb's table files (compacted there before the timed
// loop; the raw reads above find them in its memory table), uncompressed,
// each block checked against its CRC-32C, into a new string.
void BM_RawLevelDbGetFromFiles(benchmark::State& state) {
  SetUp(state, false, true, false);
  if (state.thread_index() == 0) {
    g_shared.raw->db->CompactRange(nullptr, nullptr);
  }
  OverKeysThreaded(state, static_cast<std::size_t>(state.range(0)), [](const std::string& key) {
    std::string read;
    leveldb::ReadOptions options;
    options.verify_checksums = true;
    g_shared.raw->db->Get(options, key, &read);
    benchmark::DoNotOptimize(read);
  });
  TearDown(state);
}

// Writes of 64 KiB values through the generalized cache into a storage of
// the default 32 MiB limit; only the writes that find the count at 90 %
// and evict down to 85 % first are timed. Reports their 99th percentile.
void BM_GeneralizedPutCrossingThreshold(benchmark::State& state) {
  Quiet();
  Folder folder;
  tesk::cache::GeneralizedCacheSettings settings = GeneralizedSettings(folder);
  settings.max_disk_storage = 32ull << 20;
  settings.enforce_immediate_flush = true;
  tesk::quellan::datastore::GeneralizedCache cache(settings);
  cache.Open();
  const SharedBytes value = Value(64u << 10);
  // Size() counts the five reserve files of max_file_size bytes too.
  const std::uint64_t reserve = 5 * settings.max_file_size;
  const auto threshold = static_cast<std::uint64_t>(static_cast<float>(settings.max_disk_storage) * 0.9F);
  std::vector<double> samples;
  int index = 0;
  for (auto _ : state) {
    while (cache.Size(CacheType::kMutable) - reserve < threshold) {
      cache.Put(Key(index++), value, kNever);
    }
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(cache.Put(Key(index++), value, kNever));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    const std::size_t p99 = std::min(samples.size() - 1, samples.size() * 99 / 100);
    state.counters["p99_ms"] = samples[p99] * 1000.0;
  }
}

void GeneralizedSizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Threads(1)->Threads(4)->UseRealTime();
}

// The same number of writes in every run, so that two builds write the same
// bytes and meet the same compactions: put and overwrite figures compare.
void FixedWrites(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1 << 10)->Arg(64 << 10)->Iterations(2048)->UseRealTime();
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(1 << 10)->Arg(64 << 10);
}

void SizesAndSync(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgsProduct({{1 << 10, 64 << 10}, {0, 1}});
}

}  // namespace

BENCHMARK(BM_CacheReadMemory)->Apply(Sizes);
BENCHMARK(BM_CacheReadDisk)->Apply(Sizes);
BENCHMARK(BM_DiskCacheGet)->Apply(Sizes);
BENCHMARK(BM_LevelDbGet)->Apply(Sizes);
BENCHMARK(BM_LevelDbGetNewBuffer)->Apply(Sizes);
BENCHMARK(BM_CacheWrite)->Apply(SizesAndSync);
BENCHMARK(BM_LevelDbPut)->Apply(SizesAndSync);
BENCHMARK(BM_CacheWriteCrossingThreshold)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneralizedPut)->Apply(GeneralizedSizes);
BENCHMARK(BM_GeneralizedOverwrite)->Apply(GeneralizedSizes);
BENCHMARK(BM_GeneralizedPut)->Apply(FixedWrites);
BENCHMARK(BM_GeneralizedOverwrite)->Apply(FixedWrites);
BENCHMARK(BM_RawLevelDbPut)->Apply(GeneralizedSizes);
BENCHMARK(BM_GeneralizedGet)->Apply(GeneralizedSizes);
BENCHMARK(BM_RawLevelDbGet)->Apply(GeneralizedSizes);
BENCHMARK(BM_RawLevelDbGetNewBuffer)->Apply(GeneralizedSizes);
BENCHMARK(BM_RawLevelDbGetFromFiles)->Arg(1 << 20)->Threads(1)->UseRealTime();
BENCHMARK(BM_GeneralizedPutCrossingThreshold)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
