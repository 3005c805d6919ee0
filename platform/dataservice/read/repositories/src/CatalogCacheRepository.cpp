/*
 * Stores and reads one catalog's latest version under a single key, and can drop every record of
 * that catalog. The cache holds the version as a typed value, with one lambda to write it as JSON
 * and another to parse it back. Without a cache, writes report failure and reads find nothing.
 */
#include "platform/dataservice/read/repositories/CatalogCacheRepository.h"

#include <rapidjson/document.h>

#include <string>
#include <utility>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"
#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/model/JsonModels.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kCatalogCacheRepositoryLogTag[] = "CatalogCacheRepository";

// Caps the lifetime at kDefaultExpiry: a longer duration, such as seconds::max(), becomes exactly
// that constant, and a shorter one keeps its count.
std::int64_t ExpirySeconds(std::chrono::seconds expiry) {
  if (expiry.count() >= cache::KeyValueCache::kDefaultExpiry) {
    return cache::KeyValueCache::kDefaultExpiry;
  }
  return static_cast<std::int64_t>(expiry.count());
}

}  // namespace

CatalogCacheRepository::CatalogCacheRepository(const client::VKN& catalog, std::shared_ptr<cache::KeyValueCache> cache,
                                               std::chrono::seconds default_expiry)
    : catalog_(catalog), cache_(std::move(cache)), default_expiry_(default_expiry) {}

bool CatalogCacheRepository::PutVersion(const model::VersionResponse& version) {
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(catalog_.ToCatalogVKNString());
  TESK_LOG(logging::Level::kTrace, kCatalogCacheRepositoryLogTag, "PutVersion -> '%s'", key.c_str());
  if (!cache_) {
    return false;
  }
  // The lambda captures its own copy of the version, so it stays valid even if it runs after the
  // caller's object is gone.
  return cache_->Put(
      key, boost::any(version), [version] { return model::SerializeToJson(version); },
      ExpirySeconds(default_expiry_));
}

std::optional<model::VersionResponse> CatalogCacheRepository::GetVersion() {
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(catalog_.ToCatalogVKNString());
  TESK_LOG(logging::Level::kTrace, kCatalogCacheRepositoryLogTag, "GetVersion -> '%s'", key.c_str());
  if (!cache_) {
    return std::nullopt;
  }
  const boost::any value = cache_->Get(key, [](const std::string& text) {
    model::VersionResponse version;
    tesk::json::Document document;
    if (model::ParseJsonText(text, document) && document.IsObject()) {
      model::FromJson(document, version);
    }
    return boost::any(version);
  });
  if (value.empty()) {
    return std::nullopt;
  }
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a value of
  // another type under this key counts as not found.
  if (const auto* version = boost::any_cast<model::VersionResponse>(&value)) {
    return *version;
  }
  return std::nullopt;
}

bool CatalogCacheRepository::Clear() {
  const std::string catalog = catalog_.ToCatalogVKNString();
  TESK_LOG(logging::Level::kTrace, kCatalogCacheRepositoryLogTag, "Clear -> '%s'",
           cache::KeyGenerator::CreateCatalogKey(catalog).c_str());
  if (!cache_) {
    // Having no cache counts as success here, unlike in PutVersion, since there is nothing to
    // remove.
    return true;
  }
  // Every record of this catalog begins with "<vkn>::"; the bare text would
  // also reach other catalogs whose names begin with it ("<vkn>-patch").
  return cache_->RemoveKeysWithPrefix(catalog + "::");
}

}  // namespace tesk::dataservice::read::repository
