#pragma once

#include <utility>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServerImpl.h"

namespace tesk::quellan::datastore::server_load_test {

/// A server whose linked-tile downloads wait until the test lets them run
/// (or, with pass_through, run at once and are recorded).
class HeldDownloadsServer : public DataStoreServerImpl {
 public:
  using DataStoreServerImpl::DataStoreServerImpl;

  struct Held {
    CatalogHandle handle;
    PrefetchRequest request;
    client::CancellationContext context;
  };

  void DownloadLinkedTiles(CatalogHandle handle, PrefetchRequest request,
                           client::CancellationContext context) override {
    if (pass_through) {
      passed.push_back(request);
      DataStoreServerImpl::DownloadLinkedTiles(handle, std::move(request), std::move(context));
      return;
    }
    held.push_back({handle, std::move(request), std::move(context)});
  }

  void ReleaseHeld() {
    for (Held& download : held) {
      DataStoreServerImpl::DownloadLinkedTiles(download.handle, download.request, download.context);
    }
  }

  bool pass_through = false;
  std::vector<Held> held;
  std::vector<PrefetchRequest> passed;
};

}  // namespace tesk::quellan::datastore::server_load_test
