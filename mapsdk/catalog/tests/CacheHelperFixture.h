#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "tests/support/TempDirectory.h"

namespace tesk::test {

/// A cache helper whose protected cache comes from a test's factory when one
/// is set: the seam through which tests make the protected cache fail to open.
class FactoryCacheHelper : public quellan::datastore::CacheHelper {
 public:
  using Factory = std::function<std::shared_ptr<quellan::datastore::GeneralizedCache>(
      const cache::GeneralizedCacheSettings&)>;
  using CacheHelper::CacheHelper;

  void SetFactory(Factory factory) { factory_ = std::move(factory); }
  /// The settings of the last protected cache asked for.
  const cache::GeneralizedCacheSettings& LastSettings() const { return last_settings_; }

  std::shared_ptr<quellan::datastore::GeneralizedCache> CreateGeneralizedCache(
      cache::GeneralizedCacheSettings settings) override {
    last_settings_ = settings;
    return factory_ ? factory_(settings) : CacheHelper::CreateGeneralizedCache(std::move(settings));
  }

 private:
  Factory factory_;
  cache::GeneralizedCacheSettings last_settings_;
};

/// A main generalized cache over "mutable" and "protected" folders of a
/// temporary directory, and a helper over it, as the catalog manager makes
/// them, without a memory tier. Values are texts.
class CacheHelperFixture : public ::testing::Test {
 protected:
  CacheHelperFixture() {
    settings_.cache_settings.disk_path_mutable = temp_.Join("mutable");
    settings_.cache_settings.disk_path_protected = temp_.Join("protected");
    // Without a memory tier, what the main cache answers is what its storages
    // hold.
    settings_.cache_settings.max_memory_cache_size = 0;
  }

  void SetUp() override { OpenMain(); }

  void TearDown() override {
    helper_.reset();
    main_.reset();
  }

  void OpenMain() {
    cache::GeneralizedCacheSettings settings;
    static_cast<cache::CacheSettings&>(settings) = settings_.cache_settings;
    main_ = std::make_shared<quellan::datastore::GeneralizedCache>(settings);
    ASSERT_EQ(main_->Open(), quellan::datastore::Error::kNone);
    helper_ = std::make_unique<FactoryCacheHelper>(main_, settings_, 0);
  }

  static cache::SharedBytes Bytes(const std::string& text) {
    return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
  }

  static std::string Text(const cache::SharedBytes& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<null>");
  }

  /// Writes the key into the protected folder through the helper's lock.
  void PutProtected(const std::string& key, const std::string& value) {
    ASSERT_EQ(helper_->Lock(), quellan::datastore::Error::kNone);
    ASSERT_TRUE(helper_->Write(key, Bytes(value)).IsSuccessful());
    helper_->Release();
  }

  TempDirectory temp_;
  quellan::datastore::DataStoreServerSettings settings_;
  std::shared_ptr<quellan::datastore::GeneralizedCache> main_;
  std::unique_ptr<FactoryCacheHelper> helper_;
};

}  // namespace tesk::test
