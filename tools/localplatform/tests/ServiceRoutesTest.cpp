/*
 * Exercises the service's routes through the platform's read calls over the small sample, whose
 * main catalog has versions 179 and 180 and whose patch catalog has version 1, built on 180. Each
 * test gets a service of its own, started in the constructor, and finds its clients through that
 * service's lookup. Expected handles and checksums are computed from the sample's bytes by
 * CatalogFolderWriter. The last test replaces the service with one that hides version 180 until it
 * is published.
 */
#include <gtest/gtest.h>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <sstream>

#include "platform/core/utils/JsonDocument.h"
#include "platform/dataservice/read/BlobApi.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/QueryApi.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"
#include "platform/dataservice/read/repositories/PartitionsRepository.h"
#include "platform/dataservice/read/repositories/PartitionsSaxHandler.h"
#include "tools/localplatform/tests/LocalPlatformFixture.h"

namespace tesk::localplatform::testing {
namespace {

using dataservice::read::BlobApi;
using dataservice::read::MetadataApi;
using dataservice::read::QueryApi;

// The optional partition fields a request can ask for; the cache test also uses the list to check
// that none is missing from a stored index.
const std::vector<std::string> kAllFields = {"checksum", "crc", "dataSize", "compressedDataSize"};

class ServiceRoutesTest : public LocalPlatformFixture {
 protected:
  // Runs after the fixture's own constructor has written the catalog and the credentials, both of
  // which Start needs.
  ServiceRoutesTest() { Start(); }

