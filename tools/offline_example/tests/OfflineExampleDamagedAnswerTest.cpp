#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/LoopbackForward.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WatchedChild.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/offline_example/tests/ExampleEnvironment.h"
#include "tools/offline_example/tests/ExampleStory.h"

namespace tesk::offline_example {
namespace {
namespace offline_example_damage {

// A run that pauses silently would wait 30 minutes; the check of a pause
// fails long before.
constexpr auto kRunLimit = std::chrono::seconds(120);

// One byte of the answers whose request target holds `target`, changed on
// its way: the byte `offset` after the first `marker` of the body, xor `mask`.
struct Damage {
  const char* name;
  const char* target;
  const char* marker;
  std::size_t offset;
  char mask;
};

std::string Damaged(const Damage& damage, std::string body) {
  const std::size_t at = body.find(damage.marker);
  if (at != std::string::npos && at + damage.offset < body.size()) {
    body[at + damage.offset] = static_cast<char>(body[at + damage.offset] ^ damage.mask);
  }
  return body;
}

struct Run {
  bool timed_out = false;
  int exit_code = -1;
  std::string printed;
  std::vector<std::string> log;
  std::chrono::steady_clock::duration took{};

  std::string Tail() const {
    std::string text;
    for (std::size_t i = log.size() > 20 ? log.size() - 20 : 0; i < log.size(); ++i) {
      text += log[i] + "\n";
    }
    return printed + "--- log tail:\n" + text;
  }
};

}  // namespace offline_example_damage

// The example against the sample on the local platform service, once
// through a proxy on loopback that damages one kind of answer, then
// straight to the service on the same folder.
class OfflineExampleDamagedAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    const std::string key_path = temp_.Join("service-credentials.properties");
    std::string error;
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key_path, "", error)) << error;
    const auto key = authentication::AccessKeyCredentials::ReadFromFile(key_path);
    ASSERT_TRUE(key.has_value());
    localplatform::LocalPlatformSettings settings(*key);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
    environment_ = ExampleEnvironment(temp_.Join("profile"), *key, service_->TokenEndpointUrl());
    proxy_.Route("/*", [this](const test::RecordedRequest& request) {
      std::function<test::LoopbackAnswer(const test::RecordedRequest&, test::LoopbackAnswer)> change;
      {
        std::lock_guard<std::mutex> lock(change_mutex_);
        change = change_;
      }
      test::LoopbackAnswer answer = test::Forward(service_->Origin(), request);
      return change ? change(request, std::move(answer)) : answer;
    });
  }

  void TearDown() override { curl_global_cleanup(); }

  // Runs the example on `folder`, through the proxy when `change` is set.
  offline_example_damage::Run RunExample(
      const std::string& folder,
      std::function<test::LoopbackAnswer(const test::RecordedRequest&, test::LoopbackAnswer)> change = nullptr) {
    {
      std::lock_guard<std::mutex> lock(change_mutex_);
      change_ = change;
    }
    test::ChildProgram example;
    example.arguments = {TESK_TOOL_OFFLINE_EXAMPLE, folder};
    example.environment = environment_;
    example.environment->push_back("VARNOK_DIRECT_ENDPOINT=" + (change ? proxy_.BaseUrl() : service_->Origin()));
    example.output_path = temp_.Join("printed.txt");
    offline_example_damage::Run run;
    const auto start = std::chrono::steady_clock::now();
    const test::WatchedOutcome ended = test::RunWatchedChild(
        example,
        [&run](const std::string& line) {
          run.log.push_back(line);
          return false;
        },
        offline_example_damage::kRunLimit);
    run.took = std::chrono::steady_clock::now() - start;
    run.timed_out = ended.timed_out;
    run.exit_code = ended.exit_code;
    run.printed = ReadFile(example.output_path);
    return run;
  }

  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  std::vector<std::string> environment_;
  test::LoopbackHttpServer proxy_;
  std::mutex change_mutex_;
  std::function<test::LoopbackAnswer(const test::RecordedRequest&, test::LoopbackAnswer)> change_;
};

