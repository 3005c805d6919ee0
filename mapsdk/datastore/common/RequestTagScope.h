#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/core/log/LogContext.h"
#include "platform/core/log/ScopedLogContext.h"

namespace tesk::quellan::datastore {

/// Puts request tags (operation, catalog and version, layer group, tile)
/// into the calling thread's log context for the synchronous part of an
/// operation. The scope installs a copy of the thread's context with its
/// tags added, so an inner scope starts from the outer tags and an outer
/// value shows again once the inner scope that replaced it ends. Tasks queued
/// while a scope is open run under its tags, also after it has closed.
///
/// An installed map is never written: tasks queued under it may read it on
/// other threads at any time. A setter therefore installs a new copy with the
/// tag changed; call setters only while this scope is the innermost one of
/// its thread. A scope lives on the stack of the thread that opened it and
/// ends there, in reverse order of opening. Not copyable. Catalog versions
/// print signed, "-1" for none.
class RequestTagScope {
 public:
  /// Installs a copy of the thread's current tags (none: an empty map).
  RequestTagScope();

  /// "api".
  explicit RequestTagScope(std::string api);
  /// "api", "c_vkn", "c_ver".
  RequestTagScope(std::string api, const client::VKN& catalog, std::int64_t version);
  /// "api", "c_vkn", "lg".
  RequestTagScope(std::string api, const client::VKN& catalog, std::string layer_group);
  /// "api", "lg".
  RequestTagScope(std::string api, std::string layer_group);
  /// "api", "lg", "c_vkn", "c_ver".
  RequestTagScope(std::string api, std::string layer_group, const client::VKN& catalog, std::int64_t version);
  /// "api", "tile".
  RequestTagScope(std::string api, const geo::TileKey& tile);
  /// "api", "tile", "lg".
  RequestTagScope(std::string api, const geo::TileKey& tile, std::string layer_group);
  /// "c_vkn", "c_ver".
  RequestTagScope(const client::VKN& catalog, std::int64_t version);
  /// "c_vkn", "c_ver", "lg", "tile".
  RequestTagScope(const client::VKN& catalog, std::int64_t version, std::string layer_group, const geo::TileKey& tile);

  /// Reinstalls the context that was current when the scope opened.
  ~RequestTagScope();

  RequestTagScope(const RequestTagScope&) = delete;
  RequestTagScope& operator=(const RequestTagScope&) = delete;

  void SetApi(std::string api);
  void SetCatalogVkn(const client::VKN& catalog);
  /// A resource name that is already text.
  void SetCatalogVkn(std::string catalog_text);
  void SetCatalogVersion(std::int64_t version);
  void SetLayerGroup(std::string layer_group);
  void SetTile(const geo::TileKey& tile);

 private:
  using Tags = std::vector<std::pair<const std::string*, std::string>>;

  explicit RequestTagScope(Tags tags);
  void Set(const std::string& key, std::string value);

  logging::LogContext::Ptr context_;
  std::optional<logging::ScopedLogContext> guard_;
};

}  // namespace tesk::quellan::datastore
