#pragma once

// A program under an address-space limit (ulimit -v, prlimit --as) spends
// that limit on reservations as well as on data. glibc's malloc gives each
// thread that allocates at the same time as another an arena of its own,
// and every arena reserves 64 MiB of address space up front: with a few
// dozen threads on a machine of many cores, the reservations alone take
// most of a 1 GiB limit, and the run meets out of memory with its data a
// small part of it. Under a limit, one arena for the whole process leaves
// the limit to the data; without one, malloc keeps its defaults.
namespace sorv::maps::ulvo {

/// When the process runs under an address-space limit, makes malloc use
/// a single arena. Call it first in main, before any thread starts. Answers
/// whether a limit was found.
bool FitMallocToAddressSpaceLimit();

}  // namespace sorv::maps::ulvo
