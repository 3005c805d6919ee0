// Bundle patching: BundlePatcher::Patch over whole bundles and
// F8PatchAlgorithm::ApplyVersionPatch per diff kind over the same amount of
// layer payloads, on bundles of 64 KiB, 1 MiB and 8 MiB. Beside them,
// Debian's bspatch and xdelta3 rebuild the same target file from the same
// source file as processes; a run of each tool on 1-byte files is timed on
// its own, so its start-up cost can be told apart. Bytes are those of the
// target. A tool's time is the CPU time of its process (user and system), so
// that it compares with ours on a busy machine; its wall time is a counter.
//
// The tools are not needed by the build or the tests: bench/setup-baseline.sh
// installs them, and their benchmarks skip with a message when they are
// missing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BundlePatchCases.h"
#include "mapsdk/bundles/patch/BundlePatch.h"
#include "mapsdk/bundles/patch/BundlePatcher.h"
#include "mapsdk/bundles/patch/F8PatchAlgorithm.h"
#include "platform/core/utils/Crc32c.h"
#include "tests/support/BundleBuilder.h"
#include "tests/support/F8PatchEncoder.h"

extern char** environ;

namespace {

using quellan::decoder::BundlePatcher;
using quellan::decoder::LayerGroupConfiguration;
using tesk::test::BundleBuilder;
using tesk::test::F8PatchEncoder;
using Bytes = std::vector<std::uint8_t>;
using LayerPatch = quellan::decoder::BundlePatch::Message::TilePatch::LayerPatch;
namespace configuration = quellan::decoder::configuration;

using namespace tesk::bench::bundle_patch;

void BM_BundlePatcherPatch(benchmark::State& state) {
  const BundleCase& c = CaseFor(state.range(0));
  const auto group = Group();
  const BundlePatcher patcher(group, *group, 1);
  std::shared_ptr<Bytes> result;
  if (!patcher.Patch(kRoot, c.source, c.patch, c.metadata, result) || *result != c.target) {
    state.SkipWithError("the bundle patch does not rebuild the target");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(patcher.Patch(kRoot, c.source, c.patch, c.metadata, result));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.target.size()));
  state.counters["patch_bytes"] = static_cast<double>(c.patch.size());
}
BENCHMARK(BM_BundlePatcherPatch)->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

// As many payloads as the bundle of that size holds, all patched by one kind.
void BM_ApplyVersionPatch(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::uint32_t count = RangesFor(state.range(1)) * kLayers;
  std::mt19937 random(static_cast<std::uint32_t>(kind));
  std::vector<std::string> sources;
  std::vector<std::string> patches;
  std::size_t target_bytes = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    sources.push_back(Random(random, kPayload));
    const std::string insert = Random(random, kInsert);
    patches.push_back(VersionPatch(kind, insert));
    target_bytes += kPayload;
    const std::string expected = Edited(sources.back(), insert);
    if (quellan::decoder::F8PatchAlgorithm().ApplyVersionPatch(
            patches.back(), reinterpret_cast<const std::uint8_t*>(sources.back().data()), kPayload) != expected) {
      state.SkipWithError("the version patch does not rebuild the payload");
      return;
    }
  }
  const quellan::decoder::F8PatchAlgorithm algorithm;
  for (auto _ : state) {
    for (std::uint32_t i = 0; i < count; ++i) {
      benchmark::DoNotOptimize(algorithm.ApplyVersionPatch(
          patches[i], reinterpret_cast<const std::uint8_t*>(sources[i].data()), kPayload));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target_bytes));
  static const char* const kKinds[] = {"", "byte stream", "byte sequence", "bit stream", "bit sequence"};
  state.SetLabel(kKinds[kind]);
}
BENCHMARK(BM_ApplyVersionPatch)
    ->ArgsProduct({{1, 2, 3, 4}, {64 << 10, 1 << 20, 8 << 20}})
    ->Unit(benchmark::kMillisecond);

