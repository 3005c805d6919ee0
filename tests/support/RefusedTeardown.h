#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tesk::test {

/// Which allocations of a teardown are refused in one of its runs: the one
/// after `allowed` granted calls on the releasing thread, and every later one
/// (a limit that stays) or only `refused` of them (a shortage that passes).
struct TeardownShortage {
  std::size_t allowed = 0;
  /// Zero stands for every later call.
  std::size_t refused = 0;
};

/// "allocation 4 on, for good" or "allocation 4 on, 1 call": the run a
/// failure belongs to.
std::string Describe(const TeardownShortage& shortage);

/// Runs `teardown` on the calling thread under `shortage`. True when an
/// allocation was refused; an exception let out of `teardown` is a test
/// failure, and a terminate inside it names the run on standard error
/// before the program ends.
bool RunRefusingTeardown(const TeardownShortage& shortage, const std::function<void()>& teardown);

/// Lets go of an owner with each allocation of its teardown refused in turn:
/// for every k, the k-th allocation made on the releasing thread and every
/// later one (a limit that stays), then the k-th only for `passing` calls (a
/// shortage that passes), until a run needs no refusal. Each run builds its
/// owner afresh with `make` (memory granted), lets go of it with `teardown`
/// (which must return, letting nothing out) and calls `check` on the state
/// after it (memory granted), which asserts that each callback the owner
/// owed was answered once, with the answer it owed. The loop stops at the
/// first run that fails (the later ones would repeat it).
///
/// What `make` returns holds the owner and whatever records its answers; an
/// answer given on the releasing thread is given with no memory, so its
/// record must need none (a counter, a slot made beforehand).
template <typename State>
void ExpectTeardownAnswersWithoutMemory(const std::function<State()>& make,
                                        const std::function<void(State&)>& teardown,
                                        const std::function<void(State&)>& check, std::size_t passing = 1);

/// The loop beneath: `run` builds, lets go under the shortage given, checks,
/// and says whether an allocation was refused.
void ForEachTeardownShortage(const std::function<bool(const TeardownShortage&)>& run, std::size_t passing);

template <typename State>
void ExpectTeardownAnswersWithoutMemory(const std::function<State()>& make,
                                        const std::function<void(State&)>& teardown,
                                        const std::function<void(State&)>& check, std::size_t passing) {
  ForEachTeardownShortage(
      [&](const TeardownShortage& shortage) {
        State state = make();
        const bool refused = RunRefusingTeardown(shortage, [&] { teardown(state); });
        check(state);
        return refused;
      },
      passing);
}

}  // namespace tesk::test
