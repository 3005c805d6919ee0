#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/localplatform/CatalogFolder.h"
#include "tools/localplatform/LocalPlatformSettings.h"
#include "tools/localplatform/RequestLogEntry.h"
#include "tools/localplatform/SignatureChecker.h"
#include "tools/localplatform/TokenStore.h"

namespace tesk::test {
class LoopbackHttpServer;
struct RecordedRequest;
struct LoopbackAnswer;
}  // namespace tesk::test

namespace tesk::localplatform {

/// The platform's lookup, account, metadata, query and blob services for the
/// catalogs of one catalog folder, on 127.0.0.1 only. It runs from
/// construction until destruction, each connection on a thread of its own.
///
/// Bases ("<origin>" is "http://127.0.0.1:<port>"):
/// - lookup "<origin>/lookup/v1": GET /resources/{vkn}/apis, GET /platform/apis;
/// - account "<origin>": POST /oauth2/token (OAuth 1.0 signed), GET /timestamp;
/// - catalogs "<origin>/direct/v1/{metadata|query|blobstore}/catalogs/{vkn}".
///
/// Every route but "/timestamp" and the token route needs a bearer token
/// that the token route issued; without one it answers 401 (never 403, on
/// which the system's reader drops its cached records). Unknown catalogs,
/// versions, layers, data handles and paths answer 404 with a small JSON
/// body; malformed input 400.
///
/// Thread-safe: Publish, SetClockOffset and RequestLog may be called while
/// requests are served.
class LocalPlatformService {
 public:
  /// Reads the catalog folder and starts listening. Throws
  /// std::runtime_error when the folder cannot be read or the port bound.
  explicit LocalPlatformService(LocalPlatformSettings settings);
  ~LocalPlatformService();

  LocalPlatformService(const LocalPlatformService&) = delete;
  LocalPlatformService& operator=(const LocalPlatformService&) = delete;

  std::uint16_t Port() const;
  /// "http://127.0.0.1:<port>".
  std::string Origin() const;
  /// "<origin>/oauth2/token", the URL for a credentials file.
  std::string TokenEndpointUrl() const;
  /// "<origin>/lookup/v1", for a lookup endpoint provider.
  std::string LookupUrl() const;
  /// "<origin>/direct/v1", for a catalog endpoint provider.
  std::string CatalogEndpointUrl() const;

  /// Shows the versions up to `version` (all of them when nothing).
  void Publish(std::optional<std::int64_t> version = std::nullopt);
  /// Moves the service's clock (token times, "/timestamp", "Date").
  void SetClockOffset(std::chrono::seconds offset);

  /// The requests answered so far, in order.
  std::vector<RequestLogEntry> RequestLog() const;

 private:
  test::LoopbackAnswer Answer(const test::RecordedRequest& request);
  std::int64_t Now() const;
  bool HasValidBearer(const test::RecordedRequest& request) const;
  void Log(const test::RecordedRequest& request, int status);

  CatalogFolder folder_;
  std::function<void(const RequestLogEntry&)> on_request_;
  std::atomic<std::int64_t> visible_up_to_;
  std::atomic<std::int64_t> clock_offset_seconds_;
  SignatureChecker signatures_;
  TokenStore tokens_;
  mutable std::mutex log_mutex_;
  std::vector<RequestLogEntry> log_;
  std::unique_ptr<test::LoopbackHttpServer> server_;
};

}  // namespace tesk::localplatform
