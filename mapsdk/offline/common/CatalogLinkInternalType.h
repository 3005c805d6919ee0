#pragma once

#include <cstdint>
#include <string>

namespace tesk::quellan::datastore {

/// Why a catalog is linked to a master catalog: an indirect dependency, or
/// the patch catalog of an update. Stored in one byte; the installed-regions
/// journal records only kIndirect by name (see JournalJson.h).
enum class CatalogLinkInternalType : std::uint8_t {
  kIndirect = 0,
  kUpdatePatch = 1,
};

/// "kIndirect" or "kUpdatePatch"; "Unknown" for any other value.
std::string CatalogLinkInternalTypeToString(CatalogLinkInternalType type);

}  // namespace tesk::quellan::datastore
