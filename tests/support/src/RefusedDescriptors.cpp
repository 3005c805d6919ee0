/*
 * Puts its own open and socket in front of the C library's and fails them with EMFILE while a
 * RefusedDescriptors guard asks for it. Refusing open touches only the guard's thread, refusing
 * socket the whole process. Both kinds share one count, which a new guard sets back to 0.
 */
#include "tests/support/RefusedDescriptors.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

thread_local bool g_refuse_open = false;
std::atomic<bool> g_refuse_socket{false};
std::atomic<int> g_refused{0};
std::atomic<int> g_sockets_allowed{0};

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  if (g_refuse_open) {
    ++g_refused;
    errno = EMFILE;
    return -1;
  }
  using Open = int (*)(const char*, int, ...);
  static const Open next = Next<Open>("open");
  // O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; otherwise opening a
  // directory would read a mode that was not passed.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
    return next(path, flags, mode);
  }
  return next(path, flags);
}

extern "C" int socket(int domain, int type, int protocol) noexcept {
  // fetch_sub yields the value before the subtraction: with 2 allowed, calls see 2, 1, 0, and the
  // third is refused.
  if (g_refuse_socket.load() && g_sockets_allowed.fetch_sub(1) <= 0) {
    ++g_refused;
    errno = EMFILE;
    return -1;
  }
  using Socket = int (*)(int, int, int);
  static const Socket next = Next<Socket>("socket");
  return next(domain, type, protocol);
}

namespace tesk::test {

RefusedDescriptors::RefusedDescriptors(Call call, int allowed) : call_(call) {
  g_refused = 0;
  g_sockets_allowed = allowed;
  if (call_ == Call::kOpen) {
    g_refuse_open = true;
  } else {
    g_refuse_socket = true;
  }
}

RefusedDescriptors::~RefusedDescriptors() {
  if (call_ == Call::kOpen) {
    g_refuse_open = false;
  } else {
    g_refuse_socket = false;
  }
}

int RefusedDescriptors::Refused() const { return g_refused.load(); }

}  // namespace tesk::test
