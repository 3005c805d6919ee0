#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/http/Network.h"
#include "tests/support/Gate.h"
#include "tests/support/LoopbackAnswer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackLookupService.h"
#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// A catalog's platform services on one loopback HTTP service: the lookup
/// service, which lists "metadata", "query" and "blob" in "v1" for the
/// catalog, and those three services answering from a small in-memory
/// catalog. Path segments are percent-decoded before they are looked up.
/// Every request is logged as received. A test may script the next answers
/// of a route (a failed first attempt, say) before the data answers again.
///
/// Routes below "<service>/v1":
/// - metadata: GET /versions/latest, GET /versions, POST /versions/compatibles,
///   GET /layers/{layer}/partitions
/// - query: GET /layers/{layer}/partitions?partition=..,
///   GET /layers/{layer}/[versions/{v}/]quadkeys/{root}/depths/{depth}
/// - blob: GET /layers/{layer}/data/{handle}
class LoopbackDataService {
 public:
  /// A partition record of the in-memory catalog.
  struct Partition {
    std::string id;
    std::string data_handle;
    std::optional<std::int64_t> data_size;
    std::optional<std::int64_t> compressed_data_size;
    std::optional<std::string> checksum;
    std::optional<std::string> crc;
    std::optional<std::int64_t> version;
  };

  explicit LoopbackDataService(std::string catalog);
  ~LoopbackDataService();

  LoopbackDataService(const LoopbackDataService&) = delete;
  LoopbackDataService& operator=(const LoopbackDataService&) = delete;

  /// Settings that reach this service through `network`; no cache, no
  /// scheduler, retries with a short back-off.
  client::TeskClientSettings Settings(std::shared_ptr<http::Network> network) const;

  /// The base URL of a service: "http://127.0.0.1:<port>/<service>/v1".
  std::string ServiceUrl(const std::string& service) const;

  /// The latest version; without one /versions/latest answers 404.
  void SetLatestVersion(std::optional<std::int64_t> version);
  /// The bodies of the version list and of the compatible versions.
  void SetVersionsBody(std::string json);
  void SetCompatiblesBody(std::string json);
  /// Adds a partition to the layer (metadata and query list them).
  void AddPartition(const std::string& layer, Partition partition);
  /// The bytes behind a data handle of the layer.
  void SetBlob(const std::string& layer, const std::string& data_handle, std::string bytes);
  /// The answer body for a quad-tree index of the layer.
  void SetQuadTree(const std::string& layer, const std::string& root, std::int32_t depth, std::string json);
  /// Data answers are sent chunked in pieces of at most `size` bytes (0: not).
  void SetChunkSize(std::size_t size);

  /// The next requests on `path` (below the server root, without query, as
  /// sent) get these answers in order, then the data answers again.
  void Script(const std::string& path, std::vector<LoopbackAnswer> answers);
  /// Queues one scripted answer that is sent only once `hold` opens (or
  /// after the gate's own time-out), so a test can act between attempts.
  void ScriptHeld(const std::string& path, LoopbackAnswer answer, std::shared_ptr<const Gate> hold);

  /// The body the metadata service answers for the layer's partition list.
  std::string PartitionsBody(const std::string& layer) const;
  /// The bytes behind a data handle of the layer; empty when none.
  std::string BlobBody(const std::string& layer, const std::string& data_handle) const;

  /// Every request below a service ("metadata", "query", "blob", "lookup"),
  /// in order of arrival.
  std::vector<RecordedRequest> Requests(const std::string& service) const;
  /// Every request received.
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }

  LoopbackHttpServer& Server() { return server_; }
  LoopbackLookupService& Lookup() { return lookup_; }

  struct State;

 private:
  LoopbackHttpServer server_;
  LoopbackLookupService lookup_;
  std::string catalog_;
  std::shared_ptr<State> state_;
};

}  // namespace tesk::test
