/*
 * Loads and prefetches one target bundle against scripted test services and checks whether the
 * catalog builds it from the cached source bundle plus a patch or downloads it whole. A test
 * prepares the source first, then makes the catalog, then starts loads. Request counts at the two
 * services, the counters from Totals() and the captured log tell which path ran. Where requesters
 * share a job, the patch answer is held behind a gate, so that others can join or cancel while the
 * job is known to be under way. Other tests refuse single allocations or throw from a start hook,
 * to check that requesters are still answered and that the job table is left empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/UlvoCatalogPatchingFixture.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryKeyValueCache.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace ulvo_patch_downloads_test {

namespace read = dataservice::read;

/// A memory cache that refuses to store the target bundle.
class TargetRefusingCache : public test::MemoryKeyValueCache {
 public:
  using MemoryKeyValueCache::Put;
  // Reports the refusal by returning false instead of throwing. Keys without the target's data
  // part go on to the memory cache, so the source bundle is still found and a patch can be
  // applied.
  bool Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) override {
    if (key.find("::tgt::Data") != std::string::npos) {
      return false;
    }
    return MemoryKeyValueCache::Put(key, std::move(value), expiry);
  }
};

// Counts blob requests on both paths and starts loads whose timing the test controls. Whole target
// bundles are asked of service_ and patches of patch_service_, so the two counts tell a patched
// answer from a plain download.
class UlvoCatalogPatchDownloadsTest : public UlvoCatalogPatchingFixture {
 protected:
  std::size_t TargetBlobRequests() const { return Count(service_.Requests("blob"), "/layers/lg/data/tgt"); }
  std::size_t PatchBlobRequests() const { return Count(patch_service_.Requests("blob"), "/layers/patch-layer/"); }

  /// Waits until the patch service has received `count` patch blob requests.
  bool WaitForPatchRequests(std::size_t count) const {
    // The limit turns a patch request that never comes into a failed assertion instead of a hang.
    // The count covers the whole test and the loop ends at `count` or more, so a test with several
    // rounds has to add the requests of its earlier rounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (PatchBlobRequests() < count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Scripts the next patch answer to wait for the returned gate, so it must be called before the
  // load that is to be held, and the test must open the gate for the answer to go out. A status
  // other than 200 gets an empty body.
  std::shared_ptr<test::Gate> HoldPatch(int status = 200) {
    auto held = std::make_shared<test::Gate>();
    patch_service_.ScriptHeld(kPatchBlobPath,
                              test::LoopbackAnswer(status, status == 200 ? Sample::Patch().SerializeAsString() : ""),
                              held);
    return held;
  }

  // The callback writes into the caller's promise, so the promise must outlive the load. A promise
  // hands out its future once, hence one promise per load. Taking the future after the start is
  // fine, as an answer that came earlier is kept in the promise's shared state.
  static std::future<read::AggregatedDataResponse> StartLoad(UlvoCatalog& catalog, client::CancellationContext context,
                                                             std::promise<read::AggregatedDataResponse>& promise) {
    catalog.GetAggregatedData(kGroup, Sample::Tile(), client::OnlineIfNotFound, std::move(context), Into(promise));
    return promise.get_future();
  }
};

TEST_F(UlvoCatalogPatchDownloadsTest, TileLoadPatchesTheCachedSourceBundle) {
  PrepareSource();
  auto catalog = MakeReady();
  // The counters are compared with this snapshot, so whatever was counted before the load does not
  // matter.
  const auto before = Totals();
  const auto response = Load(*catalog);
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  EXPECT_EQ(response.GetResult().GetTile(), Sample::Root());
  EXPECT_EQ(Text(response.GetResult().GetData()), TargetBytes());
  // The load that ran the job is charged with its downloads.
  EXPECT_GT(response.GetPayload().GetBytesDownloaded(), 0U);
  EXPECT_EQ(Totals().patched_bundles, before.patched_bundles + 1);
  EXPECT_EQ(Totals().failed_patches, before.failed_patches);
  // Only the patch and the target's metadata went over the wire.
  EXPECT_EQ(PatchBlobRequests(), 1U);
  EXPECT_EQ(TargetBlobRequests(), 0U);
  // Reads the cache directly by the bundle's data handle key, which shows that the patched bytes
  // were stored under the key a plain download would use.
  const auto stored = generalized_->Get(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "tgt"));
  EXPECT_EQ(Text(stored), TargetBytes());
  // Later loads, plain or not, read the stored bundle like a downloaded one.
  for (const bool plain : {false, true}) {
    const auto again = plain ? Await<read::AggregatedDataResponse>([&](auto callback) {
      catalog->GetAggregatedDataPlain(kGroup, Sample::Tile(), client::OnlineIfNotFound, {}, std::move(callback));
    })
                             : Load(*catalog);
    ASSERT_TRUE(again.IsSuccessful());
    EXPECT_EQ(Text(again.GetResult().GetData()), TargetBytes());
  }
  EXPECT_EQ(PatchBlobRequests(), 1U);
  EXPECT_EQ(TargetBlobRequests(), 0U);
}

TEST_F(UlvoCatalogPatchDownloadsTest, AWrongCrcFallsBackToThePlainDownload) {
  // The patched bundle does not match the crc of the published target.
  PrepareSource();
  // Replaces the published target with other bytes and their own matching crc. The plain download
  // is therefore valid, while the patch still produces TargetBytes(), whose crc differs from the
  // published one. This has to come before the catalog is made and loads.
  PublishBundle("tgt", OtherTargetBytes(), CrcOf(OtherTargetBytes()));
  auto catalog = MakeReady();
  const auto before = Totals();
  test::LogCapture log;
  const auto response = Load(*catalog);
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  EXPECT_EQ(Text(response.GetResult().GetData()), OtherTargetBytes());
  EXPECT_EQ(TargetBlobRequests(), 1U);
  // One load counts as one failed patch although the load itself succeeds through the fallback.
  EXPECT_EQ(Totals().failed_patches, before.failed_patches + 1);
  EXPECT_EQ(Totals().patched_bundles, before.patched_bundles);
  EXPECT_TRUE(log.Contains("Failed to patch, vkn='vkn:local:data::acct:roads', version=180, layer_group=lg, "
                           "source_bundle_root=91"));
}

TEST_F(UlvoCatalogPatchDownloadsTest, ARefusedCacheWriteStillAnswersThePatchedBundle) {
  // Set before the source is prepared and the catalog is made, so that both work with the refusing
  // cache.
  settings_.cache = std::make_shared<TargetRefusingCache>();
  PrepareSource();
  auto catalog = MakeReady();
  test::LogCapture log;
  const auto response = Load(*catalog);
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  EXPECT_EQ(Text(response.GetResult().GetData()), TargetBytes());
  // A failed store is no reason to download: the patched bytes are already in memory and answer
  // the load.
  EXPECT_EQ(TargetBlobRequests(), 0U);
  EXPECT_TRUE(log.Contains("PatchAndStoreBundle issue, failed to store the patched bundle, "
                           "vkn='vkn:local:data::acct:roads', layer_group=lg, source_bundle_root=91"));
}

// A patch job whose start runs out of memory (at any one allocation of a
// prefetch step's start, which starts the job on the calling thread) answers
// its requester once, and the job leaves the table in that same step: the
// next load of the bundle starts a job of its own and gets the patched
// bundle, instead of joining one that never began. The target is never
// cached here, so every load patches.
TEST_F(UlvoCatalogPatchDownloadsTest, APatchJobWhoseStartThrowsLeavesTheTableAndTheNextLoadIsAnswered) {
  settings_.cache = std::make_shared<TargetRefusingCache>();
  PrepareSource();
  auto catalog = MakeReady();
  // Held by shared pointer in the callback, so an answer that comes late or twice still finds live
  // memory. The first answer alone sets the promise, since a second set_value would throw; further
  // ones just raise the count.
  struct Heard {
    std::atomic<int> answers{0};
    std::promise<read::AggregatedDataResponse> first;
  };
  const test::UnreportedLeaks unreported;
  test::LogCapture log;
  bool refused = true;
  // Moves the refused allocation one further in each pass and stops after the first pass in which
  // none was refused. If the start made three allocations, passes 0, 1 and 2 would each refuse one
  // and pass 3 would refuse none and end the sweep.
  for (std::size_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE("refused from allocation " + std::to_string(allowed));
    auto prefetched = std::make_shared<std::promise<UlvoCatalogPrefetchContext::ResultsResponse>>();
    auto prefetch_answers = std::make_shared<std::atomic<int>>(0);
    auto answered = prefetched->get_future();
    auto context = std::make_shared<UlvoCatalogPrefetchContext>(
        kGroup, 1, 1,
        [prefetched, prefetch_answers](UlvoCatalogPrefetchContext::ResultsResponse response) {
          if (prefetch_answers->fetch_add(1) == 0) {
            prefetched->set_value(std::move(response));
          }
        },
        nullptr, 100);
    bool threw = false;
    {
      // What the test itself needs is allocated before this scope, so the refusal hits the step's
      // start and not the test's own setup. The scope ends before the next load, which must run
      // with memory available.
      const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
      try {
        catalog->RunPrefetchPatchJob(context, Sample::Root(), {});
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      // Has to be read while the guard is alive; it decides whether the sweep goes on.
      refused = no_memory.AnyRefused();
    }
    // A start that returned normally has taken on the duty to answer. One that threw has told its
    // caller by the exception, so waiting for an answer could time out for no reason.
    if (!threw) {
      ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << "the prefetch step that ran out of memory was not answered";
    }
    auto next = std::make_shared<Heard>();
    auto next_answered = next->first.get_future();
    // Asks for the same bundle as the broken start. A job left behind in the table would take this
    // load in as a waiter and never answer it, which the wait below would show as a timeout.
    catalog->GetAggregatedData(kGroup, Sample::Tile(), client::OnlineIfNotFound, {},
                               [next](read::AggregatedDataResponse response) {
                                 if (next->answers.fetch_add(1) == 0) {
                                   next->first.set_value(std::move(response));
                                 }
                               });
    ASSERT_EQ(next_answered.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the next load joined a job that never started";
    const auto response = next_answered.get();
    ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
    EXPECT_EQ(Text(response.GetResult().GetData()), TargetBytes());
    EXPECT_EQ(next->answers.load(), 1);
    // Zero is allowed here, because a start that threw may leave the answer to its caller. Two
    // would mean that both the broken start and its clean-up answered.
    EXPECT_LE(prefetch_answers->load(), 1);
  }
  // The sweep reached the job's own start.
  EXPECT_TRUE(log.Contains("could not be started, so its requesters end with an error"));
  EXPECT_TRUE(Drained(*catalog));
}

// A patch job whose start breaks off is cancelled and its requesters are
// answered. Should that cancel throw (a download's token out of memory), the
// part of the start that ran goes on unheard, and every requester, the owner
// and one that joined meanwhile, is still answered once.
TEST_F(UlvoCatalogPatchDownloadsTest, AnAbandonedJobWhoseCancelThrowsStillAnswersEveryRequester) {
  PrepareSource();
  auto catalog = MakeReady();
  struct Heard {
    std::atomic<int> answers{0};
    std::promise<UlvoCatalogPrefetchContext::ResultsResponse> first;
  };
  // Makes a prefetch context for one bundle that reports to the given record. The callback shares
  // ownership of the record, so it stays valid however long the job keeps the context.
  const auto requester = [](const std::shared_ptr<Heard>& heard) {
    return std::make_shared<UlvoCatalogPrefetchContext>(
        kGroup, 1, 1,
        [heard](UlvoCatalogPrefetchContext::ResultsResponse response) {
          if (heard->answers.fetch_add(1) == 0) {
            heard->first.set_value(std::move(response));
          }
        },
        nullptr, 100);
  };
  auto owner = std::make_shared<Heard>();
  auto joined = std::make_shared<Heard>();
  auto owner_answer = owner->first.get_future();
  auto joined_answer = joined->first.get_future();
  int cancels = 0;
  bool started = false;
  // Runs inside the job's start, which lets the test add a second requester and a failing cancel
  // at a point that cannot be reached from outside. exchange returns the old value: the first call
  // gets false and goes on, later calls get true and return, so the hook breaks one start and
  // cannot recurse.
  catalog->bundle_patch_start = [&](client::CancellationContext& context) {
    if (std::exchange(started, true)) {
      return;
    }
    // The owner's job is already in the table here, so this nested call on the same thread joins
    // it as a waiter instead of starting another job.
    catalog->RunPrefetchPatchJob(requester(joined), Sample::Root(), {});
    // Leaves a token in the job's context that throws when cancelled. The throw below makes the
    // start break off, the clean-up then cancels the context, and that cancel fails too.
    context.ExecuteOrCancelled([&cancels] {
      return client::CancellationToken([&cancels] {
        ++cancels;
        throw std::bad_alloc();
      });
    });
    throw std::bad_alloc();
  };
  test::LogCapture log;
  // The exception still reaches the caller of the start, even though the owner's callback is
  // answered as well.
  EXPECT_THROW(catalog->RunPrefetchPatchJob(requester(owner), Sample::Root(), {}), std::bad_alloc);
  // Shows that the failing cancel was really tried, and that it was not repeated after it threw.
  EXPECT_EQ(cancels, 1);
  for (auto* answer : {&owner_answer, &joined_answer}) {
    ASSERT_EQ(answer->wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a requester was not answered";
  }
  EXPECT_EQ(owner->answers.load(), 1);
  EXPECT_EQ(joined->answers.load(), 1);
  EXPECT_TRUE(log.Contains("could not be started, so its requesters end with an error"));
  // The hook captures locals by reference that are destroyed before the catalog, so it must be
  // cleared while they are still alive.
  catalog->bundle_patch_start = nullptr;
  EXPECT_TRUE(Drained(*catalog));
}

// A parallel prefetch whose start runs out of memory at any one allocation
// (a patch job's start, say, with the next bundle still to start) either
// throws having let go of its callback (its caller answers then), or keeps
// the callback and answers it within seconds: never one that it keeps and
// drops unanswered later, once the bundles it did start are done.
TEST_F(UlvoCatalogPatchDownloadsTest, AParallelPrefetchWhoseStartRunsOutOfMemoryIsAnsweredOnce) {
  settings_.cache = std::make_shared<TargetRefusingCache>();
  PrepareSource();
  auto catalog = MakeReady();
  const test::UnreportedLeaks unreported;
  // `ended` is set once, by whichever comes first: an answer or the loss of the callback. That
  // lets the test see a dropped callback at once instead of waiting for a timeout.
  struct Heard {
    std::atomic<int> answers{0};
    std::atomic<bool> dropped{false};
    std::promise<void> ended;  // answered, or dropped unanswered
  };
  // Tells, as the callback goes, whether it went unanswered.
  struct DropWatch {
    explicit DropWatch(std::shared_ptr<Heard> watched) : heard(std::move(watched)) {}
    DropWatch(const DropWatch&) = delete;
    DropWatch& operator=(const DropWatch&) = delete;
    std::shared_ptr<Heard> heard;
    ~DropWatch() {
      // With an answer counted there is nothing to report. Otherwise the exchange makes sure that
      // the promise is set once, even if an answer comes at the same moment.
      if (heard->answers.load() == 0 && !heard->dropped.exchange(true)) {
        heard->ended.set_value();
      }
    }
  };
  bool refused = true;
  for (std::size_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE("refused from allocation " + std::to_string(allowed));
    auto heard = std::make_shared<Heard>();
    auto ended = heard->ended.get_future();
    Catalog::Callback<read::PrefetchTilesResponse> callback =
        [heard, watch = std::make_shared<DropWatch>(heard)](read::PrefetchTilesResponse /*response*/) {
          // The callback raises `dropped` on an answer too, so the flag really means that `ended`
          // has been claimed. Together with the answer count it tells an answer from a loss.
          if (heard->answers.fetch_add(1) == 0 && !heard->dropped.exchange(true)) {
            heard->ended.set_value();
          }
        };
    // The same bundle is listed twice, so that a start can break off with one bundle under way and
    // the next still to be started.
    std::vector<geo::TileKey> bundles{Sample::Root(), Sample::Root()};
    const std::string group = kGroup;
    client::CancellationContext context;
    bool threw = false;
    {
      const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
      try {
        // The callback is moved in, because a copy kept here would keep the watch alive and hide
        // that the catalog has let go of its own.
        catalog->ParallelPrefetch(std::move(bundles), {}, {}, group, 100, std::move(callback), nullptr,
                                  std::move(context));
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      refused = no_memory.AnyRefused();
    }
    // Since an answer also raises `dropped`, the zero count is what marks a callback that went
    // without one. For example, dropped=true with answers=1 is a normal answer, while dropped=true
    // with answers=0 is a callback let go.
    const bool let_go_at_once = heard->dropped.load() && heard->answers.load() == 0;
    if (threw && let_go_at_once) {
      continue;  // the caller's to answer
    }
    // Reached when the call returned, or when it threw but kept or answered its callback. In these
    // cases the answer is owed by the catalog, and the count below must be exactly one.
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "never answered; threw " << threw << ", dropped " << heard->dropped.load();
    EXPECT_EQ(heard->answers.load(), 1) << (threw ? "threw, kept its callback and" : "") << " dropped it unanswered";
  }
  EXPECT_TRUE(Drained(*catalog));
}

