/*
 * Stores, finds, promotes and removes blob data in a key-value cache for one catalog. Put, Get,
 * IsCached, Promote and Clear all build their key through Key, so an entry written by one is found
 * by the others. The cache pointer may be null, and each of these methods checks it before use:
 * writes and clears then report success, lookups report a miss, and Promote does nothing.
 */
#include "platform/dataservice/read/repositories/DataCacheRepository.h"

#include <utility>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/log/Log.h"

namespace tesk::dataservice::read::repository {
namespace {

constexpr char kDataCacheRepositoryLogTag[] = "DataCacheRepository";

// Stands for an operation with no cache behind it: nothing had to be done, so it counts as
// success, not as an error.
DataCacheRepository::OperationOutcome DataCacheSuccess() { return {client::ApiNoResult()}; }

}  // namespace

DataCacheRepository::DataCacheRepository(const client::VKN& catalog, std::shared_ptr<cache::KeyValueCache> cache,
                                         std::chrono::seconds default_expiry)
    : vkn_(catalog.ToCatalogVKNString()),
      cache_(std::move(cache)),
      default_expiry_(static_cast<std::int64_t>(default_expiry.count())) {}

std::string DataCacheRepository::Key(const std::string& layer_id, const std::string& data_handle) const {
  return cache::KeyGenerator::CreateDataHandleKey(vkn_, layer_id, data_handle);
}

DataCacheRepository::OperationOutcome DataCacheRepository::Put(const model::Data& data, const std::string& layer_id,
                                                               const std::string& data_handle) {
  const std::string key = Key(layer_id, data_handle);
  TESK_LOG(logging::Level::kTrace, kDataCacheRepositoryLogTag, "Put -> '%s'", key.c_str());
  if (!cache_) {
    return DataCacheSuccess();
  }
  // Each entry gets the expiry given at construction, in seconds. A failed write is logged here
  // and still returned, so the caller decides whether it matters.
  auto outcome = cache_->Write(key, data, default_expiry_);
  if (!outcome.IsSuccessful()) {
    TESK_LOG_ERROR(kDataCacheRepositoryLogTag, "Failed to write -> '%s'", key.c_str());
  }
  return outcome;
}

std::optional<model::Data> DataCacheRepository::Get(const std::string& layer_id, const std::string& data_handle) {
  const std::string key = Key(layer_id, data_handle);
  TESK_LOG(logging::Level::kTrace, kDataCacheRepositoryLogTag, "Get '%s'", key.c_str());
  if (!cache_) {
    return std::nullopt;
  }
  auto data = cache_->Get(key);
  if (!data) {
    return std::nullopt;
  }
  return data;
}

bool DataCacheRepository::IsCached(const std::string& layer_id, const std::string& data_handle) const {
  // The null check comes first, so without a cache no key is built and the answer is false.
  return cache_ && cache_->Contains(Key(layer_id, data_handle));
}

void DataCacheRepository::Promote(const std::string& layer_id, const std::string& data_handle) {
  if (cache_) {
    cache_->Promote(Key(layer_id, data_handle));
  }
}

DataCacheRepository::OperationOutcome DataCacheRepository::Clear(const std::string& layer_id,
                                                                 const std::string& data_handle) {
  const std::string key = Key(layer_id, data_handle);
  TESK_LOG(logging::Level::kTrace, kDataCacheRepositoryLogTag, "Clear -> '%s'", key.c_str());
  if (!cache_) {
    return DataCacheSuccess();
  }
  return cache_->DeleteByPrefix(key);
}

}  // namespace tesk::dataservice::read::repository