  // Keeps the order of the answer, so callers can check that too. A failed response is reported
  // with its message.
  std::vector<std::string> PartitionIds(const dataservice::read::PartitionsResponse& response) {
    std::vector<std::string> ids;
    EXPECT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
    for (const auto& partition : response.GetResult().GetPartitions()) {
      ids.push_back(partition.GetPartition());
    }
    return ids;
  }
};

TEST_F(ServiceRoutesTest, VersionsThroughTheMetadataCalls) {
  const auto metadata = ServiceClient(kUlvo, "metadata");
  const auto latest = MetadataApi::GetLatestCatalogVersion(metadata, -1, std::nullopt, {});
  ASSERT_TRUE(latest.IsSuccessful()) << latest.GetError().GetMessage();
  EXPECT_EQ(latest.GetResult().GetVersion(), 180);

  // The start of the range is exclusive, so 179 to 180 lists only 180, while -1 to 180 further
  // down lists both versions. The extra tag must not disturb the answer.
  const auto listed = MetadataApi::ListVersions(metadata, 179, 180, std::string("tag"), {});
  ASSERT_TRUE(listed.IsSuccessful()) << listed.GetError().GetMessage();
  ASSERT_EQ(listed.GetResult().GetVersions().size(), 1u);
  const auto& version = listed.GetResult().GetVersions()[0];
  EXPECT_EQ(version.GetVersion(), 180);
  EXPECT_EQ(version.GetTimestamp(), 1760086400000);
  // The count agrees with the three partitions that the next test lists for this layer at 180.
  EXPECT_EQ(version.GetPartitionCounts().at("configuration"), 3);
  EXPECT_EQ(MetadataApi::ListVersions(metadata, -1, 180, std::nullopt, {}).GetResult().GetVersions().size(), 2u);

  const auto patch = ServiceClient(kUlvoPatch, "metadata");
  const auto patch_versions = MetadataApi::ListVersions(patch, -1, 1, std::nullopt, {});
  ASSERT_EQ(patch_versions.GetResult().GetVersions().size(), 1u);
  // The patch's dependency on the main catalog is what makes the compatibility query below work,
  // and what hides the patch together with 180 in the last test.
  const auto& dependencies = patch_versions.GetResult().GetVersions()[0].GetDependencies();
  ASSERT_EQ(dependencies.size(), 1u);
  EXPECT_TRUE(dependencies[0].IsDirect());
  EXPECT_EQ(dependencies[0].GetVkn(), kUlvo);

  // Asks which patch versions fit version 180 of the main catalog, with at most 10 in the answer.
  const auto compatible = MetadataApi::GetCompatibleVersions(patch, {{kUlvo, 180}}, 10, {});
  ASSERT_TRUE(compatible.IsSuccessful()) << compatible.GetError().GetMessage();
  ASSERT_EQ(compatible.GetResult().GetVersions().size(), 1u);
  EXPECT_EQ(compatible.GetResult().GetVersions()[0].GetVersion(), 1);
  ASSERT_EQ(compatible.GetResult().GetVersions()[0].GetSharedDependencies().size(), 1u);
  EXPECT_EQ(compatible.GetResult().GetVersions()[0].GetSharedDependencies()[0].GetVersion(), 180);
  // No match is an empty list, not an error: version 1 of the patch needs 180, so 179 finds
  // nothing.
  EXPECT_TRUE(MetadataApi::GetCompatibleVersions(patch, {{kUlvo, 179}}, 10, {}).GetResult().GetVersions().empty());
}

TEST_F(ServiceRoutesTest, PartitionListsCarryTheAskedFields) {
  const auto metadata = ServiceClient(kUlvo, "metadata");
  const auto listed = MetadataApi::GetPartitions(metadata, "configuration", 180, kAllFields, std::nullopt,
                                                 std::nullopt, {});
  // The ids come in alphabetical order, which the indexes used below depend on.
  EXPECT_EQ(PartitionIds(listed), (std::vector<std::string>{"layer_descriptors", "layer_groups", "map_packages"}));
  const auto& groups = listed.GetResult().GetPartitions()[1];
  EXPECT_EQ(groups.GetDataHandle(), CatalogFolderWriter::Handle("groups"));
  // The listing is for 180, but a partition that has not changed since keeps the version it was
  // written in.
  EXPECT_EQ(groups.GetVersion(), 179);
  // The sample's content is the word "groups" itself, six bytes. It is stored uncompressed, so
  // both sizes agree.
  EXPECT_EQ(groups.GetDataSize(), 6);
  EXPECT_EQ(groups.GetCompressedDataSize(), 6);
  EXPECT_EQ(groups.GetCrc(), CatalogFolderWriter::Crc("groups"));
  // The writer derives handle and checksum from the content in the same way, hence the same
  // expected value.
  EXPECT_EQ(groups.GetChecksum(), CatalogFolderWriter::Handle("groups"));

  // Fields not asked for stay out; the three keys are always there.
  const auto bare = MetadataApi::GetPartitions(metadata, "configuration", 180, {"crc"}, std::nullopt,
                                               std::nullopt, {});
  const auto& first = bare.GetResult().GetPartitions().at(0);
  EXPECT_TRUE(first.GetCrc().has_value());
  EXPECT_FALSE(first.GetDataSize().has_value());
  EXPECT_FALSE(first.GetChecksum().has_value());
  EXPECT_TRUE(first.GetVersion().has_value());

  const auto query = ServiceClient(kUlvo, "query");
  // Unknown ids are dropped without failing the others. If none is known, as in the next check,
  // the answer is still a success with an empty list.
  EXPECT_EQ(PartitionIds(QueryApi::GetPartitionsbyId(query, "index", {"isa", "nosuch"}, 180, kAllFields,
                                                     std::nullopt, {})),
            std::vector<std::string>{"isa"});
  EXPECT_TRUE(PartitionIds(QueryApi::GetPartitionsbyId(query, "index", {"nosuch"}, 180, {}, std::nullopt, {}))
                  .empty());
}

// Reads the listing as a stream of bytes and parses it with the handler the platform uses for
// streamed partitions, which checks the form of the JSON and not only its values.
TEST_F(ServiceRoutesTest, StreamedListingPassesTheStrictReader) {
  const auto metadata = ServiceClient(kUlvo, "metadata");
  std::string body;
  const auto response = MetadataApi::GetPartitionsStream(
      metadata, "configuration", 180, kAllFields, std::nullopt, std::nullopt,
      [&body](const std::uint8_t* data, std::uint64_t offset, std::uint64_t length) {
        // Offset 0 means that the body starts from the beginning, so bytes left from an earlier
        // attempt must go or the JSON would be doubled.
        if (offset == 0) {
          body.clear();
        }
        body.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
      },
      {});
  ASSERT_EQ(response.GetStatus(), 200);
  std::vector<dataservice::read::model::Partition> streamed;
  dataservice::read::repository::PartitionsSaxHandler handler(
      [&streamed](dataservice::read::model::Partition partition) { streamed.push_back(std::move(partition)); });
  // Takes the length from the string, so the parser stops at the end of the body and needs no
  // terminator.
  rapidjson::MemoryStream stream(body.data(), body.size());
  tesk::json::Reader reader;
  // The iterative flag parses without recursion. A format error stops the test and prints the
  // body.
  ASSERT_FALSE(reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError()) << body;
  ASSERT_EQ(streamed.size(), 3u);
  EXPECT_EQ(streamed[2].GetPartition(), "map_packages");
  EXPECT_EQ(streamed[2].GetDataSize(), 8);
  EXPECT_EQ(streamed[2].GetCrc(), CatalogFolderWriter::Crc("packages"));
}

TEST_F(ServiceRoutesTest, QuadTreeFindsTheBundleOfATile) {
  const auto query = ServiceClient(kUlvo, "query");
  // Each level of the tree adds two bits to a tile id: 1519979 * 16 + 6 = 24319670 is the bundle,
  // two levels down, and 24319670 * 16 + 9 = 389114729 is the tile, four levels down. Depth 4 is
  // therefore just enough to reach the tile.
  const auto root = geo::TileKey::FromTileId("1519979");
  const auto response = QueryApi::QuadTreeIndex(query, "rendering", "1519979", 180, 4, kAllFields, std::nullopt, {});
  ASSERT_EQ(response.GetStatus(), 200) << response.GetResponseAsString();
  const std::string body = response.GetResponseAsString();
  // The bundle's key relative to the root: a leading 1 bit followed by the two levels' bits, 16 +
  // 6 = 22.
  EXPECT_NE(body.find("\"subQuadKey\":\"22\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"parentQuads\":[]"), std::string::npos) << body;

  std::istringstream json(body);
  const dataservice::read::QuadTreeIndex index(root, 4, json);
  // The tile has no entry of its own, so the search climbs to the nearest ancestor that has one.
  const auto found = index.Find(geo::TileKey::FromTileId("389114729"), true);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->tile_key.ToTileId(), "24319670");
  // The content as changed at 180 must be found, not the bundle of the earlier version. Its text
  // is 32 characters long, which is the data size checked below.
  EXPECT_EQ(found->data_handle, CatalogFolderWriter::Handle("rendering bundle at 180, changed"));
  EXPECT_EQ(found->version, 180);
  EXPECT_EQ(found->data_size, 32);
  EXPECT_EQ(found->crc, CatalogFolderWriter::Crc("rendering bundle at 180, changed"));
  EXPECT_FALSE(found->checksum.empty());

