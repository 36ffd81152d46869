#pragma once
// IP addresses and networks for the TRUSTED_PROXIES setting, and the client address of a request
// that may have come through such proxies.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery {

// An IPv4 or IPv6 address; IPv4 is kept as its IPv4-mapped IPv6 form, so both compare alike.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};

  static std::optional<IpAddress> Parse(std::string_view text);
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct IpNetwork {
  IpAddress base;
  int prefix = 128;  // of the 128 bits of the IPv6 form

  bool Contains(const IpAddress& address) const;
};

class IpNetworks {
 public:
  // Addresses ("10.0.0.1", "::1") and networks ("10.0.0.0/8", "fd00::/8"), separated by commas
  // and/or blanks; empty text is the empty list. An entry that is neither is an error naming it.
  static Result<IpNetworks> Parse(std::string_view text);

  bool Contains(std::string_view address) const;
  bool Contains(const IpAddress& address) const;
  bool empty() const { return networks_.empty(); }

 private:
  std::vector<IpNetwork> networks_;
};

// The client behind a request: the peer itself, unless the peer is a trusted proxy; then the
// X-Forwarded-For list (all its fields joined in order) is read from the right, skipping trusted
// proxies, and the first other address is the client. A hop that is no address ends the walk at
// the proxy that passed it on.
std::string ClientAddress(std::string_view peer, const std::vector<std::string_view>& forwarded_for,
                          const IpNetworks& trusted);

}  // namespace nookery
