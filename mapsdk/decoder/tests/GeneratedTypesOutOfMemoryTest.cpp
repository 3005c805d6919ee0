#include <gtest/gtest.h>
#include <google/protobuf/util/message_differencer.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <variant>

#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "mapsdk/decoder/EncodedLayer.h"
#include "mapsdk/decoder/tests/DecoderFixtures.h"
#include "tests/support/RefusedAllocations.h"

namespace quellan::decoder {
namespace {

constexpr unsigned kGeneratedTypesHangSeconds = 60;

const google::protobuf::Message* DecodedMessage(const LayerVariant& variant) {
  return std::visit(
      [](const auto& layer) -> const google::protobuf::Message* {
        if constexpr (std::is_same_v<std::decay_t<decltype(layer)>, EncodedLayer>) {
          return nullptr;
        } else {
          return layer.layer.get();
        }
      },
      variant);
}

// protobuf builds its generated pool and each file's reflection on first
// use, process-wide; a build that runs out of memory leaves them half made.
// So each point runs in a process of its own (a death test that starts the
// program again), where nothing of protobuf was built before: memory runs
// out at the point inside the first decoder's making (as a server makes
// it), then a second decoder is made once memory is back and decodes a
// layer. Either that decode is whole, or the process ended at once naming
// out of memory in the build; never a signal of its own, never a hang.
TEST(GeneratedTypesOutOfMemoryTest, ADecoderMadeAfterTheFirstBuildRanOutDecodesOrTheProcessEndedNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 3 once the first decoder met no refusal: the points
  // are past the build.
  constexpr int kPastTheBuild = 3;
  bool past = false;
  for (const std::size_t allowed : {0, 1, 20, 300, 2000, 6000, 15000, 40000, 100000, 250000, 600000}) {
    if (past) {
      break;
    }
    SCOPED_TRACE(allowed);
    const auto decoded_or_ended = [&past](int status) {
      if (WIFEXITED(status)) {
        past = WEXITSTATUS(status) == kPastTheBuild;
        return WEXITSTATUS(status) == 0 || past;
      }
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
    };
    EXPECT_EXIT(
        {
          alarm(kGeneratedTypesHangSeconds);
          bool refused = false;
          {
            const tesk::test::UnreportedLeaks unreported;
            const tesk::test::RefusedAllocations limit(allowed);
            try {
              const DefaultSchemaDecoder first;
            } catch (const std::bad_alloc&) {
            }
            refused = limit.AnyRefused();
          }
          DefaultSchemaDecoder decoder;
          const auto payload = test::RandomLayerPayload("SegmentLayer", 11);
          const auto layer = decoder.DecodeLayer("Segment", payload.data(), payload.size(), nullptr);
          const google::protobuf::Message* message = layer ? DecodedMessage(*layer) : nullptr;
          const bool whole =
              message != nullptr && google::protobuf::util::MessageDifferencer::Equals(*message, *payload.source);
          std::fputs(whole ? "decodes whole\n" : "does not decode\n", stderr);
          std::_Exit(!whole ? 1 : refused ? 0 : kPastTheBuild);
        },
        decoded_or_ended,
        "decodes whole\n|Building protobuf's generated types: out of memory \\(std::bad_alloc\\), ending the process\n");
  }
  EXPECT_TRUE(past);
}

}  // namespace
}  // namespace quellan::decoder
