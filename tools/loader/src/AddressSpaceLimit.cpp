/*
 * Keeps malloc to one arena when the process runs under a finite soft address-space limit
 * (RLIMIT_AS).
 */
#include "tools/loader/AddressSpaceLimit.h"

#include <malloc.h>
#include <sys/resource.h>

namespace sorv::maps::ulvo {

bool FitMallocToAddressSpaceLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return false;
  }
  ::mallopt(M_ARENA_MAX, 1);
  return true;
}

}  // namespace sorv::maps::ulvo
