#pragma once

#include <string>

#include "tests/support/LoopbackAnswer.h"
#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// The answer that `origin` ("http://127.0.0.1:<port>") gives to a request
/// like `request` (its method, body and headers, but for Host, Connection,
/// Content-Length and Accept-Encoding, so the body comes as the service
/// stored it); 502 when no answer could be had. For proxies on loopback that
/// a test puts between a program and a service, to change answers on their
/// way. Blocks; the caller has run curl_global_init.
LoopbackAnswer Forward(const std::string& origin, const RecordedRequest& request);

}  // namespace tesk::test
