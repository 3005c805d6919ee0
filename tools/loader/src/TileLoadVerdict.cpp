#include "tools/loader/TileLoadVerdict.h"

#include <algorithm>

#include "tools/loader/LoadedLayers.h"

namespace sorv::maps::ulvo {

namespace {

namespace datastore = tesk::quellan::datastore;

// The error's name, after what it means to a user where that is plain.
std::string Explained(datastore::Error error, const std::string& unmade_connection) {
  const std::string name = datastore::ErrorToString(error);
  switch (error) {
    case datastore::Error::kNetworkConnectionError:
      if (!unmade_connection.empty()) {
        // The platform may well be there: this process had no descriptor,
        // thread or memory for the connection.
        return "this process could not make the connection: " + unmade_connection + " (" + name + ")";
      }
      [[fallthrough]];
    case datastore::Error::kServiceUnavailable:
      // Nothing listens where the platform or its account service should,
      // the name does not resolve, or the connection broke before an answer.
      return "the platform could not be reached (" + name + ")";
    case datastore::Error::kTimeOut:
      return "the platform could not be reached: no answer in time (" + name + ")";
    case datastore::Error::kCertificateRejected:
      return "the platform's certificate was not accepted (" + name + ")";
    case datastore::Error::kAccessDenied:
    case datastore::Error::kForbidden:
      return "the platform refused access (" + name + ")";
    case datastore::Error::kInvalidData:
      // Also a token, lookup or metadata answer that does not read or ran
      // past its size limit, not only the map data itself.
      return "an answer of the platform or the map data does not read (" + name + ")";
    case datastore::Error::kIncompleteData:
      return "the map data does not read (" + name + ")";
    case datastore::Error::kUnknownLayer:
      return "the catalog has no such layer (" + name + ")";
    case datastore::Error::kNoSpaceLeft:
      return "no space left on the disk of the cache (" + name + ")";
    case datastore::Error::kCacheIO:
    case datastore::Error::kProtectedCacheCorrupted:
      return "the cache could not be used (" + name + ")";
    default:
      return name;
  }
}

}  // namespace

TileLoadVerdict JudgeTileLoad(const TileLoadResponse& response, const std::vector<std::string>& layers,
                              const std::string& unmade_connection) {
  TileLoadVerdict verdict;
  if (!response.IsSuccessful()) {
    verdict.cause = "the load failed: " + Explained(response.GetError(), unmade_connection);
    return verdict;
  }
  const TileLoadResult& result = response.GetResult();
  bool any_came_back = false;
  for (const std::string& name : layers) {
    const LayerLoadResponse* entry = FindLayerEntry(result, name);
    if (entry == nullptr) {
      verdict.failed_layers.push_back(name + ": no answer for the layer");
    } else if (entry->IsSuccessful() || entry->GetError() == datastore::Error::kNoContent) {
      any_came_back = true;
    } else {
      verdict.failed_layers.push_back(name + ": " + Explained(entry->GetError(), unmade_connection));
    }
  }
  if (!any_came_back) {
    verdict.cause =
        verdict.failed_layers.empty() ? std::string("no layer was asked for") : verdict.failed_layers.front();
    verdict.failed_layers.clear();
    return verdict;
  }
  verdict.loaded = true;
  return verdict;
}

}  // namespace sorv::maps::ulvo
