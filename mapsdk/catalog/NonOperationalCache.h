#pragma once

#include <cstdint>
#include <string>

#include "platform/cache/KeyValueCache.h"

namespace tesk::quellan::datastore {

/// A cache that stores nothing. A map catalog puts one in place of the real
/// cache in the client settings of a patch catalog whose data must not be
/// kept: writes succeed without effect, every read finds nothing (Get answers
/// a null pointer, Read "Resource not found"), so the reader always goes to
/// the network. Protection is refused.
///
/// Stateless: any thread may call any operation at any time. Held by shared
/// ownership by the settings copies that use it.
class NonOperationalCache final : public cache::KeyValueCache {
 public:
  bool Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) override;
  bool Put(const std::string& key, const boost::any& value, const cache::ValueEncoder& encoder,
           std::int64_t expiry) override;
  cache::SharedBytes Get(const std::string& key) override;
  boost::any Get(const std::string& key, const cache::ValueDecoder& decoder) override;
  bool Remove(const std::string& key) override;
  bool RemoveKeysWithPrefix(const std::string& prefix) override;
  bool Contains(const std::string& key) const override;
  bool Protect(const cache::KeyList& keys) override;
  bool Release(const cache::KeyList& keys) override;
  bool IsProtected(const std::string& key) const override;
  void Promote(const std::string& key) override;
  ReadResponse Read(const std::string& key) override;
  OperationOutcome Write(const std::string& key, const cache::SharedBytes& value, std::int64_t expiry) override;
  OperationOutcome Delete(const std::string& key) override;
  OperationOutcome DeleteByPrefix(const std::string& prefix) override;
};

}  // namespace tesk::quellan::datastore