TEST_F(UlvoCatalogPatchDownloadsTest, LoadsThatDoNotPatch) {
  PrepareSource();
  // `initializing_line` says whether the fallback line is expected in the log. It appears only
  // while patching is still initializing, not when patching never started or failed, nor when the
  // fetch option forbids going online.
  struct Case {
    const char* name;
    State state;
    client::FetchOptions option;
    bool initializing_line;
  };
  const Case cases[] = {
      {"not started", State::kNotStarted, client::OnlineIfNotFound, false},
      {"failed", State::kFailed, client::OnlineIfNotFound, false},
      {"cache only", State::kReady, client::CacheOnly, false},
      {"initializing", State::kInitializing, client::OnlineIfNotFound, true},
  };
  for (const Case& c : cases) {
    auto catalog = MakeReady();
    // The state is changed on a catalog that is otherwise ready to patch, so the state, or in the
    // cache-only case the fetch option, is the one thing that keeps it from patching.
    catalog->SetPatchingState(c.state);
    test::LogCapture log;
    Load(*catalog, c.option);
    EXPECT_EQ(PatchBlobRequests(), 0U) << c.name;
    // Compares two bools, so it also fails when the line appears in a case that should not log it.
    EXPECT_EQ(log.Contains("Patching is not initialized, fallback to plain download, "
                           "vkn='vkn:local:data::acct:roads', target_version=180, layer_group=lg, tile_key=" +
                           std::to_string(Sample::Tile().ToQuadKey64())),
              c.initializing_line)
        << c.name;
    EXPECT_FALSE(log.Contains("Failed to patch")) << c.name;
    // The next case starts without the target bundle in the cache.
    generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "tgt"));
  }
}

