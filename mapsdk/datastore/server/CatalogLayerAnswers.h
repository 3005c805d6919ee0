#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/LayerLoadPayload.h"
#include "mapsdk/datastore/common/LayerLoadResult.h"
#include "mapsdk/datastore/common/RequestedLayer.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// Which of one catalog's requested layers a load has answered, so that each
/// is answered once. The catalog's work passes its answers through Answer;
/// when the work fails, or breaks off after some of its layers (its
/// completion lost for want of memory, a shutdown's cancel), FailTheRest
/// answers the layers not answered yet, and only those.
///
/// Layers are told apart by name: the k-th answer naming a layer takes the
/// k-th requested entry of it (a layer requested in two forms is answered
/// twice). An answer naming no requested layer is passed on as it came; one
/// naming a layer whose entries are all answered is dropped.
///
/// The marks, and each layer's failure answer (its payload and room for its
/// reason), are made with the object: marking a layer and failing it need no
/// memory, so a load that runs out of memory still tells every layer. Any
/// thread; the layer callback runs outside the lock.
class CatalogLayerAnswers {
 public:
  using LayerResponse = client::ApiResponse<LayerLoadResult, Error, LayerLoadPayload>;
  using LayerCallback = std::function<void(LayerResponse)>;

  /// Room kept for each failed layer's reason: the causes a lost or thrown
  /// completion names fit in it. A longer reason is copied if memory allows,
  /// else it reads "out of memory".
  static constexpr std::size_t kReasonRoom = 96;

  CatalogLayerAnswers(CatalogHandle handle, std::vector<RequestedLayer> layers, LayerCallback on_layer);

  CatalogLayerAnswers(const CatalogLayerAnswers&) = delete;
  CatalogLayerAnswers& operator=(const CatalogLayerAnswers&) = delete;

  const std::vector<RequestedLayer>& Layers() const { return layers_; }

  /// Passes `answer` on, unless its layer was answered already. What the
  /// layer callback throws goes on to the caller; the layer counts as
  /// answered all the same, and as an answer that may be lost.
  void Answer(LayerResponse answer);

  /// Answers every layer not answered yet with `error` and `reason`, its
  /// payload naming the catalog, the layer and `source`. Allocates nothing
  /// for a reason that fits kReasonRoom. A layer callback that throws
  /// counts as an answer that may be lost, and the other layers are told
  /// all the same. Throws nothing.
  void FailTheRest(Error error, LayerLoadPayload::Source source, std::string_view reason) noexcept;

  /// False once a layer callback threw: that answer may never have been
  /// kept, so the load must not end as a whole success.
  bool NoAnswerThrew() const { return !answer_threw_.load(); }

 private:
  // Marks the first entry named `name` that no answer took yet; false when
  // none is left. `known` tells whether the name was requested at all.
  bool Take(const std::string& name, bool& known);
  // Marks entry `index`; false when it was answered already.
  bool Take(std::size_t index);

  // One layer's failure answer, made with the object and given at most once.
  struct Failure {
    LayerLoadPayload payload;
    std::string reason;
  };

  const std::vector<RequestedLayer> layers_;
  const LayerCallback on_layer_;
  std::mutex mutex_;
  std::vector<bool> answered_;
  // Entry k is given only by the call that took entry k.
  std::vector<Failure> failures_;
  std::atomic<bool> answer_threw_{false};
};

}  // namespace tesk::quellan::datastore
