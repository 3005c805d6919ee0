#pragma once

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/core/client/CancellationContext.h"

namespace tesk::quellan::datastore {

/// Child cancellation contexts that a parent cancels. Under the parent's
/// lock, a parent that is already cancelled cancels the new children at
/// once; otherwise the parent's current operation becomes a token that
/// cancels every child, in order.
///
/// A context keeps one current operation, so linking replaces whatever the
/// parent held before, and that earlier operation is no longer cancelled
/// with the parent. Link a parent once, and only a parent that runs no
/// operation of its own.

/// `count` new children of `parent`.
std::vector<client::CancellationContext> MakeChildCancellationContextsN(client::CancellationContext parent,
                                                                        std::size_t count);

/// Each item paired with a new child of `parent`, in list order.
template <typename Item>
std::vector<std::pair<Item, client::CancellationContext>> MakeChildCancellationContexts(
    client::CancellationContext parent, const std::vector<Item>& items) {
  std::vector<client::CancellationContext> children = MakeChildCancellationContextsN(std::move(parent), items.size());
  std::vector<std::pair<Item, client::CancellationContext>> paired;
  paired.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    paired.emplace_back(items[i], std::move(children[i]));
  }
  return paired;
}

/// Each catalog handle paired with a new child of `parent`; a handle listed
/// twice gets two children.
std::vector<std::pair<std::size_t, client::CancellationContext>> MakeCatalogCancellationContexts(
    client::CancellationContext parent, const std::vector<std::size_t>& catalog_handles);

/// `Count` new children of `parent` (two by default), for structured
/// bindings: `auto [first, second] = LinkCancellationContext(parent);`.
template <std::size_t Count = 2>
std::array<client::CancellationContext, Count> LinkCancellationContext(client::CancellationContext parent) {
  std::vector<client::CancellationContext> children = MakeChildCancellationContextsN(std::move(parent), Count);
  std::array<client::CancellationContext, Count> linked;
  for (std::size_t i = 0; i < Count; ++i) {
    linked[i] = std::move(children[i]);
  }
  return linked;
}

}  // namespace tesk::quellan::datastore
