// The last step of a size estimate, run once the bundle indexes and the
// catalog configuration have both answered.
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"

namespace tesk::quellan::datastore {

void DataStoreServerImpl::CompleteSizeEstimate(const BundleIndexesResponse& indexes,
                                               const CatalogConfigurationResponse& configuration,
                                               const EstimatedSizeRequest& request,
                                               const Base::SizeEstimateCallback& callback) {
  if (!callback) {
    return;
  }
  if (!indexes.IsSuccessful()) {
    callback(indexes.GetError());
    return;
  }
  if (!configuration.IsSuccessful()) {
    callback(ToDataStoreError(configuration.GetError().GetErrorCode()));
    return;
  }
  callback(EstimateLayerGroupSizes(request, indexes.GetResult(), configuration));
}

}  // namespace tesk::quellan::datastore
