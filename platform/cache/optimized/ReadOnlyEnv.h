#pragma once

#include "platform/cache/ReadOnlyEnv.h"

namespace tesk::cache::env {

/// The environment of a read-only storage: the index opens, recovers its
/// write-ahead logs and reads while nothing it writes, renames or removes
/// reaches the disk. The same class as the disk cache's.
using ReadOnlyEnv = cache::ReadOnlyEnv;

}  // namespace tesk::cache::env