TEST_F(UlvoCatalogPatchDownloadsTest, TwoLoadsOfOneBundleShareOnePatchJob) {
  PrepareSource();
  auto catalog = MakeReady();
  const auto held = HoldPatch();
  const auto before = Totals();
  std::promise<read::AggregatedDataResponse> first_promise;
  std::promise<read::AggregatedDataResponse> second_promise;
  auto first = StartLoad(*catalog, {}, first_promise);
  // Once the patch request has arrived, the first load owns the job. The second load starts while
  // the answer is held; after the gate opens it might find the stored bundle in the cache and join
  // nothing.
  ASSERT_TRUE(WaitForPatchRequests(1));
  auto second = StartLoad(*catalog, {}, second_promise);
  held->Open();
  const auto owner = Take(first);
  const auto waiter = Take(second);
  ASSERT_TRUE(owner.IsSuccessful()) << owner.GetError().GetMessage();
  ASSERT_TRUE(waiter.IsSuccessful()) << waiter.GetError().GetMessage();
  EXPECT_EQ(Text(owner.GetResult().GetData()), TargetBytes());
  EXPECT_EQ(Text(waiter.GetResult().GetData()), TargetBytes());
  EXPECT_EQ(waiter.GetResult().GetTile(), Sample::Root());
  // The download is charged to the owner alone. The waiter reports zero bytes, so adding up the
  // loads does not count the shared download twice.
  EXPECT_GT(owner.GetPayload().GetBytesDownloaded(), 0U);
  EXPECT_EQ(waiter.GetPayload().GetBytesDownloaded(), 0U);
  EXPECT_EQ(PatchBlobRequests(), 1U);
  EXPECT_EQ(Totals().patched_bundles, before.patched_bundles + 1);
}

