#include "mapsdk/datastore/common/CancellationLinks.h"

namespace tesk::quellan::datastore {

std::vector<client::CancellationContext> MakeChildCancellationContextsN(client::CancellationContext parent,
                                                                        std::size_t count) {
  std::vector<client::CancellationContext> children(count);
  // A concurrent cancel of the parent either finds the children's token
  // installed, reaches it through this start when it returns, or makes the
  // children start cancelled.
  parent.ExecuteOrCancelled(
      [&children] {
        return client::CancellationToken([children]() mutable {
          for (client::CancellationContext& child : children) {
            child.CancelOperation();
          }
        });
      },
      [&children] {
        for (client::CancellationContext& child : children) {
          child.CancelOperation();
        }
      });
  return children;
}

std::vector<std::pair<std::size_t, client::CancellationContext>> MakeCatalogCancellationContexts(
    client::CancellationContext parent, const std::vector<std::size_t>& catalog_handles) {
  return MakeChildCancellationContexts(std::move(parent), catalog_handles);
}

}  // namespace tesk::quellan::datastore
