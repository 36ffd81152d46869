#pragma once
// The client behind a request, as TRUSTED_PROXIES lets it be told: the peer, or the address its
// trusted proxies name in X-Forwarded-For.

#include <string>

#include "internal/core/ip_networks.hpp"
#include "internal/http/message.hpp"

namespace nookery::http {

std::string ClientAddressOf(const Request& request, const IpNetworks& trusted);

}  // namespace nookery::http
