#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LoopbackAnswer.h"
#include "tools/localplatform/CatalogFolder.h"
#include "tools/localplatform/RequestTarget.h"

namespace tesk::localplatform::detail {

/// The lookup, metadata, query and blob answers over a catalog folder, with
/// the versions above `visible_up_to` hidden from every answer: a version of
/// a catalog is hidden when its number is above it, or when it depends on a
/// version above it of a catalog the folder serves (a patch catalog's
/// version that leads to a hidden map version). Callers have checked the
/// bearer token; everything here is a pure function of its arguments.
class CatalogRoutes {
 public:
  CatalogRoutes(const CatalogFolder& folder, std::int64_t visible_up_to, std::string origin)
      : folder_(folder), visible_up_to_(visible_up_to), origin_(std::move(origin)) {}

  /// Segments after "lookup", "v1".
  test::LoopbackAnswer Lookup(const std::string& method, const RequestTarget& target) const;
  /// Segments after "direct", "v1".
  test::LoopbackAnswer Catalog(const std::string& method, const RequestTarget& target, const std::string& body) const;

 private:
  /// A layer's partition list at a version, or the refusal to answer.
  struct LayerAt {
    const std::vector<CatalogFolder::Partition>* list = nullptr;
    std::optional<test::LoopbackAnswer> refusal;
  };

  /// Whether `version` of its catalog shows in the answers.
  bool Shows(const CatalogFolder::Version& version) const;
  /// Whether the version numbered `version` of `catalog` shows.
  bool Shows(const CatalogFolder::Catalog& catalog, std::int64_t version) const;

  /// The list at `version_text` (the latest visible version when absent).
  LayerAt FindLayer(const CatalogFolder::Catalog& catalog, const std::string& layer,
                    const std::optional<std::string>& version_text) const;
  test::LoopbackAnswer Metadata(const CatalogFolder::Catalog& catalog, const std::string& method,
                                const RequestTarget& target, const std::string& body) const;
  test::LoopbackAnswer Query(const CatalogFolder::Catalog& catalog, const std::string& method,
                             const RequestTarget& target) const;
  test::LoopbackAnswer Blob(const CatalogFolder::Catalog& catalog, const std::string& method,
                            const RequestTarget& target) const;

  const CatalogFolder& folder_;
  std::int64_t visible_up_to_;
  std::string origin_;
};

}  // namespace tesk::localplatform::detail
