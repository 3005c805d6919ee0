/*
 * Lets a guard's thread start a set number of threads and then fails its further pthread_create
 * calls with EAGAIN until the guard is destroyed.
 */
#include "tests/support/RefusedThreads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace {

// -1: nothing is refused on this thread.
thread_local int g_allowed = -1;
thread_local int g_refused = 0;

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

Create NextCreate() {
  static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  // With 2 allowed, two calls bring the count to 0, where it stays. Other threads hold their own
  // -1 and pass.
  if (g_allowed == 0) {
    ++g_refused;
    return EAGAIN;
  }
  if (g_allowed > 0) {
    --g_allowed;
  }
  return NextCreate()(thread, attributes, start, argument);
}

namespace tesk::test {

RefusedThreads::RefusedThreads(int allowed) {
  g_allowed = allowed;
  g_refused = 0;
}

RefusedThreads::~RefusedThreads() { g_allowed = -1; }

int RefusedThreads::Refused() const { return g_refused; }

}  // namespace tesk::test
