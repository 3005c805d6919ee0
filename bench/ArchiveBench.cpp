// Archive store speed: ArchiveManager::Put and Get of large values beside
// writing and reading the same bytes with plain open/pwrite/pread/close,
// and the CRC-32C that guards every archive block beside zlib's crc32 over
// the same buffer. Put runs without the immediate flush: an fsync would
// measure the disk, not the store.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cache/FileSystemPosix.h"
#include "platform/cache/OptimizedCacheSettings.h"
#include "platform/cache/optimized/ArchiveManager.h"
#include "platform/cache/optimized/IndexEntry.h"
#include "platform/core/utils/Crc32c.h"

namespace {
using tesk::cache::ArchiveManager;
using tesk::cache::IndexEntry;
using tesk::cache::SharedBytes;
using tesk::cache::StorageStatus;

// Put and IndexEntry::Encode are given the same value, so the entry ArchiveGet builds by hand
// agrees with what it stored.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

/// A store in a fresh temporary folder, removed afterwards.
class Store {
 public:
  // mkdtemp overwrites the X characters in place, so the pattern must be a writable string, and
  // afterwards it holds the real folder name. On failure the constructor throws before a manager
  // exists, and the destructor does not run.
  Store() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temporary folder");
    }
    dir_ = pattern;
    settings_.file_system = std::make_shared<tesk::cache::FileSystemPosix>();
    settings_.enforce_immediate_flush = false;
    manager_ = std::make_unique<ArchiveManager>(settings_, dir_);
  }
  ~Store() {
    // The manager goes first, so that it no longer exists when the folder under it is deleted.
    manager_.reset();
    std::filesystem::remove_all(dir_);
  }

  ArchiveManager& Manager() { return *manager_; }
  std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }

 private:
  std::string dir_;
  tesk::cache::OptimizedCacheSettings settings_;
  std::unique_ptr<ArchiveManager> manager_;
};

// Fills the value with a repeatable pattern, so each run handles the same bytes. The product alone
// would repeat every 256 bytes; the shifted term changes it from one 512-byte block to the next.
// Byte 2 is 262 mod 256 = 6, while byte 512 is 67072 + 1, which leaves 1 where byte 0 has 0.
SharedBytes MakeValue(std::size_t size) {
  auto value = std::make_shared<std::vector<std::uint8_t>>(size);
  for (std::size_t i = 0; i < size; ++i) {
    (*value)[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  }
  return value;
}

void ArchivePut(benchmark::State& state) {
  Store store;
  const SharedBytes value = MakeValue(static_cast<std::size_t>(state.range(0)));
  // Spelled out by hand instead of being taken from index_path, so it must match the place where
  // Put stores this key. A change to the key or to the store's folder layout needs a change here
  // too.
  const std::string archive = store.Path("ARCHIVES/8b/NzU1ODA0.dba");
  for (auto _ : state) {
    std::string index_path;
    // SkipWithError only marks the run as failed and does not leave the loop, hence the break
    // after it.
    if (store.Manager().Put("abc", value, kNever, index_path).code != StorageStatus::kOk) {
      state.SkipWithError("Put failed");
      break;
    }
    ::unlink(archive.c_str());
  }
  // Total bytes over all rounds, from which the library derives the rate: 1000 rounds of 64 KiB
  // count as 65,536,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void PlainWrite(benchmark::State& state) {
  Store store;
  const SharedBytes value = MakeValue(static_cast<std::size_t>(state.range(0)));
  const std::string path = store.Path("plain.bin");
  for (auto _ : state) {
    // O_EXCL makes open fail when the file is already there, so each round depends on the unlink
    // that ends the round before.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // The descriptor is tested first, so pwrite does not run on a failed open. A short write
    // counts as a failure too, since the rate assumes whole values.
    if (file < 0 || ::pwrite(file, value->data(), value->size(), 0) != static_cast<ssize_t>(value->size())) {
      state.SkipWithError("write failed");
      break;
    }
    ::close(file);
    ::unlink(path.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void ArchiveGet(benchmark::State& state) {
  Store store;
  std::string index_path;
  store.Manager().Put("abc", MakeValue(static_cast<std::size_t>(state.range(0))), kNever, index_path);
  // The entry is encoded to a record and decoded again once, before the loop, so this work stays
  // out of the timing of Get. The index_path that Put filled in ties the entry to the stored
  // value.
  const std::string record(IndexEntry::Encode('p', kNever, 0, index_path).GetResult().Data());
  const IndexEntry entry = IndexEntry::Decode(record).MoveResult();
  for (auto _ : state) {
    SharedBytes value;
    if (store.Manager().Get("abc", entry, value, false).code != StorageStatus::kOk) {
      state.SkipWithError("Get failed");
      break;
    }
    benchmark::DoNotOptimize(value->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void PlainRead(benchmark::State& state) {
  Store store;
  const SharedBytes written = MakeValue(static_cast<std::size_t>(state.range(0)));
  const std::string path = store.Path("plain.bin");
  {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (::pwrite(file, written->data(), written->size(), 0) < 0) {
      // No return is needed here: after SkipWithError the loop below runs no round.
      state.SkipWithError("write failed");
    }
    ::close(file);
  }
  for (auto _ : state) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The buffer is allocated and zero-filled inside the timed loop, so its cost is part of the
    // plain read's result.
    auto value = std::make_shared<std::vector<std::uint8_t>>(written->size());
    if (file < 0 || ::pread(file, value->data(), value->size(), 0) != static_cast<ssize_t>(value->size())) {
      state.SkipWithError("read failed");
      break;
    }
    ::close(file);
    benchmark::DoNotOptimize(value->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Crc32c(benchmark::State& state) {
  const SharedBytes buffer = MakeValue(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The full qualification is needed because this benchmark function has the same name as the
    // function it measures.
    benchmark::DoNotOptimize(tesk::utils::Crc32c(buffer->data(), buffer->size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void ZlibCrc32(benchmark::State& state) {
  const SharedBytes buffer = MakeValue(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0, buffer->data(), static_cast<uInt>(buffer->size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void Crc32cTable(benchmark::State& state) {
  const SharedBytes buffer = MakeValue(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesk::utils::Crc32cExtendPortable(0, buffer->data(), buffer->size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t k64KiB = 64 << 10;
constexpr std::int64_t k1MiB = 1 << 20;
constexpr std::int64_t k8MiB = 8 << 20;

BENCHMARK(ArchivePut)->Arg(k64KiB)->Arg(k1MiB)->Arg(k8MiB);
BENCHMARK(PlainWrite)->Arg(k64KiB)->Arg(k1MiB)->Arg(k8MiB);
BENCHMARK(ArchiveGet)->Arg(k64KiB)->Arg(k1MiB)->Arg(k8MiB);
BENCHMARK(PlainRead)->Arg(k64KiB)->Arg(k1MiB)->Arg(k8MiB);
// The checksum runs start at 4 KiB and stop at 1 MiB, unlike the store runs above.
BENCHMARK(Crc32c)->Arg(4 << 10)->Arg(k64KiB)->Arg(k1MiB);
BENCHMARK(ZlibCrc32)->Arg(4 << 10)->Arg(k64KiB)->Arg(k1MiB);
BENCHMARK(Crc32cTable)->Arg(4 << 10)->Arg(k64KiB)->Arg(k1MiB);

}  // namespace

BENCHMARK_MAIN();