// --- Baselines: a patch tool run as a process on files --------------------

std::string FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

struct RunTimes {
  double cpu_seconds = 0;
  double wall_seconds = 0;
};

// Runs the tool with its output thrown away; whether it exited with 0.
bool Run(const std::vector<std::string>& argv, RunTimes* times = nullptr) {
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return false;
  }
  int status = 0;
  rusage usage{};
  const bool waited = wait4(pid, &status, 0, &usage) == pid;
  if (times != nullptr) {
    auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    times->cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    times->wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bundle-patch-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void Write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a tool makes a patch (untimed) and applies it (timed), from the paths
// of source, target, patch and output.
struct Tool {
  const char* name;  // the program that applies
  const char* maker;
  std::vector<std::string> (*make)(const std::string&, const std::string&, const std::string&, const std::string&);
  std::vector<std::string> (*apply)(const std::string&, const std::string&, const std::string&, const std::string&);
};

const Tool kTools[] = {
    {"bspatch", "bsdiff",
     [](const std::string& tool, const std::string& source, const std::string& target, const std::string& patch) {
       return std::vector<std::string>{tool, source, target, patch};
     },
     [](const std::string& tool, const std::string& source, const std::string& patch, const std::string& out) {
       return std::vector<std::string>{tool, source, out, patch};
     }},
    {"xdelta3", "xdelta3",
     [](const std::string& tool, const std::string& source, const std::string& target, const std::string& patch) {
       return std::vector<std::string>{tool, "-e", "-f", "-s", source, target, patch};
     },
     [](const std::string& tool, const std::string& source, const std::string& patch, const std::string& out) {
       return std::vector<std::string>{tool, "-d", "-f", "-s", source, patch, out};
     }},
};

// state.range(0): the tool; state.range(1): the bundle size, 0 for an
// empty run (1-byte source and target).
void BM_Baseline(benchmark::State& state) {
  const Tool& tool = kTools[state.range(0)];
  const std::string applier = FindTool(tool.name);
  const std::string maker = FindTool(tool.maker);
  state.SetLabel(tool.name);
  if (applier.empty() || maker.empty()) {
    state.SkipWithError((std::string(tool.name) + " is not installed; bench/setup-baseline.sh installs it").c_str());
    return;
  }
  const Bytes one_byte = {'x'};
  const BundleCase* c = state.range(1) == 0 ? nullptr : &CaseFor(state.range(1));
  const Bytes& source = c != nullptr ? *c->source : one_byte;
  const Bytes& target = c != nullptr ? c->target : one_byte;
  const TempFolder folder;
  const std::string source_path = folder.File("source");
  const std::string target_path = folder.File("target");
  const std::string patch_path = folder.File("patch");
  const std::string out_path = folder.File("out");
  Write(source_path, source);
  Write(target_path, target);
  if (!Run(tool.make(maker, source_path, target_path, patch_path)) ||
      !Run(tool.apply(applier, source_path, patch_path, out_path)) || Read(out_path) != target) {
    state.SkipWithError((std::string(tool.name) + " does not rebuild the target").c_str());
    return;
  }
  const auto patch_bytes = std::filesystem::file_size(patch_path);
  const auto apply = tool.apply(applier, source_path, patch_path, out_path);
  double wall_seconds = 0;
  for (auto _ : state) {
    RunTimes times;
    if (!Run(apply, &times)) {
      state.SkipWithError((std::string(tool.name) + " failed").c_str());
      return;
    }
    state.SetIterationTime(times.cpu_seconds);
    wall_seconds += times.wall_seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
  state.counters["patch_bytes"] = static_cast<double>(patch_bytes);
  state.counters["wall_ms"] = 1e3 * wall_seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Baseline)
    ->ArgsProduct({{0, 1}, {0, 64 << 10, 1 << 20, 8 << 20}})
    ->ArgNames({"tool", "bytes"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
