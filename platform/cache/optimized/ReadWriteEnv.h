#pragma once

#include "platform/cache/DiskCacheSizeLimitEnv.h"
#include "platform/cache/SizeCountingEnv.h"

namespace tesk::cache::env {

/// The environments of an optimized storage's index database behave
/// operation for operation like those of the disk cache, so they are the
/// same classes.
using SizeCountingEnv = cache::SizeCountingEnv;

/// The environment of a writable mutable storage with a size limit: counts
/// the bytes of the storage directory for the compaction trigger and, without
/// immediate flushing, drops the write-ahead log.
using ReadWriteEnv = DiskCacheSizeLimitEnv;

}  // namespace tesk::cache::env
