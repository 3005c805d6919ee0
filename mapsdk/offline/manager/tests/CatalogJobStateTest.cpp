/*
 * Checks which jobs a catalog's state lets in and what it becomes when they end, using two tables
 * of plain values. The first feeds one request to TryStart and the second one ending to Finish,
 * then both compare the returned flag and the whole state left behind. Each check works on its own
 * copy of the start state, so rows don't depend on each other or on their order. Prefetches and
 * removals are counted, while clearing and updating show only in the active type.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "mapsdk/offline/manager/CatalogJobState.h"

namespace tesk::quellan::datastore {
namespace {
namespace job_state_cases {

using Type = ActiveJobType;

// The position in this array is the column number of the admission table. Reordering it without
// reordering all the rows would check outcomes against the wrong request. kNone is left out
// because it marks an idle state and is not something to ask for.
constexpr std::array<Type, 6> kKinds = {Type::kPrefetch,   Type::kRemoval, Type::kPrefetchCancellation,
                                        Type::kClearCache, Type::kUpdate,  Type::kUpdateCancellation};

/// What one admission request leaves behind.
struct Outcome {
  // The return value of TryStart. False does not imply an untouched state: a second prefetch
  // cancellation returns false and still raises the cancellation count from 1 to 2.
  bool admitted;
  // The active type after the request, which may differ from the kind asked for. A prefetch
  // admitted during a prefetch cancellation leaves kPrefetchCancellation in place and only raises
  // the job count.
  Type type;
  // Stays 0 for clearing and updating even when they are admitted, so a zero count alone does not
  // mean that the catalog is idle.
  std::int32_t jobs;
  std::int32_t cancellations;
};

/// One row of the admission table: a state and the outcome of each kind of
/// request, in the order of kKinds.
struct Row {
  // Braced values here run jobs, cancellations, type, whereas an Outcome lists the type before the
  // two counts.
  CatalogJobState start;
  std::array<Outcome, 6> outcomes;
};

TEST(CatalogJobStateTest, AdmissionTableCoversEveryStateAndKind) {
  // Seven start states times six kinds give 42 checks. Prefetches join prefetches and removals
  // join removals, so {1, 0, kPrefetch} asked for a prefetch becomes two jobs, but asked for a
  // removal it stays at one and refuses. A cancellation needs its matching job: it is refused when
  // idle, and an update cancellation is refused during a prefetch.
  const Row rows[] = {
      {{0, 0, Type::kNone},
       {{{true, Type::kPrefetch, 1, 0},
         {true, Type::kRemoval, 1, 0},
         {false, Type::kNone, 0, 0},
         {true, Type::kClearCache, 0, 0},
         {true, Type::kUpdate, 0, 0},
         {false, Type::kNone, 0, 0}}}},
      {{1, 0, Type::kPrefetch},
       {{{true, Type::kPrefetch, 2, 0},
         {false, Type::kPrefetch, 1, 0},
         {true, Type::kPrefetchCancellation, 1, 1},
         {false, Type::kPrefetch, 1, 0},
         {false, Type::kPrefetch, 1, 0},
         {false, Type::kPrefetch, 1, 0}}}},
      {{1, 0, Type::kRemoval},
       {{{false, Type::kRemoval, 1, 0},
         {true, Type::kRemoval, 2, 0},
         {false, Type::kRemoval, 1, 0},
         {false, Type::kRemoval, 1, 0},
         {false, Type::kRemoval, 1, 0},
         {false, Type::kRemoval, 1, 0}}}},
      // A second prefetch cancellation is counted but not admitted.
      {{1, 1, Type::kPrefetchCancellation},
       {{{true, Type::kPrefetchCancellation, 2, 1},
         {false, Type::kPrefetchCancellation, 1, 1},
         {false, Type::kPrefetchCancellation, 1, 2},
         {false, Type::kPrefetchCancellation, 1, 1},
         {false, Type::kPrefetchCancellation, 1, 1},
         {false, Type::kPrefetchCancellation, 1, 1}}}},
      {{0, 0, Type::kClearCache},
       {{{false, Type::kClearCache, 0, 0},
         {false, Type::kClearCache, 0, 0},
         {false, Type::kClearCache, 0, 0},
         {false, Type::kClearCache, 0, 0},
         {false, Type::kClearCache, 0, 0},
         {false, Type::kClearCache, 0, 0}}}},
      {{0, 0, Type::kUpdate},
       {{{false, Type::kUpdate, 0, 0},
         {false, Type::kUpdate, 0, 0},
         {false, Type::kUpdate, 0, 0},
         {false, Type::kUpdate, 0, 0},
         {false, Type::kUpdate, 0, 0},
         {true, Type::kUpdateCancellation, 0, 0}}}},
      // An undo of an update is not taken over: its journal revert would
      // wipe what a prefetch or removal recorded meanwhile.
      {{0, 0, Type::kUpdateCancellation},
       {{{false, Type::kUpdateCancellation, 0, 0},
         {false, Type::kUpdateCancellation, 0, 0},
         {false, Type::kUpdateCancellation, 0, 0},
         {false, Type::kUpdateCancellation, 0, 0},
         {false, Type::kUpdateCancellation, 0, 0},
         {false, Type::kUpdateCancellation, 0, 0}}}},
  };
  for (const Row& row : rows) {
    for (std::size_t column = 0; column < kKinds.size(); ++column) {
      // TryStart changes the state, so every column starts again from a copy of the row's start.
      CatalogJobState state = row.start;
      const Outcome& expected = row.outcomes[column];
      // Names the state and the request in a failure message, since all the checks share the same
      // source lines.
      SCOPED_TRACE(std::string(ActiveJobTypeToString(row.start.active_type)) + " asked for " +
                   ActiveJobTypeToString(kKinds[column]));
      EXPECT_EQ(state.TryStart(kKinds[column]), expected.admitted);
      EXPECT_EQ(state.active_type, expected.type);
      EXPECT_EQ(state.job_count, expected.jobs);
      EXPECT_EQ(state.cancellation_count, expected.cancellations);
    }
  }
}

TEST(CatalogJobStateTest, FinishFreesOrHandsBackOnlyWhenItsCountEnds) {
  struct Case {
    const char* name;
    CatalogJobState start;
    Type kind;
    // True exactly when the active type differs between start and end. A count that merely drops,
    // such as two prefetches becoming one, gives false.
    bool changed;
    CatalogJobState end;
  };
  // Finish must match what is active. When an undo has replaced a running update, the late end of
  // that update returns false and leaves kUpdateCancellation, so the undo keeps the catalog. With
  // {2, 1} under a prefetch cancellation, ending the cancellation gives {2, 0, kPrefetch}: the two
  // jobs go on as prefetches.
  const Case cases[] = {
      {"last prefetch frees", {1, 0, Type::kPrefetch}, Type::kPrefetch, true, {0, 0, Type::kNone}},
      {"one of two prefetches", {2, 0, Type::kPrefetch}, Type::kPrefetch, false, {1, 0, Type::kPrefetch}},
      {"last removal frees", {1, 0, Type::kRemoval}, Type::kRemoval, true, {0, 0, Type::kNone}},
      {"no job counted", {0, 0, Type::kNone}, Type::kPrefetch, false, {0, 0, Type::kNone}},
      {"last job frees even under a cancellation",
       {1, 1, Type::kPrefetchCancellation},
       Type::kPrefetch,
       true,
       {0, 1, Type::kNone}},
      {"last cancellation hands back",
       {2, 1, Type::kPrefetchCancellation},
       Type::kPrefetchCancellation,
       true,
       {2, 0, Type::kPrefetch}},
      {"one of two cancellations",
       {2, 2, Type::kPrefetchCancellation},
       Type::kPrefetchCancellation,
       false,
       {2, 1, Type::kPrefetchCancellation}},
      {"no cancellation counted", {1, 0, Type::kPrefetch}, Type::kPrefetchCancellation, false, {1, 0, Type::kPrefetch}},
      {"clear ends", {0, 0, Type::kClearCache}, Type::kClearCache, true, {0, 0, Type::kNone}},
      {"update ends", {0, 0, Type::kUpdate}, Type::kUpdate, true, {0, 0, Type::kNone}},
      {"update cancellation ends", {0, 0, Type::kUpdateCancellation}, Type::kUpdateCancellation, true, {}},
      {"update end while its undo runs",
       {0, 0, Type::kUpdateCancellation},
       Type::kUpdate,
       false,
       {0, 0, Type::kUpdateCancellation}},
      {"clear end on a prefetch", {1, 0, Type::kPrefetch}, Type::kClearCache, false, {1, 0, Type::kPrefetch}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    CatalogJobState state = test_case.start;
    EXPECT_EQ(state.Finish(test_case.kind), test_case.changed);
    // Compares the complete state, so a leftover count is noticed too, such as the one
    // cancellation that remains after the last job has freed the catalog.
    EXPECT_EQ(state, test_case.end);
  }
}

}  // namespace job_state_cases
}  // namespace
}  // namespace tesk::quellan::datastore
