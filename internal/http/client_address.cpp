/*
 * Gathers a request's X-Forwarded-For values and lets ClientAddress choose the address.
 */
#include "internal/http/client_address.hpp"

#include <string_view>
#include <vector>

namespace nookery::http {

std::string ClientAddressOf(const Request& request, const IpNetworks& trusted) {
  std::vector<std::string_view> forwarded;
  for (const auto& field : request.headers.fields()) {
    // Repeated fields are all kept, in order; Headers::Get would give only the last.
    if (EqualsIgnoreCase(field.name, "X-Forwarded-For")) forwarded.push_back(field.value);
  }
  return ClientAddress(request.remote_address, forwarded, trusted);
}

}  // namespace nookery::http
