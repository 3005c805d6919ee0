#pragma once

namespace tesk::quellan::datastore {

/// The type-erased side of a request's callback holder, through which a
/// registry answers a request as cancelled without knowing its answer type.
/// See RequestCallbackImpl.
class RequestCallback {
 public:
  virtual ~RequestCallback() = default;

  /// Answers the caller with the cancelled answer unless it was answered
  /// before; a no-op otherwise.
  virtual void Cancel() = 0;
};

}  // namespace tesk::quellan::datastore