TEST_F(UlvoCatalogPatchDownloadsTest, AFailedJobAnswersEveryLoadAndTheNextLoadStartsAgain) {
  PrepareSource();
  auto catalog = MakeReady();
  const auto held = HoldPatch(500);
  // The plain download has to fail as well: with the patch failing alone, the job would fall back
  // to the whole target and succeed.
  service_.Script(kTargetBlobPath, {test::LoopbackAnswer(500)});
  std::promise<read::AggregatedDataResponse> first_promise;
  std::promise<read::AggregatedDataResponse> second_promise;
  auto first = StartLoad(*catalog, {}, first_promise);
  ASSERT_TRUE(WaitForPatchRequests(1));
  auto second = StartLoad(*catalog, {}, second_promise);
  held->Open();
  const auto owner = Take(first);
  const auto waiter = Take(second);
  ASSERT_FALSE(owner.IsSuccessful());
  ASSERT_FALSE(waiter.IsSuccessful());
  // The waiter gets the owner's failure passed on, not a separate error of its own.
  EXPECT_EQ(waiter.GetError().GetHttpStatus(), owner.GetError().GetHttpStatus());
  EXPECT_EQ(PatchBlobRequests(), 1U);

  // The failed job must have left the table by now, or this load would join it. The second patch
  // request below shows that a new job was started.
  const auto next = Load(*catalog);
  ASSERT_TRUE(next.IsSuccessful()) << next.GetError().GetMessage();
  EXPECT_EQ(Text(next.GetResult().GetData()), TargetBytes());
  EXPECT_EQ(PatchBlobRequests(), 2U);
}

