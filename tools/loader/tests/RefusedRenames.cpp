#include "tools/loader/tests/RefusedRenames.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

struct Refusal {
  std::set<int> refused;
  int error = 0;
  int calls = 0;
  int refused_so_far = 0;
};

thread_local Refusal* g_refusal = nullptr;

}  // namespace

// The C library's rename is a renameat2 of no flags between names of the
// working directory: the same system call, made here.
extern "C" int rename(const char* from, const char* to) noexcept {
  if (g_refusal != nullptr && g_refusal->refused.count(++g_refusal->calls) != 0) {
    ++g_refusal->refused_so_far;
    errno = g_refusal->error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace sorv::maps::ulvo::test {

RefusedRenames::RefusedRenames(std::set<int> refused, int error) {
  g_refusal = new Refusal{std::move(refused), error, 0, 0};
}

RefusedRenames::~RefusedRenames() {
  delete g_refusal;
  g_refusal = nullptr;
}

int RefusedRenames::Calls() const { return g_refusal->calls; }

int RefusedRenames::Refused() const { return g_refusal->refused_so_far; }

}  // namespace sorv::maps::ulvo::test
