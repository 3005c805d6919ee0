// The driver program of the offline crash suite: runs one piece of offline
// work over the given folders and exits with its outcome (see OfflineDriver).
//
//   offlinecrash --mutable DIR --protected DIR --lookup URL --catalogs URL
//                --credentials FILE --token-url URL
//                (--prefetch | --update [--commit-on-first-region])
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/offlinecrash/OfflineDriver.h"

int main(int argc, char** argv) {
  tesk::offlinecrash::OfflineDriverSettings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto take = [&](std::string& into) {
      if (value == nullptr) {
        return false;
      }
      into = value;
      ++i;
      return true;
    };
    bool ok = true;
    if (arg == "--mutable") {
      ok = take(settings.mutable_path);
    } else if (arg == "--protected") {
      ok = take(settings.protected_path);
    } else if (arg == "--lookup") {
      ok = take(settings.lookup_url);
    } else if (arg == "--catalogs") {
      ok = take(settings.catalogs_url);
    } else if (arg == "--credentials") {
      ok = take(settings.credentials_path);
    } else if (arg == "--token-url") {
      ok = take(settings.token_url);
    } else if (arg == "--prefetch") {
      settings.work = tesk::offlinecrash::OfflineDriverSettings::Work::kPrefetch;
    } else if (arg == "--update") {
      settings.work = tesk::offlinecrash::OfflineDriverSettings::Work::kUpdate;
    } else if (arg == "--commit-on-first-region") {
      settings.commit_on_first_region = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "offlinecrash: bad argument '%s'\n", arg.c_str());
      return 64;
    }
  }
  if (settings.mutable_path.empty() || settings.protected_path.empty() || settings.lookup_url.empty() ||
      settings.catalogs_url.empty() || settings.credentials_path.empty()) {
    std::fprintf(stderr, "offlinecrash: --mutable, --protected, --lookup, --catalogs and --credentials are needed\n");
    return 64;
  }
  return tesk::offlinecrash::OfflineDriver(settings).Run();
}
