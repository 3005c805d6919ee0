#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/ErrorCode.h"

namespace tesk::quellan::datastore {

/// Gathers one answer per layer group of a request that reads several layer
/// groups at once, and calls the request's callback once every layer group
/// has answered. The first error is kept, and a cancellation replaces it, so
/// a call that was cancelled answers the cancellation whatever else failed.
///
/// Not thread-safe itself: hold it in a `tesk::thread::Atomic` shared by the
/// request's continuations and call Add through `Locked`. The callback then
/// runs with that lock held, exactly once. `expected_count` counts distinct
/// layer groups: an id added twice counts once, so a request must not expect
/// more distinct ids than it reads.
template <typename T, typename E>
struct LayerGroupsCollector {
  using Results = std::map<std::string, T>;
  using Response = client::ApiResponse<Results, E>;
  using Callback = std::function<void(Response)>;

  LayerGroupsCollector(Results found, std::size_t expected, Callback done)
      : results(std::move(found)), expected_count(expected), callback(std::move(done)) {}

  /// Records the answer of `id`; an id already present keeps its first value.
  void Add(const std::string& id, T value, std::optional<E> add_error) {
    results.emplace(id, std::move(value));
    if (add_error && (!error || add_error->GetErrorCode() == client::ErrorCode::kCancelled)) {
      error = std::move(add_error);
    }
    if (answered || results.size() < expected_count) {
      return;
    }
    answered = true;
    if (error) {
      callback(Response(*error));
    } else {
      callback(Response(std::move(results)));
    }
  }

  Results results;
  std::size_t expected_count;
  std::optional<E> error;
  Callback callback;
  bool answered = false;
};

}  // namespace tesk::quellan::datastore
