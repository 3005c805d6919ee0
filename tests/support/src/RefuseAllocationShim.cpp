// Preloaded into a program under test (LD_PRELOAD): a process at its
// memory limit, for operator new in every form, counted across all of the
// process's threads from the start of `main` (the static initialisers
// before it run before anything of the program could answer).
//
// TESK_REFUSE_ALLOCATIONS_FROM=k (counting from 1) refuses the k-th call:
// the bytes the process then holds through operator new become its limit,
// and every later call that would take it past that limit is refused too.
// What the process frees makes room again, as under an address-space limit:
// a process that unwinds the work that failed can still write its answer.
// A refused call throws std::bad_alloc; the nothrow forms answer null.
//
// TESK_REFUSE_ALLOCATIONS_FOR=n (with the setting above) makes it a
// shortage that passes instead: the n calls from the k-th on are refused,
// whatever their size, and every later call is granted again, as when
// another part of the process lets go of a large buffer or a burst of
// requests ends.
//
// TESK_COUNT_ALLOCATIONS_TO=path writes the number of calls made, in
// decimal, to `path` when the process exits normally: a clean run's count
// tells a test which k fall inside a run.
//
// Every call that is not refused goes on to the next definition (the C++
// library's, or a sanitizer's in front of it), and so does every delete.
// The C++ library's forms call one another (operator new[] calls operator
// new, a sized or nothrow delete the plain one), and those inner calls come
// back here through the symbol table: they pass straight on, so each block
// and each call is counted once, by the form the program called.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

long FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

// Calls counted; none until main starts.
std::atomic<bool> g_counting{false};
std::atomic<long> g_calls{0};
// Bytes held through operator new, and the limit once the k-th call set it.
std::atomic<long> g_held{0};
std::atomic<long> g_limit{-1};

// Whether the call of `size` bytes is refused.
bool Refused(std::size_t size) {
  static const long refused_from = FromEnvironment("TESK_REFUSE_ALLOCATIONS_FROM");
  if (!g_counting.load(std::memory_order_relaxed)) {
    return false;
  }
  static const long refused_for = FromEnvironment("TESK_REFUSE_ALLOCATIONS_FOR");
  const long call = ++g_calls;
  if (refused_from <= 0) {
    return false;
  }
  if (refused_for > 0) {
    return call >= refused_from && call - refused_from < refused_for;
  }
  if (call == refused_from) {
    g_limit = g_held.load();
    return true;
  }
  const long limit = g_limit.load(std::memory_order_relaxed);
  return limit >= 0 && g_held.load(std::memory_order_relaxed) + static_cast<long>(size) > limit;
}

void Held(void* block) {
  if (block != nullptr) {
    g_held += static_cast<long>(malloc_usable_size(block));
  }
}

void Released(void* block) {
  if (block != nullptr) {
    g_held -= static_cast<long>(malloc_usable_size(block));
  }
}

// Set while this thread's outermost call runs the next definition.
__attribute__((tls_model("initial-exec"))) thread_local bool t_inside = false;

