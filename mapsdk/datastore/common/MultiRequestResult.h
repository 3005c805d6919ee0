#pragma once

#include <cstddef>
#include <unordered_map>

namespace tesk::quellan::datastore {

/// The joined answer of a request fanned out over several catalogs (or over
/// the entries of one request): one value per catalog handle, or per entry
/// index, of the sub-requests that succeeded. Failed and cancelled
/// sub-requests have no entry.
template <typename T>
using MultiRequestResult = std::unordered_map<std::size_t, T>;

}  // namespace tesk::quellan::datastore
