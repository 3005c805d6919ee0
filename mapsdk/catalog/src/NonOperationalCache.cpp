#include "mapsdk/catalog/NonOperationalCache.h"

#include "platform/core/client/ErrorCode.h"

namespace tesk::quellan::datastore {

bool NonOperationalCache::Put(const std::string&, cache::SharedBytes, std::int64_t) { return true; }

bool NonOperationalCache::Put(const std::string&, const boost::any&, const cache::ValueEncoder&, std::int64_t) {
  return true;
}

cache::SharedBytes NonOperationalCache::Get(const std::string&) { return nullptr; }

boost::any NonOperationalCache::Get(const std::string&, const cache::ValueDecoder&) { return {}; }

bool NonOperationalCache::Remove(const std::string&) { return true; }

bool NonOperationalCache::RemoveKeysWithPrefix(const std::string&) { return true; }

bool NonOperationalCache::Contains(const std::string&) const { return false; }

bool NonOperationalCache::Protect(const cache::KeyList&) { return false; }

bool NonOperationalCache::Release(const cache::KeyList&) { return false; }

bool NonOperationalCache::IsProtected(const std::string&) const { return false; }

void NonOperationalCache::Promote(const std::string&) {}

cache::KeyValueCache::ReadResponse NonOperationalCache::Read(const std::string&) {
  return client::ApiError(client::ErrorCode::kNotFound, "Resource not found");
}

cache::KeyValueCache::OperationOutcome NonOperationalCache::Write(const std::string&, const cache::SharedBytes&,
                                                                  std::int64_t) {
  return client::ApiNoResult{};
}

cache::KeyValueCache::OperationOutcome NonOperationalCache::Delete(const std::string&) {
  return client::ApiNoResult{};
}

cache::KeyValueCache::OperationOutcome NonOperationalCache::DeleteByPrefix(const std::string&) {
  return client::ApiNoResult{};
}

}  // namespace tesk::quellan::datastore