class Inside {
 public:
  Inside() { t_inside = true; }
  ~Inside() { t_inside = false; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using New = void* (*)(std::size_t);
using NewNothrow = void* (*)(std::size_t, const std::nothrow_t&);
using NewAligned = void* (*)(std::size_t, std::align_val_t);
using NewAlignedNothrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);
using Delete = void (*)(void*);
using DeleteSized = void (*)(void*, std::size_t);
using DeleteNothrow = void (*)(void*, const std::nothrow_t&);
using DeleteAligned = void (*)(void*, std::align_val_t);
using DeleteSizedAligned = void (*)(void*, std::size_t, std::align_val_t);
using DeleteAlignedNothrow = void (*)(void*, std::align_val_t, const std::nothrow_t&);

// A refused call does what the C++ library's operator new does when memory
// runs out: it calls the new handler, if one is set (it may free memory and
// return, or throw), and tries again; with none it throws, or the nothrow
// forms answer null.
template <typename Function, typename... Arguments>
void* Allocate(bool throws, Function next, std::size_t size, Arguments... arguments) {
  if (t_inside && next != nullptr) {
    return next(size, arguments...);
  }
  while (Refused(size) || next == nullptr) {
    const std::new_handler handler = next != nullptr ? std::get_new_handler() : nullptr;
    if (handler == nullptr) {
      if (throws) {
        throw std::bad_alloc();
      }
      return nullptr;
    }
    if (throws) {
      handler();
      continue;
    }
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
  void* block;
  {
    const Inside inside;
    block = next(size, arguments...);
  }
  Held(block);
  return block;
}

template <typename Function, typename... Arguments>
void Free(Function next, void* block, Arguments... arguments) {
  if (t_inside) {
    if (next != nullptr) {
      next(block, arguments...);
    }
    return;
  }
  Released(block);
  if (next != nullptr) {
    const Inside inside;
    next(block, arguments...);
  }
}

__attribute__((destructor)) void WriteCount() {
  const char* path = std::getenv("TESK_COUNT_ALLOCATIONS_TO");
  if (path == nullptr) {
    return;
  }
  const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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

void* operator new(std::size_t size) {
  static const New next = Next<New>("_Znwm");
  return Allocate(true, next, size);
}
void* operator new[](std::size_t size) {
  static const New next = Next<New>("_Znam");
  return Allocate(true, next, size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  static const NewNothrow next = Next<NewNothrow>("_ZnwmRKSt9nothrow_t");
  return Allocate(false, next, size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  static const NewNothrow next = Next<NewNothrow>("_ZnamRKSt9nothrow_t");
  return Allocate(false, next, size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  static const NewAligned next = Next<NewAligned>("_ZnwmSt11align_val_t");
  return Allocate(true, next, size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  static const NewAligned next = Next<NewAligned>("_ZnamSt11align_val_t");
  return Allocate(true, next, size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  static const NewAlignedNothrow next = Next<NewAlignedNothrow>("_ZnwmSt11align_val_tRKSt9nothrow_t");
  return Allocate(false, next, size, alignment, tag);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  static const NewAlignedNothrow next = Next<NewAlignedNothrow>("_ZnamSt11align_val_tRKSt9nothrow_t");
  return Allocate(false, next, size, alignment, tag);
}

void operator delete(void* block) noexcept {
  static const Delete next = Next<Delete>("_ZdlPv");
  Free(next, block);
}
void operator delete[](void* block) noexcept {
  static const Delete next = Next<Delete>("_ZdaPv");
  Free(next, block);
}
void operator delete(void* block, std::size_t size) noexcept {
  static const DeleteSized next = Next<DeleteSized>("_ZdlPvm");
  Free(next, block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
  static const DeleteSized next = Next<DeleteSized>("_ZdaPvm");
  Free(next, block, size);
}
void operator delete(void* block, const std::nothrow_t& tag) noexcept {
  static const DeleteNothrow next = Next<DeleteNothrow>("_ZdlPvRKSt9nothrow_t");
  Free(next, block, tag);
}
void operator delete[](void* block, const std::nothrow_t& tag) noexcept {
  static const DeleteNothrow next = Next<DeleteNothrow>("_ZdaPvRKSt9nothrow_t");
  Free(next, block, tag);
}
void operator delete(void* block, std::align_val_t alignment) noexcept {
  static const DeleteAligned next = Next<DeleteAligned>("_ZdlPvSt11align_val_t");
  Free(next, block, alignment);
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
  static const DeleteAligned next = Next<DeleteAligned>("_ZdaPvSt11align_val_t");
  Free(next, block, alignment);
}
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
  static const DeleteSizedAligned next = Next<DeleteSizedAligned>("_ZdlPvmSt11align_val_t");
  Free(next, block, size, alignment);
}
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept {
  static const DeleteSizedAligned next = Next<DeleteSizedAligned>("_ZdaPvmSt11align_val_t");
  Free(next, block, size, alignment);
}
void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  static const DeleteAlignedNothrow next = Next<DeleteAlignedNothrow>("_ZdlPvSt11align_val_tRKSt9nothrow_t");
  Free(next, block, alignment, tag);
}
void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  static const DeleteAlignedNothrow next = Next<DeleteAlignedNothrow>("_ZdaPvSt11align_val_tRKSt9nothrow_t");
  Free(next, block, alignment, tag);
}