// The owner's cancel answers the owner at once, while the patch is still
// held; the job goes on for the waiter, which gets its bundle from that one
// download.
TEST_F(UlvoCatalogPatchDownloadsTest, AWaiterOutlivesTheCancelledOwner) {
  PrepareSource();
  auto catalog = MakeReady();
  const auto held = HoldPatch();
  client::CancellationContext owner_context;
  std::promise<read::AggregatedDataResponse> first_promise;
  std::promise<read::AggregatedDataResponse> second_promise;
  // The context is passed by value and cancelled through the test's copy, which works because
  // copies share their state.
  auto first = StartLoad(*catalog, owner_context, first_promise);
  ASSERT_TRUE(WaitForPatchRequests(1));
  auto second = StartLoad(*catalog, {}, second_promise);
  owner_context.CancelOperation();
  ExpectCancelled(Take(first).GetError());
  // A wait of zero seconds just looks at the future. The gate is still closed, so the waiter
  // cannot have its bundle yet, and a ready future would mean that the owner's cancel had ended it
  // too.
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held->Open();
  const auto waiter = Take(second);
  ASSERT_TRUE(waiter.IsSuccessful()) << waiter.GetError().GetMessage();
  EXPECT_EQ(Text(waiter.GetResult().GetData()), TargetBytes());
  EXPECT_EQ(PatchBlobRequests(), 1U);
}

