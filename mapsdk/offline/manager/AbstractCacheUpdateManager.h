#pragma once

namespace tesk::quellan::datastore {

/// The offline-regions manager as callers outside the data-store server
/// reach it (through the server's accessor): the regions a master catalog
/// offers, their installation, update and removal in the protected cache.
/// The server owns the manager; a caller never deletes it.
class AbstractCacheUpdateManager {
 public:
  virtual ~AbstractCacheUpdateManager() = default;
};

}  // namespace tesk::quellan::datastore
