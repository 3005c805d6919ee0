/*
 * Runs the loader as a child process and checks that a metadata answer damaged on its way neither
 * yields different output nor spoils later runs in the same folder. The fixture starts a local
 * service and a forwarding proxy; the test arms one damage at a time through `damage_`, which the
 * proxy's handler reads under `damage_mutex_`. Each case runs the loader through the proxy,
 * disarms the damage, then runs it again in the same folder straight against the service. Both
 * results are measured against an undamaged run made first in a separate folder.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/authentication/AccessKeyCredentials.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LoopbackForward.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace tesk::endtoend {
namespace {

namespace damaged_metadata {

namespace fs = std::filesystem;

// The failure pattern in the test spells out the same id, so the two change together.
constexpr const char* kTile = "tile:389114729";

// A file that cannot be opened reads as an empty string, so a run that wrote no GeoJSON gets an
// empty `geojson` instead of an error.
std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// Which answers a damage applies to.
enum class Answer { kIsaQuadTree, kConfigurationList };

bool IsAnswer(Answer answer, const std::string& path) {
  switch (answer) {
    case Answer::kIsaQuadTree:
      return path.find("/layers/isa/") != std::string::npos && path.find("/quadkeys/") != std::string::npos;
    case Answer::kConfigurationList:
      return path.find("/layers/configuration/partitions") != std::string::npos;
  }
  // Reached only by a value outside the enumerators; both cases return.
  return false;
}

// One byte of one kind of answer changed on its way: the byte `offset`
// after the start of the first `marker` in the body, xor `mask`.
struct Damage {
  std::string name;
  Answer answer;
  std::string marker;
  // Counted from the marker's first character, its opening quote included, so an offset equal to
  // the marker's length hits the first byte after it.
  std::size_t offset;
  char mask;
  // The cause a run that fails names.
  std::string cause;
};

// The body with the damage done; unchanged when it holds no marker.
std::string Damaged(const Damage& damage, std::string body) {
  // Markers are matched byte for byte, so one such as `"crc":"` needs JSON with no space after the
  // colon. Example: that marker is 7 bytes long, so offset 7 is the value's first character, and
  // mask 0x01 turns a '4' (0x34) into '5' (0x35).
  const std::size_t at = body.find(damage.marker);
  // The second test keeps the index inside a body that ends soon after the marker. The xor
  // replaces a byte in place, so the length stays the same.
  if (at != std::string::npos && at + damage.offset < body.size()) {
    body[at + damage.offset] = static_cast<char>(body[at + damage.offset] ^ damage.mask);
  }
  return body;
}

struct Run {
  int exit_code = -1;
  std::string output;  // standard output and error together
  std::string geojson;
};

}  // namespace damaged_metadata

namespace fs = std::filesystem;

// The loader program against the local platform service over the sample
// catalog, once through a proxy on loopback that damages one kind of
// metadata answer, then straight to the service in the same folder.
class LoaderDamagedMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    std::string error;
    const std::string key = temp_.Join("service.properties");
    ASSERT_TRUE(localplatform::WriteRandomCredentials(key, "", error)) << error;
    const auto credentials = authentication::AccessKeyCredentials::ReadFromFile(key);
    ASSERT_TRUE(credentials.has_value());
    localplatform::LocalPlatformSettings settings(*credentials);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
    home_ = temp_.Join("profile");
    fs::create_directories(home_ + "/.varnok");
    // The token address is the service's own, not the proxy's: only what the loader sends to its
    // direct endpoint passes through the damaging handler.
    damaged_metadata::WriteText(home_ + "/.varnok/credentials.properties",
                                "varnok.access.key.id = " + credentials->key_id +
                                    "\nvarnok.access.key.secret = " + credentials->secret +
                                    "\nvarnok.token.endpoint.url = " + service_->TokenEndpointUrl() + "\n");
    proxy_.Route("/*", [this](const test::RecordedRequest& request) {
      test::LoopbackAnswer answer = test::Forward(service_->Origin(), request);
      // Taken after forwarding, so a slow answer does not hold up the test or other requests; it
      // covers both the pointer and the counter.
      std::lock_guard<std::mutex> lock(damage_mutex_);
      if (damage_ != nullptr && answer.status == 200 && IsAnswer(damage_->answer, request.path)) {
        std::string body = damaged_metadata::Damaged(*damage_, *answer.body);
        // Counts only bodies that really changed. An answer of the right kind without the marker
        // adds nothing.
        damaged_answers_ += body != *answer.body ? 1 : 0;
        answer.body = std::make_shared<const std::string>(std::move(body));
      }
      return answer;
    });
  }

  void TearDown() override { curl_global_cleanup(); }

  damaged_metadata::Run RunLoader(const std::string& folder, const std::string& origin) const {
    test::ChildProgram program;
    program.arguments = {TESK_TOOL_LOADER, "isa", damaged_metadata::kTile};
    // `origin` alone decides whether a run meets the proxy or the service; the credentials are the
    // same in both.
    program.environment = std::vector<std::string>{"HOME=" + home_, "VARNOK_DIRECT_ENDPOINT=" + origin};
    program.folder = folder;
    program.output_path = folder + "/output.txt";
    damaged_metadata::Run run;
    run.exit_code = test::RunChild(program);
    run.output = damaged_metadata::ReadText(program.output_path);
    run.geojson = damaged_metadata::ReadText(folder + "/geodata/isa.geojson");
    return run;
  }

  std::string NewFolder(const std::string& name) const {
    const std::string folder = temp_.Join(name);
    fs::create_directories(folder);
    return folder;
  }

  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  test::LoopbackHttpServer proxy_;
  std::string home_;
  std::mutex damage_mutex_;
  const damaged_metadata::Damage* damage_ = nullptr;
  int damaged_answers_ = 0;
};

// The folder is what links the two runs of a case: whatever the damaged run leaves there is what
// the second run starts from.
TEST_F(LoaderDamagedMetadataTest, ADamagedAnswerNeverChangesWhatALaterRunLoads) {
  using damaged_metadata::Answer;
  const auto start = std::chrono::steady_clock::now();
  const damaged_metadata::Run clean = RunLoader(NewFolder("clean"), service_->Origin());
  ASSERT_EQ(clean.exit_code, 0) << clean.output;
  // The baseline must hold a feature, otherwise the later comparisons could pass with two empty
  // texts.
  ASSERT_NE(clean.geojson.find("\"Feature\""), std::string::npos) << clean.geojson;

  // Member names (refused whole), a crc that stops being hex (refused) and
  // one that stays hex (the bundle does not match it), and data handles the
  // service does not know.
  const damaged_metadata::Damage damages[] = {
      {"quad-tree \"subQuads\" name", Answer::kIsaQuadTree, "\"subQuads\"", 6, 0x10, "kInvalidData"},
      {"quad-tree \"subQuadKey\" name", Answer::kIsaQuadTree, "\"subQuadKey\"", 7, 0x10, "kInvalidData"},
      {"quad-tree \"dataHandle\" name", Answer::kIsaQuadTree, "\"dataHandle\"", 7, 0x10, "kInvalidData"},
      {"quad-tree crc, no longer hex", Answer::kIsaQuadTree, "\"crc\":\"", 7, 0x40, "kInvalidData"},
      {"quad-tree crc, another hex digit", Answer::kIsaQuadTree, "\"crc\":\"", 7, 0x01, "kInvalidData"},
      {"quad-tree data handle", Answer::kIsaQuadTree, "\"dataHandle\":\"", 16, 0x01, "kNotFound"},
      {"partition list \"dataHandle\" name", Answer::kConfigurationList, "\"dataHandle\"", 7, 0x10,
       "kInvalidData"},
      {"partition list data handle", Answer::kConfigurationList, "\"dataHandle\":\"", 16, 0x01, "kNotFound"},
  };
  int index = 0;
  for (const damaged_metadata::Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string folder = NewFolder("case-" + std::to_string(++index));
    {
      std::lock_guard<std::mutex> lock(damage_mutex_);
      // Points into `damages`, which outlives the loop; it is set before the child starts and
      // cleared once the child has ended.
      damage_ = &damage;
      damaged_answers_ = 0;
    }
    const damaged_metadata::Run damaged = RunLoader(folder, proxy_.BaseUrl());
    {
      std::lock_guard<std::mutex> lock(damage_mutex_);
      damage_ = nullptr;
      // Without this a case would pass untested if its marker no longer occurred in the answers.
      EXPECT_GT(damaged_answers_, 0) << "the damage met no answer";
    }
    // Success is allowed under damage, but only with output identical to the baseline. The
    // comparison sits in EXPECT_TRUE so that a mismatch prints the loader's output, not two whole
    // GeoJSON files.
    if (damaged.exit_code == 0) {
      EXPECT_TRUE(damaged.geojson == clean.geojson) << damaged.output;
    } else {
      // The run names the tile it could not load, and why.
      EXPECT_EQ(damaged.exit_code, 1) << damaged.output;
      // `[^\n]*` keeps the cause on the same line as the tile's failure.
      EXPECT_TRUE(std::regex_search(damaged.output, std::regex("Tile 389114729 failed: [^\n]*" + damage.cause)))
          << damaged.output;
    }
    const damaged_metadata::Run after = RunLoader(folder, service_->Origin());
    EXPECT_EQ(after.exit_code, 0) << after.output;
    EXPECT_TRUE(after.geojson == clean.geojson) << after.output;
  }
  std::cout << "[ INFO     ] " << index << " damaged answers, "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
            << " s\n";
}

}  // namespace
}  // namespace tesk::endtoend