// Three loads of one bundle share one patch job, held at the patch
// download; the first (its owner) and the second cancel and are answered
// cancelled while it is still held, and the third gets the patched bundle.
// When all three cancel, the patch download itself is cancelled while the
// service still holds it, and nobody is answered twice.
TEST_F(UlvoCatalogPatchDownloadsTest, LoadsThatCancelLeaveTheSharedJobToTheOthers) {
  PrepareSource();
  for (const int cancelled : {2, 3}) {
    SCOPED_TRACE("cancelled " + std::to_string(cancelled));
    auto catalog = MakeReady();
    // The round before may have stored the patched bundle; left in the cache, it would answer the
    // loads without a patch job.
    generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "tgt"));
    test::LogCapture log;
    const std::size_t patches_before = PatchBlobRequests();
    const auto held = HoldPatch();
    // The future is initialized from the promise, so the promise must stay declared before it.
    struct Caller {
      client::CancellationContext context;
      std::atomic<int> calls{0};
      std::promise<read::AggregatedDataResponse> promise;
      std::future<read::AggregatedDataResponse> future = promise.get_future();
    };
    // Built at its full size and never grown, because the callbacks hold references to the
    // elements, and the atomic count makes a Caller immovable anyway.
    std::vector<Caller> callers(3);
    for (Caller& caller : callers) {
      catalog->GetAggregatedData(kGroup, Sample::Tile(), client::OnlineIfNotFound, caller.context,
                                 [&caller](read::AggregatedDataResponse response) {
                                   if (caller.calls.fetch_add(1) == 0) {
                                     caller.promise.set_value(std::move(response));
                                   }
                                 });
      // For the first caller this waits until its job is at the held download, which makes it the
      // owner. For the other two the count is already reached, so it returns at once.
      ASSERT_TRUE(WaitForPatchRequests(patches_before + 1));
    }
    for (int i = 0; i < cancelled; ++i) {
      // Goes in starting order, so the owner is the first to leave in both rounds. Each answer is
      // taken before the next cancel, which shows that a cancelled load does not wait for the
      // gate.
      callers[static_cast<std::size_t>(i)].context.CancelOperation();
      ExpectCancelled(Take(callers[static_cast<std::size_t>(i)].future).GetError());
    }
    if (cancelled == 3) {
      // The cancelled download is seen in the log while the gate is still closed, so the error can
      // only come from the cancel and not from an answer of the service.
      EXPECT_NE(log.WaitForLine([](const std::string& line) {
        return line.find("patch_data_response.GetError()=kRequestCancelled") != std::string::npos;
      }),
                "");
      EXPECT_FALSE(held->IsOpen());
    } else {
      EXPECT_EQ(callers[2].future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    }
    held->Open();
    if (cancelled == 2) {
      const auto last = Take(callers[2].future);
      ASSERT_TRUE(last.IsSuccessful()) << last.GetError().GetMessage();
      EXPECT_EQ(Text(last.GetResult().GetData()), TargetBytes());
    }
    // The callbacks refer to `callers`, so the jobs must be done before the calls are counted and
    // the vector goes away. A late second answer would show up in the counts.
    EXPECT_TRUE(Drained(*catalog));
    for (const Caller& caller : callers) {
      EXPECT_EQ(caller.calls.load(), 1);
    }
    EXPECT_EQ(PatchBlobRequests() - patches_before, 1U);
    EXPECT_EQ(TargetBlobRequests(), 0U);
  }
}

TEST_F(UlvoCatalogPatchDownloadsTest, CheckRequiredSourceBundles) {
  const geo::TileKey root = Sample::Root();
  // 0x5A is 90 and the root is 91. Shifting off the last two bits gives 22 for both, so they are
  // siblings under one parent.
  const geo::TileKey sibling = geo::TileKey::FromQuadKey64(0x5A);
  struct Case {
    const char* name;
    std::vector<geo::TileKey> required;
    bool result;
    std::string line;
  };
  // Just one list passes: the single entry that is the target's own root. An empty list, two
  // entries even with the root among them, and a single other root are each turned down with a log
  // line of their own.
  const Case cases[] = {
      {"none", {}, false, "No patching can be performed, patch index missing or no patch, target_bundle_root=91"},
      {"two", {root, sibling}, false,
       "No patching can be performed, rebundling is not supported, target_bundle_root=91, "
       "required_source_bundles_size=2"},
      {"another", {sibling}, false,
       "No patching can be performed, rebundling is not supported, target_bundle_root=91, source_bundle_root=90"},
      {"itself", {root}, true, ""},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(UlvoCatalog::CheckRequiredSourceBundles(root, c.required), c.result) << c.name;
    if (!c.line.empty()) {
      EXPECT_TRUE(log.Contains(c.line)) << c.name;
    } else {
      EXPECT_FALSE(log.Contains("No patching can be performed")) << c.name;
    }
  }
}