  // Below the bundle's root the bundle is a parent; far away nothing.
  const auto below = QueryApi::QuadTreeIndex(query, "rendering", "389114729", 180, 2, {}, std::nullopt, {});
  EXPECT_NE(below.GetResponseAsString().find("\"parentQuads\":[{\"partition\":\"24319670\""), std::string::npos)
      << below.GetResponseAsString();
  // The neighbouring root has no bundle below or above it. No version is given here, and both
  // lists are still written, though empty.
  const auto elsewhere = QueryApi::QuadTreeIndex(query, "rendering", "1519978", std::nullopt, 4, {}, std::nullopt, {});
  EXPECT_EQ(elsewhere.GetResponseAsString(), "{\"subQuads\":[],\"parentQuads\":[]}");
}

// Joins the service to the repository and its cache: the first call goes online and stores the
// quad tree index, the second must manage with what was stored. A field missing from the service's
// answer would show up in the second call.
TEST_F(ServiceRoutesTest, CachedQuadTreeHoldsTheFieldsTheReaderRequires) {
  const client::VKN catalog(kUlvo);
  auto settings = ClientSettings();
  // Set before the lookup client and the repository are built, so that both are given settings
  // with the cache.
  settings.cache = OpenCache();
  const auto lookup = std::make_shared<client::ApiLookupClient>(catalog, settings);
  dataservice::read::repository::NamedMutexStorage mutexes;
  dataservice::read::repository::PartitionsRepository repository(catalog, "rendering", settings, lookup, mutexes);
  const auto tile = dataservice::read::TileRequest().WithTileKey(geo::TileKey::FromTileId("389114729"));
  // Asks for tile 389114729 and gets the bundle that covers it, 24319670. The call also fills the
  // cache, so it must come before the one restricted to the cache.
  const auto online = repository.GetAggregatedTile(tile, 180, {});
  ASSERT_TRUE(online.IsSuccessful()) << online.GetError().GetMessage();
  EXPECT_EQ(online.GetResult().GetPartition(), "24319670");

  // Answered from the cache alone: the stored index carries every field.
  const auto cached = repository.GetQuadTreeIndexForTile(
      dataservice::read::TileRequest(tile).WithFetchOption(client::CacheOnly), 180, {}, kAllFields);
  ASSERT_TRUE(cached.IsSuccessful()) << cached.GetError().GetMessage();
  EXPECT_TRUE(dataservice::read::repository::PartitionsRepository::CheckAdditionalFields(kAllFields,
                                                                                         cached.GetResult()));
}

// Walks the sample in memory, not a manifest, and fetches each entry by the handle computed from
// its bytes. This ties the handle, the layer and the content together.
TEST_F(ServiceRoutesTest, BlobsEqualTheirFiles) {
  const auto blob = ServiceClient(kUlvo, "blob");
  for (const auto& catalog : SmallSample()) {
    // Reuses the client already found for the main catalog; other catalogs have a different base
    // URL and need their own.
    const auto client = catalog.vkn == kUlvo ? blob : ServiceClient(catalog.vkn, "blob");
    for (const auto& [layer, by_version] : catalog.layers) {
      for (const auto& [version, entries] : by_version) {
        for (const auto& entry : entries) {
          const auto data = BlobApi::GetBlob(client, layer, CatalogFolderWriter::Handle(entry.bytes), std::nullopt, {});
          ASSERT_TRUE(data.IsSuccessful()) << layer << " " << entry.partition;
          EXPECT_EQ(std::string(data.GetResult()->begin(), data.GetResult()->end()), entry.bytes);
        }
      }
    }
  }
  // A handle of another layer is not this layer's.
  const auto wrong_layer = BlobApi::GetBlob(blob, "index", CatalogFolderWriter::Handle("groups"), std::nullopt, {});
  EXPECT_EQ(wrong_layer.GetError().GetHttpStatus(), 404);
}

// A client can reach the service in two ways, through the lookup or through a fixed catalog
// endpoint. Both must lead to the same blob URL, or the same data would be requested at different
// addresses.
TEST_F(ServiceRoutesTest, LookupAndCatalogEndpointGiveTheSameBases) {
  const std::string blob_base = service_->Origin() + "/direct/v1/blobstore/catalogs/" + kUlvo;
  EXPECT_EQ(ServiceClient(kUlvo, "blob").GetBaseUrl(), blob_base);
  EXPECT_EQ(ServiceClient(kUlvo, "metadata").GetBaseUrl(), service_->Origin() + "/direct/v1/metadata/catalogs/" + kUlvo);

  auto settings = ClientSettings();
  // Copied into a local string first, so the provider holds its own copy and does not reach back
  // into the service.
  const std::string direct = service_->CatalogEndpointUrl();
  settings.catalog_endpoint_provider = [direct](const client::VKN&) { return direct; };
  const client::VKN resource(kUlvo);
  client::ApiLookupClient lookup(resource, settings);
  const auto found = lookup.LookupApi("blob", "v1", client::FetchOptions::OnlineOnly, {});
  ASSERT_TRUE(found.IsSuccessful());
  EXPECT_EQ(found.GetResult().GetBaseUrl(), blob_base);

  // Lookups may be cached for an hour.
  const client::TeskClient lookup_service(settings, service_->LookupUrl());
  const auto answer = lookup_service.CallApi(std::string("/resources/") + kUlvo + "/apis", "GET", {}, {},
                                             client::TeskClient::ParametersType{}, nullptr, "", {});
  ASSERT_EQ(answer.GetStatus(), 200) << answer.GetResponseAsString();
  bool cache_control = false;
  for (const auto& [name, value] : answer.GetHeaders()) {
    // The header's name is compared with exact case, so the service must write it as spelled here.
    cache_control = cache_control || (name == "Cache-Control" && value == "max-age=3600");
  }
  EXPECT_TRUE(cache_control);

  const client::VKN unknown("vkn:varnok:data::tesk-varnok:nosuch");
  const auto unknown_settings = ClientSettings();
  client::ApiLookupClient unknown_lookup(unknown, unknown_settings);
  // A catalog that the service does not hold gives 404 through the lookup client as well.
  EXPECT_EQ(unknown_lookup.LookupApi("blob", "v1", client::FetchOptions::OnlineOnly, {}).GetError().GetHttpStatus(),
            404);
}

TEST_F(ServiceRoutesTest, RefusalsNameWhatIsMissing) {
  const auto metadata = ServiceClient(kUlvo, "metadata");
  const auto query = ServiceClient(kUlvo, "query");
  struct Case {
    const char* name;
    client::HttpResponse response;
    int status;
  };
  // Sends the path as written, query included, so that malformed values can be requested which the
  // typed calls would not produce.
  const auto get = [](const client::TeskClient& client, const std::string& path) {
    return client.CallApi(path, "GET", {}, {}, client::TeskClient::ParametersType{}, nullptr, "", {});
  };
  // The requests are all made while this array is filled; the loop below only compares. A version
  // or layer that is not there gives 404, an unreadable value 400. The root 01519979 is refused
  // although its digits without the zero form a valid tile id: one tile has one spelling.
  const Case cases[] = {
      {"unknown version", get(metadata, "/layers/configuration/partitions?version=178"), 404},
      {"unknown layer", get(metadata, "/layers/nosuch/partitions?version=180"), 404},
      {"layer absent at version", get(metadata, "/layers/configuration/partitions?version=181"), 404},
      {"malformed version", get(metadata, "/layers/configuration/partitions?version=x"), 400},
      {"depth above 7", get(query, "/layers/rendering/versions/180/quadkeys/1519979/depths/8"), 400},
      {"root not a tile id", get(query, "/layers/rendering/versions/180/quadkeys/01519979/depths/4"), 400},
      {"unknown route", get(metadata, "/nosuch"), 404},
      {"wrong method", metadata.CallApi("/versions/latest", "POST", {}, {}, client::TeskClient::ParametersType{},
                                        nullptr, "", {}),
       405},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.response.GetStatus(), c.status) << c.name;
    // The error body is not checked for a wrong method; the other refusals must carry an error
    // code in theirs.
    if (c.status != 405) {
      EXPECT_NE(c.response.GetResponseAsString().find("\"errorCode\""), std::string::npos) << c.name;
    }
  }
}

