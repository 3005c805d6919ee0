// The loader program: loads the tiles of an area for one layer group from
// the map catalog and writes GeoJSON and raw JSON below the working
// directory.
//
//   loader <layerGroupName> <area> [filter]
//
// Areas are "point:LON,LAT", "bbox:LON1,LAT1,LON2,LAT2" or "tile:TILEID".
// The environment variable VARNOK_DIRECT_ENDPOINT names the platform; the
// credentials come from ~/.varnok/credentials.properties. Exit codes: 0 when
// a tile was loaded, 1 when none was, 2 when the arguments were refused, 3
// when another loader is using the working folder. SIGINT, SIGTERM and
// SIGHUP end it as they would, after removing the files it is writing (and
// so does its own abort); one that was ignored when it started stays
// ignored. A standard stream it was
// started without writes to /dev/null.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/datastore/server/DataStoreServer.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tools/loader/RunLoader.h"
#include "tools/loader/RunTermination.h"
#include "tools/loader/AddressSpaceLimit.h"
#include "tools/loader/StandardStreams.h"
#include "tools/loader/TemporaryFiles.h"
#include "tools/loader/UlvoMapEngine.h"

namespace {

namespace datastore = tesk::quellan::datastore;

// A server that fails to initialise says so in its own log lines and
// answers every later call with an error, so the tile fails on its own.
std::shared_ptr<datastore::AbstractDataStoreServer> MakeDataStoreServer(datastore::DataStoreServerSettings settings) {
  auto server = std::make_shared<datastore::DataStoreServer>(std::move(settings));
  (void)server->Initialize();
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  sorv::maps::ulvo::InstallRunTermination();
  // Before any file is opened, so that none takes a standard stream's number.
  (void)sorv::maps::ulvo::OpenClosedStandardStreams();
  // Before any thread starts: under an address-space limit the limit goes
  // to the run's data, not to malloc's per-thread reservations.
  (void)sorv::maps::ulvo::FitMallocToAddressSpaceLimit();
  sorv::maps::ulvo::RemoveTemporaryFileOnTermination();
  try {
    const std::vector<std::string> arguments(argv, argv + argc);
    const sorv::maps::ulvo::MapEngineFactory make_engine = [](const sorv::maps::ulvo::UlvoEngineSettings& settings) {
      return std::make_unique<sorv::maps::ulvo::UlvoMapEngine>(settings, MakeDataStoreServer);
    };
    return sorv::maps::ulvo::RunLoader(arguments, make_engine, std::cout, std::cerr);
  } catch (const std::bad_alloc&) {
    ::tesk::thread::NoteOutOfMemory();
    // What the run held is given back by now; the line is a literal, so
    // writing it needs no memory of its own.
    std::fputs("loader: out of memory (std::bad_alloc), the run ends\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "loader: the run ends: %s\n", error.what());
  }
  return sorv::maps::ulvo::kLoaderExitNothingLoaded;
}