TEST_F(UlvoCatalogPatchDownloadsTest, PatchedPrefetchFallsBackToThePlainPrefetch) {
  PrepareSource();
  const std::string root = Sample::Root().ToTileId();
  struct Case {
    const char* name;
    std::optional<std::string> index;  // nullopt: the index download fails
    geo::TileKey bundle;
    std::string line;
  };
  // A child of the listed root. The index names the root itself, so its child counts as having no
  // patch.
  const geo::TileKey unlisted = Sample::Root().GetChild(0);
  // The cases break off at successive steps: fetching the index, reading it, and picking the
  // requested bundles out of it. Each must still end in a successful plain prefetch.
  const Case cases[] = {
      {"index download fails", std::nullopt, Sample::Root(),
       "FetchPatchIndex request failed, falling back to prefetch without patching, error=kNotFound, "
       "vkn='vkn:local:data::acct:roads', request=tiles:[" +
           root + "-" + root + "](1)@lg"},
      {"index does not read", std::string("\xff\xff\xff"), Sample::Root(),
       "FetchPatchIndex request failed, falling back to prefetch without patching, error=kInvalidData, "
       "vkn='vkn:local:data::acct:roads', request=tiles:["},
      {"no bundle with a patch", PatchIndexBytes(Sample::Root().ToQuadKey64()), unlisted,
       "FetchPatchIndex slice result is empty, falling back to prefetch without patching, "
       "vkn='vkn:local:data::acct:roads', request=tiles:[" +
           unlisted.ToTileId() + "-" + unlisted.ToTileId() + "](1)@lg"},
  };
  for (const Case& c : cases) {
    if (c.index) {
      SetPatchIndex(*c.index);
    } else {
      // An unknown data handle is read again once.
      patch_service_.Script("/blob/v1/layers/patch-index/data/pidx",
                            {test::LoopbackAnswer(404), test::LoopbackAnswer(404)});
    }
    auto catalog = MakePatchable();
    // The index is set up before the catalog is made and initialized, so each case begins with a
    // catalog that has not seen the index of the case before.
    ASSERT_TRUE(Initialize(*catalog, kSourceVersion, false).GetResult()) << c.name;
    PrefetchRequest request;
    request.tile_keys = {c.bundle};
    request.layer_group = kGroup;
    test::LogCapture log;
    const auto prefetched = Await<read::PrefetchTilesResponse>([&](auto callback) {
      catalog->PrefetchTilesWithPatching(request, {}, std::move(callback), [](read::PrefetchStatus) {});
    });
    EXPECT_TRUE(prefetched.IsSuccessful()) << c.name << ": " << prefetched.GetError().GetMessage();
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
    EXPECT_EQ(PatchBlobRequests(), 0U) << c.name;
  }
}

TEST_F(UlvoCatalogPatchDownloadsTest, ClassifyBundlesForPatching) {
  PrepareSource();
  auto catalog = MakeReady();
  const geo::TileKey with_patch = Sample::Root();
  const geo::TileKey unlisted = Sample::Root().GetChild(0);
  const geo::TileKey uncached_source = geo::TileKey::FromQuadKey64(0x5A);
  PatchIndexMessage message;
  message.add_bundle_roots(uncached_source.ToQuadKey64());
  // Roots after the first are written as the difference from the one before: 90 is stored as it
  // is, then 91 as 91 - 90 = 1. The roots must therefore be added in ascending order.
  message.add_bundle_roots(with_patch.ToQuadKey64() - uncached_source.ToQuadKey64());
  message.add_required_source_bundle_roots_counts(1);
  message.add_required_source_bundle_roots_counts(1);
  message.add_required_source_bundle_roots(0);
  message.add_required_source_bundle_roots(0);
  message.set_patch_layer_id("patch-layer");
  const std::string bytes = message.SerializeAsString();
  const PatchIndex index(std::make_shared<const PatchIndex::Bytes>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(index.IsValid());
  // Each bundle ends in a different list. The child is not in the index and cannot be patched, 91
  // is listed and its source is cached, and 90 is listed but its source is not in the cache, so it
  // stays a candidate.
  const auto lists = catalog->ClassifyBundlesForPatching(kGroup, {unlisted, with_patch, uncached_source}, index);
  EXPECT_EQ(lists.bundles_with_patches, std::vector<geo::TileKey>{with_patch});
  EXPECT_EQ(lists.non_patchable_bundles, std::vector<geo::TileKey>{unlisted});
  EXPECT_EQ(lists.patch_candidates, std::vector<geo::TileKey>{uncached_source});
}

// Loads that find no patcher, then no bundle index, each start the missing
// preparation: the configuration and index reads are joined, not repeated
// per load.
TEST_F(UlvoCatalogPatchDownloadsTest, ConcurrentFirstLoadsShareTheirPreparation) {
  PrepareSource();
  auto catalog = MakePatchable();
  ASSERT_TRUE(Initialize(*catalog).GetResult());
  const auto load_all = [&] {
    // Created at full size, because every load keeps a reference to its promise and a growing
    // vector would move them.
    std::vector<std::promise<read::AggregatedDataResponse>> promises(20);
    std::vector<std::future<read::AggregatedDataResponse>> futures;
    for (auto& promise : promises) {
      futures.push_back(StartLoad(*catalog, {}, promise));
    }
    for (auto& future : futures) {
      const auto response = Take(future);
      ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
      EXPECT_EQ(Text(response.GetResult().GetData()), TargetBytes());
    }
    // Waits for running jobs before the bundle is removed, as a job still at work could store it
    // again after the removal.
    EXPECT_TRUE(Drained(*catalog));
    // The next round finds the target bundle missing again.
    generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "tgt"));
  };
  const auto requests = [&](const std::string& layer) { return Count(service_.Requests("query"), layer); };
  const std::size_t configuration_before = requests("/layers/configuration/");
  const std::size_t index_before = requests("/layers/index/");
  load_all();
  EXPECT_EQ(requests("/layers/configuration/") - configuration_before, 1U);
  // The first round started the preparation of the patcher while its own loads were answered; the
  // second round can now go on to the bundle index.
  ASSERT_NE(catalog->GetBundlePatcher(kGroup), nullptr);

  // The index is read by the second round, or already by the first when the
  // configuration came back before that round had started all its loads (a
  // busy machine), whose later loads may then even patch: either way once.
  load_all();
  EXPECT_EQ(requests("/layers/index/") - index_before, 1U);
  EXPECT_EQ(requests("/layers/configuration/") - configuration_before, 1U);
}

