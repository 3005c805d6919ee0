/*
 * Turns plain credentials into a token provider that uses the server's own network and task
 * scheduler. Settings that already carry authentication, or have no credentials, come back
 * unchanged.
 */
#include "mapsdk/datastore/server/PrepareAddCatalogSettings.h"

#include <utility>

#include "platform/authentication/TokenProvider.h"
#include "platform/authentication/TokenProviderSettings.h"

namespace tesk::quellan::datastore {

AddCatalogSettings PrepareAddCatalogSettings(AddCatalogSettings settings, const PreparedServerSettings& server) {
  if (settings.authentication_settings || !settings.credentials) {
    return settings;
  }
  authentication::TokenProviderSettings token_settings(*settings.credentials);
  token_settings.network_request_handler = server.network;
  token_settings.task_scheduler = server.task_scheduler;
  client::AuthenticationSettings authentication;
  authentication.token_provider = authentication::TokenProvider<300>(std::move(token_settings));
  // From here the provider stands in for the credentials, which are then cleared.
  settings.authentication_settings = std::move(authentication);
  settings.credentials.reset();
  return settings;
}

}  // namespace tesk::quellan::datastore
