#pragma once

namespace tesk::test {

/// While alive, the calling thread may start `allowed` threads; every later
/// pthread_create on it fails with EAGAIN, as under a container's thread
/// limit. Other threads start theirs as usual.
///
/// It replaces pthread_create in every program that links
/// tesk_refused_threads_testing; outside such a scope the replacement only
/// forwards.
class RefusedThreads {
 public:
  explicit RefusedThreads(int allowed = 0);
  ~RefusedThreads();
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;

  /// Thread starts refused so far.
  int Refused() const;
};

}  // namespace tesk::test
