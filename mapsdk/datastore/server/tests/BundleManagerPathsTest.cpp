/*
 * Tests how the bundle manager finds, fetches and answers layers, and how the layer handlers turn
 * payloads into layer variants. The manager tests run over the fixture's loopback service: they
 * publish data, fill the caches by real requests, then judge by the answers, the requests the
 * service saw and the captured log. What a test publishes has to be there before the first fetch.
 * The handler test needs no service and builds its configuration, descriptors and payloads by
 * hand.
 */
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/FeatureBaseLayer.pb.h"
#include "mapsdk/datastore/server/LayerHandlers.h"
#include "mapsdk/datastore/server/tests/BundleManagerFixture.h"
#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "mapsdk/decoder/LayerVariant.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackedTreeWriter.h"
#include "tests/support/RandomPackedTree.h"

namespace tesk::quellan::datastore::bundle_manager_test {
namespace {
namespace bundle_paths_test {

namespace decoder = ::quellan::decoder;
namespace proto = ::com::varnok::platform::schema::quellan::v1::configuration;

// Lookup paths that start from the group's cached bundle index.
class BundleManagerLookupTest : public BundleManagerFixture {
 protected:
  // The cast reaches the index and data calls of the concrete catalog; it gives null if handle_
  // names no catalog of that type.
  std::shared_ptr<UlvoCatalog> Ulvo() {
    return std::dynamic_pointer_cast<UlvoCatalog>(catalogs_->GetCatalog(handle_));
  }

