// Reads of the catalogs' non-blockable cache: hits of keys that lie in the
// protected folder, with the cache helper unlocked (the main cache answers)
// and locked (the main cache misses, the helper's protected cache answers),
// beside GeneralizedCache::Get of the same keys: on the main cache, on the
// protected cache alone, and the main cache's miss followed by the protected
// cache's hit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/NonBlockableCache.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace {

using tesk::quellan::datastore::CacheHelper;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::GeneralizedCache;
using tesk::quellan::datastore::NonBlockableCache;

constexpr int kKeys = 256;
constexpr std::size_t kValueSize = 1024;

std::string Key(int i) { return "vkn:bench:data::acct:catalog::layer::handle-" + std::to_string(i) + "::Data"; }

/// A main cache over two folders of a temporary directory whose protected
/// folder holds kKeys values of kValueSize bytes, the helper and the
/// non-blockable cache over it, as the catalog manager makes them.
class HelperSetup {
 public:
  HelperSetup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    settings_.cache_settings.disk_path_mutable = folder_ + "/mutable";
    settings_.cache_settings.disk_path_protected = folder_ + "/protected";
    tesk::cache::GeneralizedCacheSettings cache_settings;
    static_cast<tesk::cache::CacheSettings&>(cache_settings) = settings_.cache_settings;
    main_ = std::make_shared<GeneralizedCache>(cache_settings);
    main_->Open();
    helper_ = std::make_unique<CacheHelper>(main_, settings_, 0);
    reader_ = std::make_unique<NonBlockableCache>(main_.get(), helper_.get());
    helper_->Lock();
    const auto value = std::make_shared<std::vector<std::uint8_t>>(kValueSize, 0x5a);
    for (int i = 0; i < kKeys; ++i) {
      helper_->Put(Key(i), value);
    }
    helper_->Release();
  }

  ~HelperSetup() {
    reader_.reset();
    helper_.reset();
    main_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  HelperSetup(const HelperSetup&) = delete;
  HelperSetup& operator=(const HelperSetup&) = delete;

  GeneralizedCache& Main() { return *main_; }
  CacheHelper& Helper() { return *helper_; }
  NonBlockableCache& Reader() { return *reader_; }

 private:
  std::string folder_;
  DataStoreServerSettings settings_;
  std::shared_ptr<GeneralizedCache> main_;
  std::unique_ptr<CacheHelper> helper_;
  std::unique_ptr<NonBlockableCache> reader_;
};

/// One setup shared by the threads of a run; thread 0 makes it (and locks
/// the helper when asked) before the timed loop and drops it after.
std::unique_ptr<HelperSetup> shared_setup;

void Prepare(const benchmark::State& state, bool locked) {
  if (state.thread_index() == 0) {
    shared_setup = std::make_unique<HelperSetup>();
    if (locked) {
      shared_setup->Helper().Lock();
    }
  }
}

void Finish(const benchmark::State& state, bool locked) {
  if (state.thread_index() == 0) {
    if (locked) {
      shared_setup->Helper().Release();
    }
    shared_setup.reset();
  }
}

template <typename Read>
void ReadLoop(benchmark::State& state, Read&& read) {
  int i = state.thread_index() * 31;
  for (auto _ : state) {
    auto value = read(Key(i % kKeys));
    if (!value) {
      state.SkipWithError("miss");
      break;
    }
    benchmark::DoNotOptimize(value);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GeneralizedCacheGet(benchmark::State& state) {
  Prepare(state, false);
  ReadLoop(state, [](const std::string& key) { return shared_setup->Main().Get(key); });
  Finish(state, false);
}

void BM_NonBlockableGetUnlocked(benchmark::State& state) {
  Prepare(state, false);
  ReadLoop(state, [](const std::string& key) { return shared_setup->Reader().Get(key); });
  Finish(state, false);
}

void BM_ProtectedCacheGetLocked(benchmark::State& state) {
  Prepare(state, true);
  ReadLoop(state, [](const std::string& key) { return shared_setup->Helper().GetCache()->Get(key); });
  Finish(state, true);
}

// What a locked read costs without the helper: the main cache's miss, then
// the protected cache's hit.
void BM_MainMissThenProtectedGet(benchmark::State& state) {
  Prepare(state, true);
  ReadLoop(state, [](const std::string& key) {
    auto value = shared_setup->Main().Get(key);
    return value ? value : shared_setup->Helper().GetCache()->Get(key);
  });
  Finish(state, true);
}

void BM_NonBlockableGetLocked(benchmark::State& state) {
  Prepare(state, true);
  ReadLoop(state, [](const std::string& key) { return shared_setup->Reader().Get(key); });
  Finish(state, true);
}

BENCHMARK(BM_GeneralizedCacheGet)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NonBlockableGetUnlocked)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ProtectedCacheGetLocked)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MainMissThenProtectedGet)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NonBlockableGetLocked)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
