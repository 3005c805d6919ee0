/*
 * Serves token, lookup and catalog requests over a loopback HTTP server. A single catch-all route
 * passes each request to Answer, which handles the clock and token paths itself, demands a bearer
 * token for the rest and leaves those to CatalogRoutes. A token is issued only after
 * SignatureChecker accepts the request, and later requests are checked against the same token
 * store. The visibility limit and clock offset can be changed while the server runs, and the next
 * request picks them up. The request log has its own mutex.
 */
#include "tools/localplatform/LocalPlatformService.h"

#include <rapidjson/document.h>

#include <array>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "platform/core/utils/JsonWriter.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tools/localplatform/RequestTarget.h"
#include "tools/localplatform/src/CatalogRoutes.h"
#include "tools/localplatform/src/JsonAnswer.h"
#include "tools/localplatform/src/TokenRequestBody.h"

namespace tesk::localplatform {
namespace {

using detail::ErrorAnswer;

// Bounds of what one request may hold; the service's requests are small.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Entries the service keeps for RequestLog(); older ones are dropped.
constexpr std::size_t kMaxLogEntries = 100000;
constexpr std::int64_t kTokenLifetimeSeconds = 3600;

// The account service's error codes. 401204 is the one the system's token
// endpoint reacts to (it re-anchors its clock on the "Date" header); the
// others only need to differ from it.
constexpr std::int64_t kMissingCredentials = 401300;
constexpr std::int64_t kUnknownCredentials = 401301;
constexpr std::int64_t kBadSignature = 401302;
constexpr std::int64_t kReusedNonce = 401303;
constexpr std::int64_t kTimestampRejected = 401204;
constexpr std::int64_t kInvalidBearer = 401400;
constexpr std::int64_t kInvalidGrant = 400200;

// RFC 9110's IMF-fixdate, written by hand so no locale can change it.
std::string ImfFixdate(std::int64_t seconds) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  ::gmtime_r(&time, &fields);
  char text[64];
  // The tables match gmtime_r's numbering, where Sunday and January are 0. Zero seconds gives
  // "Thu, 01 Jan 1970 00:00:00 GMT".
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[fields.tm_wday % 7],
                fields.tm_mday, kMonths[fields.tm_mon % 12], fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                fields.tm_sec);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for negative values, which a plain
           // char can hold.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

test::LoopbackAnswer Unauthorized(std::int64_t code, const std::string& message) {
  return ErrorAnswer(401, code, message);
}

}  // namespace

// Throws if either credential is empty or the folder cannot be loaded, so a constructed service
// always has both.
LocalPlatformService::LocalPlatformService(LocalPlatformSettings settings)
    : on_request_(std::move(settings.on_request)),
      visible_up_to_(settings.hide_above.value_or(std::numeric_limits<std::int64_t>::max())),
      clock_offset_seconds_(settings.clock_offset.count()),
      signatures_(settings.credentials) {
  if (settings.credentials.key_id.empty() || settings.credentials.secret.empty()) {
    throw std::runtime_error("local platform: the credentials need a key id and a secret");
  }
  std::string error;
  auto folder = CatalogFolder::Load(settings.catalog_folder, error);
  if (!folder) {
    throw std::runtime_error("local platform: " + error);
  }
  // Must be in place before the route below can be called, since the handler reads the folder.
  folder_ = std::move(*folder);

  test::LoopbackHttpServerSettings server;
  server.port = settings.port;
  server.max_head_bytes = kMaxHeadBytes;
  server.max_body_bytes = kMaxBodyBytes;
  server.idle_timeout = settings.idle_timeout;
  server.max_connections = settings.max_connections;
  server.record_requests = false;
  server.on_answer = [this](const test::RecordedRequest& request, int status) { Log(request, status); };
  server_ = std::make_unique<test::LoopbackHttpServer>(std::move(server));
  server_->Route("/*", [this](const test::RecordedRequest& request) {
    try {
      // An exception becomes a plain 500, and its text is not passed on to the client.
      return Answer(request);
    } catch (const std::exception&) {
      return ErrorAnswer(500, 500, "Internal error");
    }
  });
}

// The server's callbacks capture `this`, so it is stopped before the log, tokens and folder they
// use are destroyed.
LocalPlatformService::~LocalPlatformService() { server_->Stop(); }

std::uint16_t LocalPlatformService::Port() const { return server_->Port(); }

std::string LocalPlatformService::Origin() const { return server_->BaseUrl(); }

std::string LocalPlatformService::TokenEndpointUrl() const { return Origin() + "/oauth2/token"; }

std::string LocalPlatformService::LookupUrl() const { return Origin() + "/lookup/v1"; }

std::string LocalPlatformService::CatalogEndpointUrl() const { return Origin() + "/direct/v1"; }

void LocalPlatformService::Publish(std::optional<std::int64_t> version) {
  // No version means no limit: the maximum value hides nothing.
  visible_up_to_.store(version.value_or(std::numeric_limits<std::int64_t>::max()));
}

void LocalPlatformService::SetClockOffset(std::chrono::seconds offset) { clock_offset_seconds_.store(offset.count()); }

std::vector<RequestLogEntry> LocalPlatformService::RequestLog() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_;
}

