#pragma once

namespace tesk::test {

/// While alive, the call it names fails with EMFILE, as when the process has
/// no descriptor left: `open` on the calling thread only, or `socket` on
/// every thread (a network makes its sockets on a thread of its own; the
/// sockets that exist, a listening one among them, go on working).
///
/// It replaces open and socket in every program that links
/// tesk_refused_descriptors_testing; outside such a scope the replacements
/// only forward.
class RefusedDescriptors {
 public:
  enum class Call { kOpen, kSocket };

  /// `allowed`: how many calls go through before the first is refused
  /// (kSocket only), as a process that had a descriptor or two left.
  explicit RefusedDescriptors(Call call, int allowed = 0);
  ~RefusedDescriptors();
  RefusedDescriptors(const RefusedDescriptors&) = delete;
  RefusedDescriptors& operator=(const RefusedDescriptors&) = delete;

  /// Calls refused so far.
  int Refused() const;

 private:
  Call call_;
};

}  // namespace tesk::test
