/*
 * Keeps a set of typed links from a master catalog to a linked one, one level deep: a catalog is
 * never master in one link and linked in another. AddLinks and RemoveLinks work on a copy of the
 * set and swap it in at the end, so a request takes effect whole or not at all. The lookups scan
 * the set, and one mutex guards all access to it.
 */
#include "mapsdk/catalog/LinkedCatalogsStorage.h"

#include <algorithm>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kLinkedCatalogsStorageLogTag[] = "LinkedCatalogsStorage";

// An empty list is refused as well as a link with an empty name on either side, so callers get
// false for a request that would change nothing.
bool IsValidRequest(const std::vector<CatalogLink>& links) {
  return !links.empty() && std::none_of(links.begin(), links.end(), [](const CatalogLink& link) {
    return link.master_catalog_vkn.empty() || link.linked_catalog_vkn.empty();
  });
}

}  // namespace

// The three values of every line below: master, linked, type text.
#define TESK_LINK_ARGS(link)                                                          \
  (link).master_catalog_vkn.c_str(), (link).linked_catalog_vkn.c_str(),               \
      CatalogLinkInternalTypeToString((link).type).c_str()

bool LinkedCatalogsStorage::AddLinks(const std::vector<CatalogLink>& links) {
  if (!IsValidRequest(links)) {
    TESK_LOG_WARNING(kLinkedCatalogsStorageLogTag, "Failed to add linked catalogs, request is invalid");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Each link is checked against this copy, which already holds the earlier links of the same
  // request. Two links that are fine alone but form a chain together are therefore refused too.
  std::set<Link> updated = links_;
  for (const CatalogLink& link : links) {
    const std::string& master = link.master_catalog_vkn;
    const std::string& linked = link.linked_catalog_vkn;
    if (master.empty() || linked.empty()) {
      TESK_LOG_WARNING(kLinkedCatalogsStorageLogTag,
                       "Failed to add linked catalogs - empty input catalog, master_catalog_vkn='%s', "
                       "linked_catalog_vkn='%s', link_internal_type=%s",
                       TESK_LINK_ARGS(link));
      return false;
    }
    // A self-link would be a chain of its own: a caller following links
    // from the master would never stop.
    const bool chains = master == linked || std::any_of(updated.begin(), updated.end(), [&](const Link& stored) {
                          // With (A, B) stored, (B, C) is refused because B is already linked, and
                          // (C, A) because A is already a master. (A, C) and (D, B) pass: a master
                          // may have several linked catalogs, and a linked one several masters.
                          return std::get<0>(stored) == linked || std::get<1>(stored) == master;
                        });
    if (chains) {
      TESK_LOG_WARNING(kLinkedCatalogsStorageLogTag,
                       "Failed to add linked catalogs - invalid input catalog, master_catalog_vkn='%s', "
                       "linked_catalog_vkn='%s', link_internal_type=%s",
                       TESK_LINK_ARGS(link));
      return false;
    }
    // A link that is already there fails the whole request. The type is part of the key, so the
    // same pair with another type is a separate link.
    if (!updated.emplace(master, linked, link.type).second) {
      TESK_LOG_WARNING(kLinkedCatalogsStorageLogTag,
                       "Failed to add linked catalogs, master_catalog_vkn='%s', linked_catalog_vkn='%s', "
                       "link_internal_type=%s",
                       TESK_LINK_ARGS(link));
      return false;
    }
    TESK_LOG_INFO(kLinkedCatalogsStorageLogTag,
                  "Added linked catalogs, master_catalog_vkn='%s', linked_catalog_vkn='%s', link_internal_type=%s",
                  TESK_LINK_ARGS(link));
  }
  links_.swap(updated);
  return true;
}

bool LinkedCatalogsStorage::RemoveLinks(const std::vector<CatalogLink>& links) {
  if (!IsValidRequest(links)) {
    TESK_LOG_WARNING(kLinkedCatalogsStorageLogTag, "Failed to remove linked catalogs, request is invalid");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<Link> updated = links_;
  for (const CatalogLink& link : links) {
    // All three values must match a stored link. Listing a link twice fails the request, since the
    // second erase finds nothing, and links_ then stays as it was.
    if (updated.erase(Link(link.master_catalog_vkn, link.linked_catalog_vkn, link.type)) == 0) {
      TESK_LOG_WARNING(kLinkedCatalogsStorageLogTag,
                       "Failed to remove linked catalogs, master_catalog_vkn='%s', linked_catalog_vkn='%s', "
                       "link_internal_type=%s",
                       TESK_LINK_ARGS(link));
      return false;
    }
    TESK_LOG_INFO(kLinkedCatalogsStorageLogTag,
                  "Removed linked catalogs, master_catalog_vkn='%s', linked_catalog_vkn='%s', link_internal_type=%s",
                  TESK_LINK_ARGS(link));
  }
  links_.swap(updated);
  return true;
}

#undef TESK_LINK_ARGS

// The visitor is called once with the whole list, even an empty one. It runs under the lock,
// because the list refers to strings inside links_: it must not call back into this storage, which
// would lock the mutex again, nor keep the references after it returns.
void LinkedCatalogsStorage::ForEachLinkedCatalog(const std::string& master_vkn, const LinkVisitor& visitor) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LinkedCatalog> linked;
  for (const Link& link : links_) {
    if (std::get<0>(link) == master_vkn) {
      linked.emplace_back(std::cref(std::get<1>(link)), std::get<2>(link));
    }
  }
  visitor(linked);
}

// The reverse lookup, with the same rules for the visitor. The linked name is second in the key,
// so the set's order cannot narrow the search and every link is looked at.
void LinkedCatalogsStorage::ForEachMasterCatalog(const std::string& linked_vkn, const LinkVisitor& visitor) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LinkedCatalog> masters;
  for (const Link& link : links_) {
    if (std::get<1>(link) == linked_vkn) {
      masters.emplace_back(std::cref(std::get<0>(link)), std::get<2>(link));
    }
  }
  visitor(masters);
}

// Looks at the linked side alone: a catalog that is only a master, or that is not stored at all,
// gives true.
bool LinkedCatalogsStorage::IsNotLinked(const std::string& vkn) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::none_of(links_.begin(), links_.end(), [&vkn](const Link& link) { return std::get<1>(link) == vkn; });
}

}  // namespace tesk::quellan::datastore
