#pragma once
// Settings the web app needs to know; behind the token guard.
//
//   GET /api/v1/settings/public   PublicSettingsHandler   {"public_url": PUBLIC_URL, "" when unset}
//
// PUBLIC_URL is the address by which the household reaches the app (what printed QR codes open);
// the app uses its own address when it is empty.

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::settings {

http::Handler PublicSettingsHandler(const interfaces::Env& env);

}  // namespace nookery::api::v1::settings