// Follows one service through publication: first 180 and whatever depends on it must be hidden on
// each route tried, then the same clients must see it without a restart.
TEST_F(ServiceRoutesTest, HiddenVersionsAppearWhenPublished) {
  // Replaces the service started by the constructor. The new one has its own port, so clients may
  // be made only after this line.
  Start(179);
  const auto metadata = ServiceClient(kUlvo, "metadata");
  const auto blob = ServiceClient(kUlvo, "blob");
  const std::string changed = CatalogFolderWriter::Handle("rendering bundle at 180, changed");
  EXPECT_EQ(MetadataApi::GetLatestCatalogVersion(metadata, -1, std::nullopt, {}).GetResult().GetVersion(), 179);
  // Asking for 180 by number gets 404, just like a version that does not exist.
  EXPECT_EQ(MetadataApi::GetPartitions(metadata, "rendering", 180, {}, std::nullopt, std::nullopt, {})
                .GetError()
                .GetHttpStatus(),
            404);
  // The handle is known to the test, but content that came in with 180 must not be given out
  // before publication, even to a client that can name it.
  EXPECT_EQ(BlobApi::GetBlob(blob, "rendering", changed, std::nullopt, {}).GetError().GetHttpStatus(), 404);
  // Of the two versions only 179 is listed, although the range reaches to 180.
  EXPECT_EQ(MetadataApi::ListVersions(metadata, -1, 180, std::nullopt, {}).GetResult().GetVersions().size(), 1u);

  // The patch catalog's version leads to 180, so it is hidden in every
  // answer too: otherwise a client reads 180 as the latest through it.
  const auto patch = ServiceClient(kUlvoPatch, "metadata");
  const auto patch_blob = ServiceClient(kUlvoPatch, "blob");
  const std::string info = CatalogFolderWriter::Handle("patch info");
  // With its only version hidden, the patch has no latest version, which is a 404. The list and
  // the compatibility query answer with empty lists instead.
  EXPECT_EQ(MetadataApi::GetLatestCatalogVersion(patch, -1, std::nullopt, {}).GetError().GetHttpStatus(), 404);
  EXPECT_TRUE(MetadataApi::ListVersions(patch, -1, 1, std::nullopt, {}).GetResult().GetVersions().empty());
  EXPECT_TRUE(MetadataApi::GetCompatibleVersions(patch, {{kUlvo, 180}}, 10, {}).GetResult().GetVersions().empty());
  EXPECT_EQ(MetadataApi::GetPartitions(patch, "patch-info", 1, {}, std::nullopt, std::nullopt, {})
                .GetError()
                .GetHttpStatus(),
            404);
  // The patch's blob is withheld even though its own version number, 1, is far below 179: what
  // counts is the version it depends on.
  EXPECT_EQ(BlobApi::GetBlob(patch_blob, "patch-info", info, std::nullopt, {}).GetError().GetHttpStatus(), 404);

  // Lifts the limit in the running service. The clients made above stay in use, so the checks
  // below also show that no address has changed.
  service_->Publish();
  EXPECT_EQ(MetadataApi::GetLatestCatalogVersion(metadata, -1, std::nullopt, {}).GetResult().GetVersion(), 180);
  EXPECT_TRUE(BlobApi::GetBlob(blob, "rendering", changed, std::nullopt, {}).IsSuccessful());
  // The patch appears together with 180, with no separate step for the second catalog.
  EXPECT_EQ(MetadataApi::GetLatestCatalogVersion(patch, -1, std::nullopt, {}).GetResult().GetVersion(), 1);
  EXPECT_TRUE(BlobApi::GetBlob(patch_blob, "patch-info", info, std::nullopt, {}).IsSuccessful());
}

}  // namespace
}  // namespace tesk::localplatform::testing
