#include "platform/authentication/AuthenticationClient.h"

namespace tesk::authentication {

AuthenticationClient::AuthenticationClient(AuthenticationClientSettings settings)
    : impl_(std::make_shared<AuthenticationClientImpl>(std::move(settings))) {}

}  // namespace tesk::authentication