// The prefetch step waits for the tile load's job; when that load is
// cancelled, the job goes on for the prefetch step.
TEST_F(UlvoCatalogPatchDownloadsTest, APrefetchStepJoinsTheJobOfATileLoad) {
  PrepareSource();
  for (const bool cancel_owner : {false, true}) {
    auto catalog = MakeReady();
    generalized_->Remove(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "tgt"));
    const std::size_t patches_before = PatchBlobRequests();
    const auto held = HoldPatch();
    client::CancellationContext owner_context;
    std::promise<read::AggregatedDataResponse> tile_promise;
    auto tile = StartLoad(*catalog, owner_context, tile_promise);
    // Makes sure that the tile load owns the job before the prefetch step is started, so that the
    // step can only join.
    ASSERT_TRUE(WaitForPatchRequests(patches_before + 1));
    std::promise<UlvoCatalogPrefetchContext::ResultsResponse> prefetched;
    auto context = std::make_shared<UlvoCatalogPrefetchContext>(kGroup, 1, 1, Into(prefetched), nullptr, 100);
    catalog->RunPrefetchPatchJob(context, Sample::Root(), {});
    // A cancelled tile load must be answered with the gate closed, so its answer is taken first. A
    // load that goes on depends on the patch, so there the gate has to open before its answer is
    // awaited.
    if (cancel_owner) {
      owner_context.CancelOperation();
      ExpectCancelled(Take(tile).GetError());
      held->Open();
    } else {
      held->Open();
      ASSERT_TRUE(Take(tile).IsSuccessful());
    }
    auto future = prefetched.get_future();
    const auto results = Take(future);
    ASSERT_TRUE(results.IsSuccessful()) << results.GetError().GetMessage();
    ASSERT_EQ(results.GetResult().size(), 1U);
    EXPECT_EQ(results.GetResult()[0]->GetTileKey(), Sample::Root());
    // The result as a whole can succeed while a single bundle in it failed, so the bundle's own
    // entry is checked too.
    EXPECT_TRUE(results.GetResult()[0]->IsSuccessful()) << cancel_owner;
    EXPECT_EQ(PatchBlobRequests() - patches_before, 1U);
    EXPECT_EQ(TargetBlobRequests(), 0U);
    held->Open();
  }
}

TEST_F(UlvoCatalogPatchDownloadsTest, APrefetchStepThatCannotPatchDownloadsTheBundle) {
  PrepareSource();
  // The published crc belongs to other bytes than the patch produces, so the patched bundle is
  // rejected and the step has to download the target.
  PublishBundle("tgt", OtherTargetBytes(), CrcOf(OtherTargetBytes()));
  auto catalog = MakeReady();
  const auto before = Totals();
  test::LogCapture log;
  std::promise<UlvoCatalogPrefetchContext::ResultsResponse> prefetched;
  auto context = std::make_shared<UlvoCatalogPrefetchContext>(kGroup, 1, 1, Into(prefetched), nullptr, 100);
  catalog->RunPrefetchPatchJob(context, Sample::Root(), {});
  auto future = prefetched.get_future();
  const auto results = Take(future);
  ASSERT_TRUE(results.IsSuccessful()) << results.GetError().GetMessage();
  ASSERT_EQ(results.GetResult().size(), 1U);
  EXPECT_TRUE(results.GetResult()[0]->IsSuccessful());
  // The step is reported as successful because the whole bundle was downloaded once in place of
  // the patch. The failed patch still shows in the counter and in the log.
  EXPECT_EQ(TargetBlobRequests(), 1U);
  EXPECT_EQ(Totals().failed_patches, before.failed_patches + 1);
  EXPECT_TRUE(log.Contains("OnBundlePatchDataDownloaded issue, patching failed, vkn='vkn:local:data::acct:roads', "
                           "layer_group=lg, bundle=91"));
  EXPECT_TRUE(log.Contains("Failed patches 1/1"));
}

}  // namespace ulvo_patch_downloads_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
