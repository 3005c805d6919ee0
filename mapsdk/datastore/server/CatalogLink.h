#pragma once

// The server's link requests are the records that the catalog manager's
// linked-catalogs storage keeps: one type, so that a request goes to the
// storage unchanged.
#include "mapsdk/catalog/CatalogLink.h"
