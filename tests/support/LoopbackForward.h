#pragma once

#include <string>

#include "tests/support/LoopbackAnswer.h"
#include "tests/support/RecordedRequest.h"

namespace tesk::test {

/// The answer that `origin` ("http://127.0.0.1:<port>") gives to a GET like
/// `request`, its headers passed on but for Host, Connection and
/// Accept-Encoding (so the body comes as the service stored it); 502 when
/// no answer could be had. For proxies on loopback that a test puts between
/// a program and a service, to change answers on their way. Blocks; the
/// caller has run curl_global_init.
LoopbackAnswer ForwardGet(const std::string& origin, const RecordedRequest& request);

}  // namespace tesk::test
