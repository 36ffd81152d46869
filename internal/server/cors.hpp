#pragma once
// The cross-origin layer: adds the Access-Control headers and answers every OPTIONS request.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::server {

inline constexpr std::string_view kDefaultCORSMethods = "GET,POST,HEAD,PUT,DELETE,PATCH";

struct CORSConfig {
  std::vector<std::string> allow_origins;  // "*", exact origins, or "scheme://*.domain"
  std::string allow_methods;
};

// Origins from CORS_ALLOW_ORIGING (spaces removed, split at commas; empty means "*"), methods
// from CORS_ALLOW_METHODS (spaces removed; empty means the default list).
CORSConfig GetCORSConfig(const std::shared_ptr<const interfaces::ServiceProvider>& container);

// The Access-Control-Allow-Origin value for this origin: "*", the origin itself, or empty.
std::string AllowedOrigin(const CORSConfig& config, std::string_view origin);

http::Handler NewCORS(CORSConfig config);

}  // namespace nookery::server