  /// Publishes kGroup's index (its one root kTile) and caches it with the
  /// group's configuration.
  void CacheConfigurationAndIndex() {
    // The index must be on the service before GetIndexes below asks for it.
    fixture_.PublishIndex(kGroup, {kTile.ToQuadKey64()});
    ASSERT_EQ(Await<Error>([&](auto callback) {
                bundles_->DownloadConfiguration(handle_, kGroup, client::OnlineIfNotFound, {}, std::move(callback));
              }),
              Error::kNone);
    // Waiting for the answer makes sure the index has arrived before a test goes on to rely on it.
    const auto indexes = Await<UlvoCatalog::IndexesResponse>([&](auto callback) {
      Ulvo()->GetIndexes({kGroup}, client::OnlineIfNotFound, {}, std::move(callback));
    });
    ASSERT_TRUE(indexes.IsSuccessful()) << ErrorToString(indexes.GetError());
  }
};

TEST_F(BundleManagerLookupTest, CachedIndexAndBundlePartitionAnswerEveryLayerWithoutARequest) {
  CacheConfigurationAndIndex();
  // The bundle as a partition of the group's layer: the aggregated tile data
  // (quad tree and all) stays uncached.
  const auto partition = Await<dataservice::read::DataResponse>([&](auto callback) {
    // Goes to the catalog directly, past the bundle manager, so that just this one form of the
    // bundle gets cached.
    Ulvo()->GetData(kGroup, kTile.ToTileId(), std::nullopt, client::OnlineIfNotFound, std::nullopt, {},
                       std::move(callback));
  });
  ASSERT_TRUE(partition.IsSuccessful()) << partition.GetError().GetMessage();
  // Were the aggregated form cached as well, the load could be answered from it and the test would
  // say nothing about the partition.
  ASSERT_FALSE(Ulvo()->GetAggregatedDataSync(kGroup, kTile).IsSuccessful());

  // Taken after the set-up's own fetches, so an equal count after the load means that the load
  // sent nothing.
  const auto requests = service_.Requests().size();
  const auto record =
      Load(handle_, {{"A", Type::Decoded}, {"B", Type::Encoded}, {"C", Type::Dynamic}, {"D", Type::Encoded}});
  EXPECT_EQ(service_.Requests().size(), requests);
  // The record's map keeps one answer per name, so only the call count would show a layer answered
  // twice.
  EXPECT_EQ(record->layer_calls, 4);
  // Failed answers carry a payload too, so the source is checked for all of them, whether or not
  // the layer could be read.
  for (const auto& [name, layer] : record->layers) {
    EXPECT_EQ(layer.GetPayload().source, Source::kOffline) << name;
  }
  ASSERT_TRUE(record->layers.at("B").IsSuccessful());
  // std::get throws if the variant holds another form, which fails the test.
  const auto& encoded = std::get<decoder::EncodedLayer>(*record->layers.at("B").GetResult().layer);
  EXPECT_EQ(std::string(static_cast<const char*>(encoded.data), encoded.size), "encoded-b");
}

TEST_F(BundleManagerLookupTest, AnIndexedBundleNotCachedIsFetchedByItsRootTile) {
  CacheConfigurationAndIndex();
  // Deep enough that the tile's own quad tree would be rooted below the
  // bundle root.
  const geo::TileKey tile = kTile.ChangedLevelTo(5);
  // Collects the paths of the quad tree requests seen so far; it is called before and after the
  // fetch.
  const auto quad_trees = [this] {
    std::vector<std::string> paths;
    for (const auto& request : service_.Requests()) {
      if (request.path.find("quadkeys") != std::string::npos) {
        paths.push_back(request.path);
      }
    }
    return paths;
  };
  // Caching the configuration and index must not have asked for a quad tree, or its path would be
  // mixed with those checked below.
  ASSERT_TRUE(quad_trees().empty());
  // The answer is of no interest here, only the requests it causes.
  Encoded({"A"}, tile);
  const auto paths = quad_trees();
  // Without a request the loop below would check nothing and pass.
  ASSERT_FALSE(paths.empty());
  for (const auto& path : paths) {
    // The closing slash keeps a longer tile id that merely begins with the root's id from
    // matching.
    EXPECT_NE(path.find("quadkeys/" + kTile.ToTileId() + "/"), std::string::npos) << path;
  }
}

TEST_F(BundleManagerLookupTest, AnUnreadableBundleAnswersInvalidDataForEveryLayer) {
  // Served in place of the fixture's bundle before anything is fetched.
  fixture_.PublishBundle(kGroup, kTile, {0xff, 0xff, 0xff, 0xff});
  // "D" has no payload even in the fixture's usual bundle, yet here it must answer invalid data
  // like the others, as the bundle as a whole cannot be read.
  const auto record = Load(handle_, {{"A", Type::Decoded}, {"B", Type::Encoded}, {"D", Type::Encoded}});
  EXPECT_EQ(record->layer_calls, 3);
  for (const auto& [name, layer] : record->layers) {
    EXPECT_EQ(layer.GetError(), Error::kInvalidData) << name;
  }
}

TEST_F(BundleManagerLookupTest, EncodedTileWithALayerTheConfigurationLacksIsIncomplete) {
  // Shows that "B" alone is complete, so the failures below come from the second name.
  ASSERT_TRUE(Encoded({"B"}).IsSuccessful());
  test::LogCapture log;
  // "Q" is unknown; "N" is known only at level 1.
  for (const char* missing : {"Q", "N"}) {
    const auto answer = Encoded({"B", missing});
    EXPECT_EQ(answer.GetError(), Error::kIncompleteData) << missing;
    // The payload of "B" was found, but a partial list must not be handed out.
    EXPECT_TRUE(answer.GetResult().layers.empty()) << missing;
    EXPECT_TRUE(log.Contains(std::string("GetEncodedTile issue, layer not found, layer_name=") + missing +
                             ", request=" + kTile.ToTileId() + "@" + kGroup))
        << missing;
  }
}

// A second group "areas" beside kGroup, holding a layer "A" of its own, "E"
// and "F" with an empty payload; its bundle is rooted at kTile too.
class BundleManagerTwoGroupsTest : public BundleManagerFixture {
 protected:
  static constexpr char kAreas[] = "areas";

  static test::FixtureCatalog::Groups TwoGroups() {
    test::FixtureCatalog::Groups groups = DefaultGroups();
    // "A" has the same name and bitset index as in kGroup, so only the group tells the two layers
    // apart. The numbers are the bitset indexes that the bundle's payloads are listed under.
    groups[kAreas] = {{"A-0", 0, "ulvo.A"}, {"E-0", 1, "ulvo.E"}, {"F-0", 2, "ulvo.F"}};
    return groups;
  }

