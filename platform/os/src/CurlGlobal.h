#pragma once

namespace tesk::os {

/// Initialises libcurl once per process, before the first handle is made.
void EnsureCurlGlobalInit();

}  // namespace tesk::os