// The shifted clock serves signatures, token issue and token checks alike, so changing the offset
// also moves the time that tokens already issued are checked against.
std::int64_t LocalPlatformService::Now() const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + clock_offset_seconds_.load();
}

bool LocalPlatformService::HasValidBearer(const test::RecordedRequest& request) const {
  const auto header = request.Header("Authorization");
  constexpr std::size_t kScheme = 7;  // "Bearer "
  // The header must be longer than the scheme, so "Bearer " with nothing after it is refused. The
  // scheme's case does not matter.
  if (!header || header->size() <= kScheme || !SameIgnoringCase(header->substr(0, kScheme), "Bearer ")) {
    return false;
  }
  return tokens_.IsValid(std::string_view(*header).substr(kScheme), Now());
}

void LocalPlatformService::Log(const test::RecordedRequest& request, int status) {
  // The bearer is checked again here, at the time of logging. A token request that carries a
  // signature in this header is therefore logged without a valid bearer, even when it succeeded.
  RequestLogEntry entry{request.method, request.target, status, HasValidBearer(request)};
  // Runs before the lock is taken, so the callback may call RequestLog() without a deadlock. The
  // entry is not in the log yet at that point.
  if (on_request_) {
    on_request_(entry);
  }
  std::lock_guard<std::mutex> lock(log_mutex_);
  // Makes room before adding, so the log does not grow beyond its bound.
  if (log_.size() >= kMaxLogEntries) {
    log_.erase(log_.begin());
  }
  log_.push_back(std::move(entry));
}

test::LoopbackAnswer LocalPlatformService::Answer(const test::RecordedRequest& request) {
  const auto target = RequestTarget::Parse(request.target);
  if (!target) {
    return ErrorAnswer(400, 400, "Malformed request target");
  }
  const auto& segments = target->segments;
  // Read once, so the signature check, the "Date" header and the token's issue time agree within
  // one request.
  const std::int64_t now = Now();

  if (segments == std::vector<std::string>{"timestamp"}) {
    if (request.method != "GET") {
      return ErrorAnswer(405, 405, "Method not allowed");
    }
    return test::LoopbackAnswer(200, "{\"timestamp\":" + std::to_string(now) + "}")
        .Header("Content-Type", "application/json");
  }

  if (segments == std::vector<std::string>{"oauth2", "token"}) {
    if (request.method != "POST") {
      return ErrorAnswer(405, 405, "Method not allowed");
    }
    const auto header = request.Header("Authorization");
    const auto host = request.Header("Host");
    if (!header || !host) {
      return Unauthorized(kMissingCredentials, "Missing Authorization header");
    }
    // The client signed the URL it addressed: scheme, Host and path.
    switch (signatures_.Check(*header, "http://" + *host + request.path, now)) {
      case SignatureChecker::Result::kAccepted:
        break;
      case SignatureChecker::Result::kMalformed:
        return Unauthorized(kMissingCredentials, "Malformed Authorization header");
      case SignatureChecker::Result::kUnknownKey:
        return Unauthorized(kUnknownCredentials, "Unknown access key");
      case SignatureChecker::Result::kBadSignature:
        return Unauthorized(kBadSignature, "Signature mismatch");
      case SignatureChecker::Result::kReusedNonce:
        return Unauthorized(kReusedNonce, "Nonce already used");
      case SignatureChecker::Result::kStaleTimestamp:
        return Unauthorized(kTimestampRejected, "Timestamp is not within 300 seconds of the server time")
            .Header("Date", ImfFixdate(now));
    }
    // The body is looked at only once the signature has passed, so a request with both wrong gets
    // the 401.
    const detail::TokenRequestBody asked = detail::ReadTokenRequestBody(request.body, kTokenLifetimeSeconds);
    if (asked.refusal) {
      return ErrorAnswer(400, kInvalidGrant, *asked.refusal);
    }
    const std::int64_t lifetime = asked.lifetime;
    const std::string token = tokens_.Issue(now, lifetime);
    tesk::json::StringBuffer buffer;
    detail::JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("accessToken");
    detail::WriteString(writer, token);
    writer.Key("tokenType");
    writer.String("bearer");
    writer.Key("expiresIn");
    writer.Int64(lifetime);
    writer.EndObject();
    return detail::JsonAnswer(200, buffer);
  }

  // Everything else needs a token that the route above issued. 401, never
  // 403: the system's reader drops its cached records on 403.
  if (!HasValidBearer(request)) {
    return Unauthorized(kInvalidBearer, "Missing, unknown or expired bearer token")
        .Header("WWW-Authenticate", "Bearer");
  }
  // Built per request with the limit loaded once, so a Publish() in the meantime cannot change
  // what is visible halfway through an answer.
  const detail::CatalogRoutes routes(folder_, visible_up_to_.load(), Origin());
  if (segments.size() >= 2 && segments[0] == "lookup" && segments[1] == "v1") {
    return routes.Lookup(request.method, *target);
  }
  if (segments.size() >= 2 && segments[0] == "direct" && segments[1] == "v1") {
    return routes.Catalog(request.method, *target, request.body);
  }
  return ErrorAnswer(404, 404, "Not found");
}

}  // namespace tesk::localplatform