// One flipped byte in the region list, its query answer or the patch index
// of the update: the damaged run never prints a damaged region, and exits
// 0 with the clean story or 1 naming what failed; the run after it, straight
// to the service on the same folder, tells the clean story. Then a
// persistent 503 on the bundles pauses the region's prefetch: the example
// says so at once and exits 1, and the next run finishes.
TEST_F(OfflineExampleDamagedAnswerTest, ADamagedAnswerNeverOutlivesItsRunAndAPauseIsReportedAtOnce) {
  using offline_example_damage::Damage;
  using offline_example_damage::Run;
  const Run clean = RunExample(temp_.Join("clean"));
  ASSERT_EQ(clean.exit_code, 0) << clean.Tail();
  const std::string story = Story(clean.printed);
  ASSERT_NE(story.find("  region 1 \"Ulvo"), std::string::npos) << story;
  ASSERT_NE(story.find("Update done: version 180\n"), std::string::npos) << story;

  const Damage damages[] = {
      // 'o' becomes DEL in the region's name.
      {"region list blob", "/layers/configuration/data/", "Ulvo", 3, 0x10},
      {"region list query answer, data handle", "partition=map_packages", "\"dataHandle\":\"", 16, 0x01},
      {"patch index", "/layers/patch-index/data/", "", 4, 0x01},
  };
  int index = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string folder = temp_.Join("case-" + std::to_string(++index));
    std::atomic<int> damaged_answers = 0;
    const auto damage_answer = [&damage, &damaged_answers](const test::RecordedRequest& request,
                                                           test::LoopbackAnswer answer) {
      if (answer.status == 200 && request.target.find(damage.target) != std::string::npos) {
        std::string body = offline_example_damage::Damaged(damage, *answer.body);
        damaged_answers += body != *answer.body ? 1 : 0;
        answer.body = std::make_shared<const std::string>(std::move(body));
      }
      return answer;
    };
    const Run damaged = RunExample(folder, damage_answer);
    EXPECT_GT(damaged_answers.load(), 0) << "the damage met no answer";
    EXPECT_FALSE(damaged.timed_out) << damaged.Tail();
    for (const std::string& line : Lines(damaged.printed)) {
      if (line.rfind("  region ", 0) == 0 && line.find('"') != std::string::npos) {
        EXPECT_NE(story.find(line + "\n"), std::string::npos) << "a region the clean run never printed: " << line;
      }
    }
    if (damaged.exit_code == 0) {
      EXPECT_EQ(Story(damaged.printed), story);
    } else {
      EXPECT_EQ(damaged.exit_code, 1) << damaged.Tail();
      bool named = false;
      for (const std::string& line : damaged.log) {
        named = named || (line.rfind("offline_example: ", 0) == 0 && line.find(" failed: k") != std::string::npos);
      }
      EXPECT_TRUE(named) << damaged.Tail();
    }
    const Run after = RunExample(folder);
    std::cout << "[ INFO     ] " << damage.name << ": the damaged run exits " << damaged.exit_code
              << ", the next run " << after.exit_code << std::endl;
    EXPECT_EQ(after.exit_code, 0) << after.Tail();
    EXPECT_EQ(Story(after.printed), story);
  }

  const std::string folder = temp_.Join("paused");
  const Run paused = RunExample(folder, [](const test::RecordedRequest& request, test::LoopbackAnswer answer) {
    return request.target.find("/layers/isa/data/") != std::string::npos ? test::LoopbackAnswer(503) : answer;
  });
  EXPECT_FALSE(paused.timed_out) << paused.Tail();
  EXPECT_EQ(paused.exit_code, 1) << paused.Tail();
  bool reported = false;
  for (const std::string& line : paused.log) {
    reported = reported || line.rfind("offline_example: PrefetchMapRegions paused: kServiceUnavailable", 0) == 0;
  }
  EXPECT_TRUE(reported) << paused.Tail();
  std::cout << "[ INFO     ] a persistent 503: reported after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(paused.took).count() << " ms" << std::endl;
  EXPECT_LT(paused.took, std::chrono::seconds(60));
  const Run resumed = RunExample(folder);
  EXPECT_EQ(resumed.exit_code, 0) << resumed.Tail();
  EXPECT_EQ(Story(resumed.printed), story);
}

}  // namespace
}  // namespace tesk::offline_example
