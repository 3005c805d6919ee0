/*
 * Checks the storage of links between master and linked catalogs, which can be walked from either
 * side. A catalog may be a master or be linked, but not both, so links cannot form chains.
 * Requests are lists that take effect as a whole: one bad entry undoes those before it. Log lines
 * are compared as well, because they tell which entry was refused and why.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/LinkedCatalogsStorage.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace linked_catalogs_test {

using Type = CatalogLinkInternalType;
using Visited = std::vector<std::pair<std::string, Type>>;

CatalogLink Link(std::string master, std::string linked, Type type = Type::kIndirect) {
  return CatalogLink{std::move(master), std::move(linked), type};
}

// Also demands that the visitor is called exactly once, even for a master without links, which
// then gets an empty list.
Visited Linked(const LinkedCatalogsStorage& storage, const std::string& master) {
  Visited visited;
  int calls = 0;
  storage.ForEachLinkedCatalog(master, [&](const std::vector<LinkedCatalogsStorage::LinkedCatalog>& list) {
    ++calls;
    // Copies the name out of the reference wrapper, so the result does not depend on the storage's
    // list after the visit.
    for (const auto& [vkn, type] : list) visited.emplace_back(vkn.get(), type);
  });
  EXPECT_EQ(calls, 1);
  return visited;
}

Visited Masters(const LinkedCatalogsStorage& storage, const std::string& linked) {
  Visited visited;
  storage.ForEachMasterCatalog(linked, [&](const std::vector<LinkedCatalogsStorage::LinkedCatalog>& list) {
    for (const auto& [vkn, type] : list) visited.emplace_back(vkn.get(), type);
  });
  return visited;
}

std::string Invalid(const std::string& master, const std::string& linked, const std::string& type) {
  return "Failed to add linked catalogs - invalid input catalog, master_catalog_vkn='" + master +
         "', linked_catalog_vkn='" + linked + "', link_internal_type=" + type;
}

TEST(LinkedCatalogsStorageTest, LinksNeverChain) {
  LinkedCatalogsStorage storage;
  test::LogCapture log;
  ASSERT_TRUE(storage.AddLinks({Link("A", "B")}));
  ASSERT_TRUE(storage.AddLinks({Link("A", "C", Type::kUpdatePatch)}));
  EXPECT_TRUE(log.Contains(
      "Added linked catalogs, master_catalog_vkn='A', linked_catalog_vkn='C', link_internal_type=kUpdatePatch"));

  struct Case {
    CatalogLink link;
    std::string line;
  };
  // The first three break the rule on roles, the last is a plain duplicate; the two kinds give
  // different log lines.
  const Case refused[] = {
      {Link("B", "D"), Invalid("B", "D", "kIndirect")},  // B is linked
      {Link("E", "A"), Invalid("E", "A", "kIndirect")},  // A is a master
      {Link("F", "F"), Invalid("F", "F", "kIndirect")},  // a catalog linked to itself
      {Link("A", "B"),
       "Failed to add linked catalogs, master_catalog_vkn='A', linked_catalog_vkn='B', "
       "link_internal_type=kIndirect"},  // stored already
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.line);
    EXPECT_FALSE(storage.AddLinks({c.link}));
    EXPECT_TRUE(log.Contains(c.line));
  }
  // An unknown type is stored as given and printed "Unknown".
  EXPECT_TRUE(storage.AddLinks({Link("A", "D", static_cast<Type>(2))}));
  EXPECT_TRUE(log.Contains("linked_catalog_vkn='D', link_internal_type=Unknown"));
  EXPECT_EQ(Linked(storage, "A"),
            (Visited{{"B", Type::kIndirect}, {"C", Type::kUpdatePatch}, {"D", static_cast<Type>(2)}}));
  EXPECT_EQ(Masters(storage, "C"), (Visited{{"A", Type::kUpdatePatch}}));
  // The refused link from F to itself left no trace.
  EXPECT_TRUE(Linked(storage, "F").empty());
  // Being a master does not count as being linked; the question concerns the linked side alone.
  EXPECT_TRUE(storage.IsNotLinked("A"));
  EXPECT_FALSE(storage.IsNotLinked("B"));
}

TEST(LinkedCatalogsStorageTest, RequestsApplyWholeOrNotAtAll) {
  LinkedCatalogsStorage storage;
  test::LogCapture log;
  // The first entry makes B a linked catalog, so the second, with B as master, is refused and the
  // first is taken back.
  EXPECT_FALSE(storage.AddLinks({Link("A", "B"), Link("B", "C")}));
  // The line for the first entry stays in the log although its link was undone.
  EXPECT_TRUE(log.Contains("Added linked catalogs, master_catalog_vkn='A', linked_catalog_vkn='B'"));
  EXPECT_TRUE(storage.IsNotLinked("B"));
  EXPECT_TRUE(Linked(storage, "A").empty());

  EXPECT_FALSE(storage.AddLinks({}));
  // An empty name makes the request invalid, just as an empty list does.
  EXPECT_FALSE(storage.AddLinks({Link("A", "")}));
  EXPECT_TRUE(log.Contains("Failed to add linked catalogs, request is invalid"));

  // The type is part of a link's identity, so the same pair can be stored twice with different
  // types.
  ASSERT_TRUE(storage.AddLinks({Link("A", "B"), Link("A", "B", Type::kUpdatePatch)}));
  EXPECT_FALSE(storage.RemoveLinks({Link("A", "B", Type::kUpdatePatch), Link("A", "C")}));
  EXPECT_TRUE(
      log.Contains("Failed to remove linked catalogs, master_catalog_vkn='A', linked_catalog_vkn='C', "
                   "link_internal_type=kIndirect"));
  // A to C was not stored, so the removal ahead of it was reverted and both links remain.
  EXPECT_EQ(Linked(storage, "A").size(), 2U);
  EXPECT_FALSE(storage.RemoveLinks({}));
  EXPECT_TRUE(log.Contains("Failed to remove linked catalogs, request is invalid"));

  // Removal matches by content, not by the order of adding.
  EXPECT_TRUE(storage.RemoveLinks({Link("A", "B", Type::kUpdatePatch), Link("A", "B")}));
  EXPECT_TRUE(Linked(storage, "A").empty());
  EXPECT_TRUE(storage.IsNotLinked("B"));
}

}  // namespace linked_catalogs_test
}  // namespace
}  // namespace tesk::quellan::datastore
