#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/Error.h"
#include "tools/loader/TileLoadVerdict.h"

namespace {
namespace datastore = tesk::quellan::datastore;
using sorv::maps::ulvo::JudgeTileLoad;
using sorv::maps::ulvo::TileLoadResponse;

// An answer whose completion was dropped uncalled cannot say why its work
// ended; once this process ran out of memory the tile's cause says that
// too, and never before, nor of a cause that said what happened.
TEST(TileLoadVerdictTest, ACauseThatCannotSayWhyNamesTheMemoryThisProcessRanOutOf) {
  struct Case {
    std::string reason;
    bool ran_out_of_memory;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {datastore::kUnwoundCause, true,
       "the load failed: an exception ended its work; this process ran out of memory (kUnknown)"},
      {datastore::kLostCause, true,
       "the load failed: its work ended without an answer; this process ran out of memory (kUnknown)"},
      {datastore::kUnwoundCause, false, "the load failed: an exception ended its work (kUnknown)"},
      {datastore::kLostCause, false, "the load failed: its work ended without an answer (kUnknown)"},
      {datastore::kUnwoundAfterOutOfMemoryCause, true,
       "the load failed: an exception ended its work after this process ran out of memory (kUnknown)"},
      {"The task could not be queued: std::system_error: Resource temporarily unavailable", true,
       "the load failed: The task could not be queued: std::system_error: Resource temporarily unavailable "
       "(kUnknown)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason + (c.ran_out_of_memory ? ", after out of memory" : ""));
    const TileLoadResponse response(datastore::Error::kUnknown, c.reason);
    EXPECT_EQ(JudgeTileLoad(response, {"IsaNode"}, std::string(), c.ran_out_of_memory).cause, c.cause);
  }
}

}  // namespace
