// Preloaded into a program under test (LD_PRELOAD): a process that runs out
// of descriptors. Every call that makes a descriptor (open and its forms,
// fopen, opendir, socket, socketpair, accept, pipe, dup, eventfd, epoll,
// timerfd, signalfd, memfd_create, inotify, fcntl's F_DUPFD) is counted
// across all of the process's threads from the start of `main`.
//
// TESK_REFUSE_DESCRIPTORS_FROM=k (counting from 1) refuses the k-th call and
// every later one with EMFILE, as a process at its descriptor limit whose
// descriptors stay taken. TESK_REFUSE_DESCRIPTOR_AT=k refuses the k-th call
// only, as a limit that a close made room under again right after.
//
// TESK_COUNT_DESCRIPTORS_TO=path writes the number of calls made, in
// decimal, to `path` when the process exits normally: a clean run's count
// tells a sweep which k fall inside a run. TESK_LIST_DESCRIPTORS_TO=path
// writes one line per call ("k call what"), to tell what the k-th is.
//
// Every call that is not refused goes on to the next definition (the C
// library's, or a sanitizer's in front of it), with its arguments unchanged.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);
using OpenAt = int (*)(int, const char*, int, ...);

// Calls counted; none until main starts.
std::atomic<bool> g_counting{false};
std::atomic<long> g_calls{0};
int g_list = -1;

void List(long call, const char* name, const char* what) {
  if (g_list < 0) {
    return;
  }
  char line[512];
  const int length = std::snprintf(line, sizeof line, "%ld %s %s\n", call, name, what != nullptr ? what : "");
  if (length > 0) {
    (void)!::write(g_list, line, static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
  }
}

// Whether this call is refused; sets errno when it is.
bool Refused(const char* name, const char* what = nullptr) {
  static const long refused_from = FromEnvironment("TESK_REFUSE_DESCRIPTORS_FROM");
  static const long refused_at = FromEnvironment("TESK_REFUSE_DESCRIPTOR_AT");
  if (!g_counting.load(std::memory_order_relaxed)) {
    return false;
  }
  const long call = ++g_calls;
  List(call, name, what);
  if ((refused_from > 0 && call >= refused_from) || (refused_at > 0 && call == refused_at)) {
    errno = EMFILE;
    return true;
  }
  return false;
}

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

mode_t ModeOf(va_list arguments) { return static_cast<mode_t>(va_arg(arguments, unsigned int)); }

int OpenNext(Open next, const char* path, int flags, mode_t mode) {
  return TakesMode(flags) ? next(path, flags, mode) : next(path, flags);
}

int OpenAtNext(OpenAt next, int directory, const char* path, int flags, mode_t mode) {
  return TakesMode(flags) ? next(directory, path, flags, mode) : next(directory, path, flags);
}

__attribute__((destructor)) void WriteCount() {
  const char* path = std::getenv("TESK_COUNT_DESCRIPTORS_TO");
  if (path == nullptr) {
    return;
  }
  g_counting = false;
  static const Open next = Next<Open>("open");
  const int file = next(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) {
    return;
  }
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", g_calls.load());
  if (length > 0) {
    (void)!::write(file, text, static_cast<std::size_t>(length));
  }
  ::close(file);
}

using Main = int (*)(int, char**, char**);
using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

Main g_main = nullptr;

int CountingMain(int argc, char** argv, char** environment) {
  if (const char* path = std::getenv("TESK_LIST_DESCRIPTORS_TO")) {
    static const Open next = Next<Open>("open");
    g_list = next(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0644);
  }
  g_counting = true;
  return g_main(argc, argv, environment);
}

}  // namespace

// The C library's entry into the program, taken to learn where main starts.
extern "C" int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  static const StartMain next = Next<StartMain>("__libc_start_main");
  g_main = main;
  return next(CountingMain, argc, argv, init, fini, rtld_fini, stack_end);
}

