#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CatalogLink.h"
#include "mapsdk/offline/common/CatalogLinkInternalType.h"

namespace tesk::quellan::datastore {

/// The catalog links of the process: a master catalog names other catalogs
/// whose data goes with it, each with a link type. Links never chain: a new
/// link is refused when its linked catalog is already a master, when its
/// master is already a linked catalog, or when it links a catalog to itself,
/// so a caller that follows links from a master reaches leaves only.
/// The same pair may be stored once per link type. Nothing is persisted.
///
/// AddLinks and RemoveLinks apply a whole request or nothing. Log tag
/// "LinkedCatalogsStorage".
///
/// Threads: any. One mutex guards the set for the whole of each operation,
/// and the visitors of ForEachLinkedCatalog and ForEachMasterCatalog run
/// under it: a visitor must not call the storage, and must copy any name it
/// keeps (the references point into the storage).
class LinkedCatalogsStorage {
 public:
  /// A catalog named by a link, and the link's type.
  using LinkedCatalog = std::pair<std::reference_wrapper<const std::string>, CatalogLinkInternalType>;
  using LinkVisitor = std::function<void(const std::vector<LinkedCatalog>&)>;

  /// True when every link was added; false (nothing changed) for an empty
  /// request, an empty name, a chain, a self-link or a link already stored.
  bool AddLinks(const std::vector<CatalogLink>& links);
  /// True when every link was removed; false (nothing changed) for an empty
  /// request, an empty name or a link that is not stored.
  bool RemoveLinks(const std::vector<CatalogLink>& links);

  /// Calls the visitor once with the (linked catalog, type) pairs of the
  /// master, sorted by name, then type; possibly none.
  void ForEachLinkedCatalog(const std::string& master_vkn, const LinkVisitor& visitor) const;
  /// Calls the visitor once with the (master catalog, type) pairs of the
  /// linked catalog, sorted by name, then type; possibly none.
  void ForEachMasterCatalog(const std::string& linked_vkn, const LinkVisitor& visitor) const;
  /// True when no link names `vkn` as its linked catalog.
  bool IsNotLinked(const std::string& vkn) const;

 private:
  using Link = std::tuple<std::string, std::string, CatalogLinkInternalType>;

  mutable std::mutex mutex_;
  std::set<Link> links_;
};

}  // namespace tesk::quellan::datastore