  // The base constructor publishes both groups' configuration but only kGroup's bundle, so the
  // second bundle is added here, before a test fetches.
  BundleManagerTwoGroupsTest() : BundleManagerFixture(TwoGroups()) {
    fixture_.PublishBundle(kAreas, kTile,
                           test::FixtureCatalog::RootBundle({{0, "\x04\x05"}, {1, "encoded-e"}, {2, ""}}));
  }
};

TEST_F(BundleManagerTwoGroupsTest, AnEmptyPayloadIsNoContent) {
  const auto both = Encoded({"E", "F"}, kTile, kAreas);
  ASSERT_TRUE(both.IsSuccessful()) << ErrorToString(both.GetError());
  // "F" is left out of the list without making the answer incomplete.
  ASSERT_EQ(both.GetResult().layers.size(), 1u);
  EXPECT_EQ(both.GetResult().layers[0].layer_name, "E");
  EXPECT_EQ(both.GetResult().bundles.size(), 1u);
  // No payload at all: still the group's buffer.
  const auto empty = Encoded({"F"}, kTile, kAreas);
  ASSERT_TRUE(empty.IsSuccessful()) << ErrorToString(empty.GetError());
  EXPECT_TRUE(empty.GetResult().layers.empty());
  EXPECT_EQ(empty.GetResult().bundles.size(), 1u);

  test::LogCapture log;
  // A load has to answer each layer, so the empty payload that the encoded tile passes over
  // becomes an error here.
  const auto record = Load(handle_, {{"F", Type::Decoded}});
  EXPECT_EQ(record->layers.at("F").GetError(), Error::kNoContent);
  for (const auto& line : log.Lines()) {  // its line is at trace level, below the capture
    EXPECT_EQ(line.find("layer_name=F"), std::string::npos) << line;
  }
}

TEST_F(BundleManagerTwoGroupsTest, ALoadOverTwoGroupsNamesThemSortedAndAnswersEachLayerOnce) {
  const auto record = Load(handle_, {{"B", Type::Encoded}, {"E", Type::Encoded}});
  // "B" of roads is requested first, yet areas leads: the order is by name, not by request.
  EXPECT_EQ(record->groups, (std::vector<std::string>{kAreas, kGroup}));
  EXPECT_EQ(record->layer_calls, 2);
  EXPECT_EQ(record->done_calls, 1);
  ASSERT_TRUE(record->layers.at("B").IsSuccessful());
  ASSERT_TRUE(record->layers.at("E").IsSuccessful());
  // The request named no groups, so each answer must say in which one its layer was found.
  EXPECT_EQ(record->layers.at("B").GetPayload().layer_group, std::optional<std::string>(kGroup));
  EXPECT_EQ(record->layers.at("E").GetPayload().layer_group, std::optional<std::string>(kAreas));
}

TEST_F(BundleManagerTwoGroupsTest, OneLayerUnderTwoGroupsDecodesOncePerGroup) {
  for (const char* group : {kGroup, kAreas}) {
    // Done with the fixture's own decoder, so these decodes are not in the count.
    ASSERT_TRUE(Decoded({"A"}, kTile, group).IsSuccessful()) << group;  // caches configuration and bundle
  }
  auto counting = std::make_shared<CountingDecoder>();
  // The new manager works over the same catalog manager and so keeps its caches, but has the
  // counting decoder and a merger of its own. The hold below needs that merger, so it can only be
  // set afterwards.
  bundles_ = std::make_unique<BundleManager>(catalogs_.get(), counting);
  // Every decode is held until all four requests are in the merger.
  counting->HoldUntilCallers(bundles_->GetDecodeMerger(), 4);
  std::vector<std::future<BundleManager::DecodedTileResponse>> answers;
  for (int i = 0; i < 4; ++i) {
    // Requests 0 and 2 go to roads, 1 and 3 to areas.
    const char* group = i % 2 == 0 ? kGroup : kAreas;
    // Decoded blocks until its answer is there, so each request needs a thread of its own for all
    // four to meet in the merger.
    answers.push_back(std::async(std::launch::async, [this, group] { return Decoded({"A"}, kTile, group); }));
  }
  // All answers are awaited before the count is read, so no decode can still be on its way.
  for (auto& answer : answers) {
    const auto tiles = answer.get();
    ASSERT_TRUE(tiles.IsSuccessful()) << ErrorToString(tiles.GetError());
  }
  // Two concurrent requests per group share a decode; the groups never do.
  EXPECT_EQ(counting->decodes.load(), 2);
}

/// A non-empty packed payload of a random tree of `message`'s type.
std::string PackedPayload(const google::protobuf::Message& prototype) {
  // Fixed seeds give the same tree on every run. Seeds 1 to 99 are tried in turn, since a random
  // tree may come out empty and write no bytes.
  for (std::uint64_t seed = 1; seed < 100; ++seed) {
    std::unique_ptr<google::protobuf::Message> message(prototype.New());
    test::RandomPackedTree(seed, {.max_depth = 2, .max_repeated = 2}).Fill(message.get());
    std::string bytes = test::PackedTreeWriter().Write(*message);
    if (!bytes.empty()) {
      return bytes;
    }
  }
  // ADD_FAILURE rather than an ASSERT, which cannot be used in a function that returns a value.
  ADD_FAILURE() << "no non-empty tree of " << prototype.GetTypeName();
  return {};
}

// Builds only what the handlers are given here: the bitset index, and the message name for the
// dynamic cases. The decoded cases pass an empty name.
std::shared_ptr<const decoder::configuration::LayerConfiguration> LayerAt(std::uint32_t index,
                                                                          const std::string& message_name) {
  auto layer = std::make_shared<decoder::configuration::LayerConfiguration>();
  layer->set_layer_bitset_index(index);
  layer->set_fully_qualified_message_name(message_name);
  return layer;
}

// Runs each handler over a table of cases, then reads a value back from a dynamic message. The
// table pairs each success with the variant alternative it must give, and each failure with its
// error and, where set, its log line.
TEST(LayerHandlersTest, DecodedAndDynamicFormsAndTheirFailures) {
  // Group "g": "Base-14" (bitset 3) is a feature base layer with the
  // attribute layer "BaseAttribute-14" (bitset 9).
  auto configuration = std::make_shared<proto::Configuration>();
  auto& group = (*configuration->mutable_layer_groups())["g"];
  (*group.mutable_layers_extended())["Base-14"].set_layer_bitset_index(3);
  (*group.mutable_layers_extended())["BaseAttribute-14"].set_layer_bitset_index(9);
  // This entry is what makes "Base-14" a feature base layer; the bitset indexes above do not say
  // so by themselves.
  auto* feature = group.add_feature_layers_extended();
  feature->set_base_layer("Base-14");
  feature->set_dynamic_attribute_layer("BaseAttribute-14");
  // The name must be the map key used above, as it selects the group.
  const auto group_configuration = decoder::LayerGroupConfiguration::Create("g", configuration);
  ASSERT_TRUE(group_configuration);

  // Descriptors of "ulvo.Attribute" (int32 value = 1).
  proto::Configuration descriptor_configuration;
  // The message type has no generated class, so its file is described field by field, as a
  // catalog's configuration would carry it.
  auto* file = descriptor_configuration.mutable_layer_descriptors()->add_file();
  file->set_name("ulvo.proto");
  file->set_package("ulvo");
  file->set_syntax("proto3");
  auto* type = file->add_message_type();
  type->set_name("Attribute");
  auto* field = type->add_field();
  field->set_name("value");
  field->set_number(1);
  field->set_type(google::protobuf::FieldDescriptorProto::TYPE_INT32);
  field->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
  // Init takes the serialized configuration as bytes, so the description goes through its wire
  // form first.
  const std::string descriptor_bytes = descriptor_configuration.SerializeAsString();
  auto descriptors = std::make_shared<decoder::LayerDescriptors>();
  ASSERT_TRUE(descriptors->Init({descriptor_bytes.begin(), descriptor_bytes.end()}));
  const google::protobuf::Descriptor* attribute = descriptors->FindMessageTypeByName("ulvo.Attribute");
  ASSERT_NE(attribute, nullptr);
  std::unique_ptr<google::protobuf::Message> value(descriptors->GetMessageFactory()->GetPrototype(attribute)->New());
  // Without a generated class the field is set by reflection. 42 differs from the default of 0, so
  // finding it again at the end shows that the payload was really read.
  value->GetReflection()->SetInt32(value.get(), attribute->FindFieldByName("value"), 42);
  const std::string attribute_payload = test::PackedTreeWriter().Write(*value);
  ASSERT_FALSE(attribute_payload.empty());

  const std::string feature_payload = PackedPayload(decoder::layers::FeatureBaseLayer::default_instance());
  const std::string unreadable(12, '\xff');
  auto default_decoder = std::make_shared<decoder::DefaultSchemaDecoder>();
  // Counted from 0: the 21st generated type after the encoded and the dynamic
  // alternatives.
  const std::size_t kFeatureBaseAlternative =
      decoder::LayerVariant(std::in_place_type<decoder::DecodedLayer<decoder::layers::FeatureBaseLayer>>).index();
  // Encoded is 0 and dynamic is 1, so the 21st generated type has index 2 + 20 = 22. The assertion
  // notices when the variant's order changes.
  ASSERT_EQ(kFeatureBaseAlternative, 22u);

  struct Case {
    const char* label;
    LayerHandler handler;
    std::string name;
    std::shared_ptr<const decoder::configuration::LayerConfiguration> layer;
    // Points to one of the payload strings above, which must outlive the table.
    const std::string* payload;
    std::optional<Error> error;      // nullopt: success
    std::size_t alternative;         // of a success
    const char* line;                // expected log line, or empty
  };
  // "Mystery" is a name without a decoder, so the bitset index decides: 3 belongs to "Base-14" and
  // is read as a feature base layer, while 9 is only its attribute layer and fails. The dynamic
  // cases differ in the message name or the payload alone, which ties each error to one cause.
  const std::vector<Case> cases = {
      {"decoded, unknown name at a feature base index", DecodedLayerHandler(default_decoder, group_configuration),
       "Mystery", LayerAt(3, ""), &feature_payload, std::nullopt, kFeatureBaseAlternative, ""},
      {"decoded, unknown name elsewhere", DecodedLayerHandler(default_decoder, group_configuration), "Mystery",
       LayerAt(9, ""), &feature_payload, Error::kIncompleteData, 0, ""},
      {"dynamic", DynamicLayerHandler(descriptors), "C", LayerAt(2, "ulvo.Attribute"), &attribute_payload,
       std::nullopt, 1, ""},
      {"dynamic, descriptor missing", DynamicLayerHandler(descriptors), "C", LayerAt(2, "ulvo.Missing"),
       &attribute_payload, Error::kUnknownLayer, 0,
       "[WARN] BundleManager - Attribute layer decoding failed, descriptor not found, name='C'"},
      {"dynamic, unreadable", DynamicLayerHandler(descriptors), "C", LayerAt(2, "ulvo.Attribute"), &unreadable,
       Error::kInvalidData, 0, "[WARN] BundleManager - Attribute layer decoding failed, name='C'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new capture for each case, so that a line logged by an earlier one cannot match.
    test::LogCapture log;
    const auto answer = c.handler(c.name, c.layer, reinterpret_cast<const std::uint8_t*>(c.payload->data()),
                                  static_cast<std::int32_t>(c.payload->size()));
    if (c.error) {
      EXPECT_EQ(answer.GetError(), *c.error);
    } else {
      ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
      // The result is a pointer, checked before its index is read.
      ASSERT_TRUE(answer.GetResult());
      EXPECT_EQ(answer.GetResult()->index(), c.alternative);
    }
    // An empty line means that the log is not checked, not that it must be empty.
    if (*c.line != '\0') {
      EXPECT_TRUE(log.Contains(c.line));
    }
  }
  // The dynamic message carries the payload's value.
  const auto dynamic = DynamicLayerHandler(descriptors)(
      "C", LayerAt(2, "ulvo.Attribute"), reinterpret_cast<const std::uint8_t*>(attribute_payload.data()),
      static_cast<std::int32_t>(attribute_payload.size()));
  ASSERT_TRUE(dynamic.IsSuccessful());
  // The message is a reference into the answer, so the answer is kept in a variable while the
  // message is read.
  const auto& message = *std::get<decoder::DecodedLayer<google::protobuf::Message>>(*dynamic.GetResult()).layer;
  EXPECT_EQ(message.GetReflection()->GetInt32(message, attribute->FindFieldByName("value")), 42);
}

}  // namespace bundle_paths_test
}  // namespace
}  // namespace tesk::quellan::datastore::bundle_manager_test
