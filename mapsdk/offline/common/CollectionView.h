#pragma once

#include <functional>

namespace tesk::quellan::datastore {

/// A read-only view of a collection that only walks it: ForEach calls the
/// callback once per element, in the collection's own order. The map
/// catalog walks such views to learn whose partition metadata to fetch; the
/// offline prefetch jobs hand in views over their prefetch slices.
///
/// Held by unique ownership through this interface. A view does not own the
/// elements it walks: whatever it looks at must outlive it and must not
/// change while ForEach runs. Not thread-safe unless an implementation says
/// otherwise.
template <typename T>
class CollectionView {
 public:
  using Callback = std::function<void(const T&)>;

  virtual ~CollectionView() = default;

  virtual void ForEach(Callback callback) const = 0;
};

}  // namespace tesk::quellan::datastore