#define TESK_OPEN_FORM(symbol)                                \
  extern "C" int symbol(const char* path, int flags, ...) {   \
    mode_t mode = 0;                                          \
    if (TakesMode(flags)) {                                   \
      va_list arguments;                                      \
      va_start(arguments, flags);                             \
      mode = ModeOf(arguments);                               \
      va_end(arguments);                                      \
    }                                                         \
    if (Refused(#symbol, path)) {                             \
      return -1;                                              \
    }                                                         \
    static const Open next = Next<Open>(#symbol);             \
    return OpenNext(next, path, flags, mode);                 \
  }

#define TESK_OPENAT_FORM(symbol)                                             \
  extern "C" int symbol(int directory, const char* path, int flags, ...) {   \
    mode_t mode = 0;                                                         \
    if (TakesMode(flags)) {                                                  \
      va_list arguments;                                                     \
      va_start(arguments, flags);                                            \
      mode = ModeOf(arguments);                                              \
      va_end(arguments);                                                     \
    }                                                                        \
    if (Refused(#symbol, path)) {                                            \
      return -1;                                                             \
    }                                                                        \
    static const OpenAt next = Next<OpenAt>(#symbol);                        \
    return OpenAtNext(next, directory, path, flags, mode);                   \
  }

TESK_OPEN_FORM(open)
TESK_OPEN_FORM(open64)
TESK_OPENAT_FORM(openat)
TESK_OPENAT_FORM(openat64)

// The forms a fortified build calls.
extern "C" int __open_2(const char* path, int flags) {
  if (Refused("__open_2", path)) {
    return -1;
  }
  return Next<int (*)(const char*, int)>("__open_2")(path, flags);
}

extern "C" int __open64_2(const char* path, int flags) {
  if (Refused("__open64_2", path)) {
    return -1;
  }
  return Next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

extern "C" int __openat_2(int directory, const char* path, int flags) {
  if (Refused("__openat_2", path)) {
    return -1;
  }
  return Next<int (*)(int, const char*, int)>("__openat_2")(directory, path, flags);
}

extern "C" int creat(const char* path, mode_t mode) {
  if (Refused("creat", path)) {
    return -1;
  }
  return Next<int (*)(const char*, mode_t)>("creat")(path, mode);
}

// The C library opens these streams and folders inside itself, past the
// open above: they are counted apart.
extern "C" FILE* fopen(const char* path, const char* how) {
  if (Refused("fopen", path)) {
    return nullptr;
  }
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
  return next(path, how);
}

extern "C" FILE* fopen64(const char* path, const char* how) {
  if (Refused("fopen64", path)) {
    return nullptr;
  }
  static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
  return next(path, how);
}

extern "C" DIR* opendir(const char* path) {
  if (Refused("opendir", path)) {
    return nullptr;
  }
  static const auto next = Next<DIR* (*)(const char*)>("opendir");
  return next(path);
}

extern "C" int socket(int domain, int type, int protocol) noexcept {
  if (Refused("socket")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, int, int)>("socket");
  return next(domain, type, protocol);
}

extern "C" int socketpair(int domain, int type, int protocol, int pair[2]) noexcept {
  if (Refused("socketpair")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, int, int, int*)>("socketpair");
  return next(domain, type, protocol, pair);
}

extern "C" int accept(int listening, sockaddr* address, socklen_t* length) {
  if (Refused("accept")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, sockaddr*, socklen_t*)>("accept");
  return next(listening, address, length);
}

extern "C" int accept4(int listening, sockaddr* address, socklen_t* length, int flags) {
  if (Refused("accept4")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
  return next(listening, address, length, flags);
}

extern "C" int pipe(int ends[2]) noexcept {
  if (Refused("pipe")) {
    return -1;
  }
  static const auto next = Next<int (*)(int*)>("pipe");
  return next(ends);
}

extern "C" int pipe2(int ends[2], int flags) noexcept {
  if (Refused("pipe2")) {
    return -1;
  }
  static const auto next = Next<int (*)(int*, int)>("pipe2");
  return next(ends, flags);
}

extern "C" int dup(int descriptor) noexcept {
  if (Refused("dup")) {
    return -1;
  }
  static const auto next = Next<int (*)(int)>("dup");
  return next(descriptor);
}

extern "C" int dup2(int descriptor, int target) noexcept {
  if (Refused("dup2")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, int)>("dup2");
  return next(descriptor, target);
}

extern "C" int dup3(int descriptor, int target, int flags) noexcept {
  if (Refused("dup3")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, int, int)>("dup3");
  return next(descriptor, target, flags);
}

extern "C" int eventfd(unsigned int initial, int flags) noexcept {
  if (Refused("eventfd")) {
    return -1;
  }
  static const auto next = Next<int (*)(unsigned int, int)>("eventfd");
  return next(initial, flags);
}

extern "C" int epoll_create(int size) noexcept {
  if (Refused("epoll_create")) {
    return -1;
  }
  static const auto next = Next<int (*)(int)>("epoll_create");
  return next(size);
}

extern "C" int epoll_create1(int flags) noexcept {
  if (Refused("epoll_create1")) {
    return -1;
  }
  static const auto next = Next<int (*)(int)>("epoll_create1");
  return next(flags);
}

extern "C" int timerfd_create(int clock, int flags) noexcept {
  if (Refused("timerfd_create")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, int)>("timerfd_create");
  return next(clock, flags);
}

extern "C" int signalfd(int descriptor, const sigset_t* mask, int flags) noexcept {
  if (Refused("signalfd")) {
    return -1;
  }
  static const auto next = Next<int (*)(int, const sigset_t*, int)>("signalfd");
  return next(descriptor, mask, flags);
}

extern "C" int memfd_create(const char* name, unsigned int flags) noexcept {
  if (Refused("memfd_create", name)) {
    return -1;
  }
  static const auto next = Next<int (*)(const char*, unsigned int)>("memfd_create");
  return next(name, flags);
}

extern "C" int inotify_init() noexcept {
  if (Refused("inotify_init")) {
    return -1;
  }
  static const auto next = Next<int (*)()>("inotify_init");
  return next();
}

extern "C" int inotify_init1(int flags) noexcept {
  if (Refused("inotify_init1")) {
    return -1;
  }
  static const auto next = Next<int (*)(int)>("inotify_init1");
  return next(flags);
}

// fcntl takes one argument after the command, an int or a pointer: it is
// passed on as the word it came in. Only the duplicating commands count.
#define TESK_FCNTL_FORM(symbol)                                               \
  extern "C" int symbol(int descriptor, int command, ...) {                   \
    va_list arguments;                                                        \
    va_start(arguments, command);                                             \
    void* argument = va_arg(arguments, void*);                                \
    va_end(arguments);                                                        \
    if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && Refused(#symbol)) { \
      return -1;                                                              \
    }                                                                         \
    static const auto next = Next<int (*)(int, int, void*)>(#symbol);         \
    return next(descriptor, command, argument);                               \
  }

TESK_FCNTL_FORM(fcntl)
TESK_FCNTL_FORM(fcntl64)
