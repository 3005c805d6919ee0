// Preloaded into a program under test (LD_PRELOAD): the k-th call of
// pthread_create, counting from 1, with k read from TESK_REFUSE_THREAD,
// fails with EAGAIN, as the system answers a process at its thread limit.
// Every other call goes on to the next definition (the C library's, or a
// sanitizer's in front of it).
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

long RefusedCall() {
  const char* value = std::getenv("TESK_REFUSE_THREAD");
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

std::atomic<long> g_calls{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const CreateFunction next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  static const long refused = RefusedCall();
  if (++g_calls == refused || next == nullptr) {
    return EAGAIN;
  }
  return next(thread, attributes, start, argument);
}
