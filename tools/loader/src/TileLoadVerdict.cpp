#include "tools/loader/TileLoadVerdict.h"

#include <algorithm>
#include <string_view>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "tools/loader/LoadedLayers.h"

namespace sorv::maps::ulvo {

namespace {

namespace datastore = tesk::quellan::datastore;

// What the error means to a user where that is plain; empty where the
// code's name says all there is.
std::string Meaning(datastore::Error error) {
  switch (error) {
    case datastore::Error::kNetworkConnectionError:
    case datastore::Error::kServiceUnavailable:
      // Nothing listens where the platform or its account service should,
      // the name does not resolve, or the connection broke before an answer.
      return "the platform could not be reached";
    case datastore::Error::kTimeOut:
      return "the platform could not be reached: no answer in time";
    case datastore::Error::kCertificateRejected:
      return "the platform's certificate was not accepted";
    case datastore::Error::kAccessDenied:
    case datastore::Error::kForbidden:
      return "the platform refused access";
    case datastore::Error::kInvalidData:
      // Also a token, lookup or metadata answer that does not read or ran
      // past its size limit, not only the map data itself.
      return "an answer of the platform or the map data does not read";
    case datastore::Error::kIncompleteData:
      return "the map data does not read";
    case datastore::Error::kUnknownLayer:
      return "the catalog has no such layer";
    case datastore::Error::kNoSpaceLeft:
      return "no space left on the disk of the cache";
    case datastore::Error::kCacheIO:
    case datastore::Error::kProtectedCacheCorrupted:
      return "the cache could not be used";
    default:
      return std::string();
  }
}

// Whether `reason` ends with the cause of a completion dropped uncalled
// before this process ran out of memory, which could not say why its work
// ended.
bool SaysNotWhy(const std::string& reason) {
  const auto ends_with = [&reason](std::string_view cause) {
    return reason.size() >= cause.size() && reason.compare(reason.size() - cause.size(), cause.size(), cause) == 0;
  };
  return ends_with(datastore::kUnwoundCause) || ends_with(datastore::kLostCause);
}

// The error's name, after what it means and after the reason the answer
// carried (what ran out, and where), which says more than the code.
std::string Explained(datastore::Error error, const std::string& reason, const std::string& unmade_connection,
                      bool ran_out_of_memory) {
  const std::string name = datastore::ErrorToString(error);
  if (error == datastore::Error::kNetworkConnectionError && !unmade_connection.empty()) {
    // The platform may well be there: this process had no descriptor,
    // thread or memory for the connection.
    return "this process could not make the connection: " + unmade_connection + " (" + name + ")";
  }
  std::string text = Meaning(error);
  if (!reason.empty()) {
    text += (text.empty() ? "" : ": ") + reason;
    if (ran_out_of_memory && SaysNotWhy(reason)) {
      // Said of the process, not of this work: true whatever ended it.
      text += "; this process ran out of memory";
    }
  }
  return text.empty() ? name : text + " (" + name + ")";
}

}  // namespace

TileLoadVerdict JudgeTileLoad(const TileLoadResponse& response, const std::vector<std::string>& layers,
                              const std::string& unmade_connection, bool ran_out_of_memory) {
  TileLoadVerdict verdict;
  if (!response.IsSuccessful()) {
    verdict.cause = "the load failed: " + Explained(response.GetError(), response.GetReason(), unmade_connection, ran_out_of_memory);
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
      verdict.failed_layers.push_back(name + ": " +
                                      Explained(entry->GetError(), entry->GetReason(), unmade_connection, ran_out_of_memory));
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
