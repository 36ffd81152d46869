/*
 * Turns address text into 16-byte values and tests them against network prefixes; the choice of a
 * request's client rests on both. Comparison is in the 128-bit form throughout, so IPv4 prefixes
 * are shifted by 96 once, at parsing, and matching needs no case for the family. The choice of
 * client then walks the forwarded hops for as long as the parsed list contains them.
 */
#include "internal/core/ip_networks.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace nookery {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at commas and blanks, dropping empty pieces.
std::vector<std::string_view> Items(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ',' || text[i] == ' ' || text[i] == '\t')) ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ',' && text[j] != ' ' && text[j] != '\t') ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  // The longest address text has 45 characters; the limit also keeps the copy and its terminator,
  // which inet_pton needs, inside buf.
  if (text.empty() || text.size() > 45) return std::nullopt;
  char buf[64];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpAddress out;
  in_addr v4{};
  if (inet_pton(AF_INET, buf, &v4) == 1) {
    out.bytes[10] = 0xff;
    out.bytes[11] = 0xff;
    std::memcpy(out.bytes.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, buf, &v6) == 1) {
    std::memcpy(out.bytes.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool IpNetwork::Contains(const IpAddress& address) const {
  int bits = prefix;
  for (size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    // A /12 of IPv4 is stored as 108: thirteen whole bytes, then 4 bits left and the mask 0xf0.
    // Prefix 0 never enters the loop and matches every address.
    const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((address.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

Result<IpNetworks> IpNetworks::Parse(std::string_view text) {
  IpNetworks out;
  for (std::string_view item : Items(text)) {
    auto bad = [&] {
      return std::unexpected(Error("\"" + std::string(item) + "\" is not an IP address or network"));
    };
    std::string_view address = item;
    std::optional<int> prefix;
    if (size_t slash = item.find('/'); slash != std::string_view::npos) {
      address = item.substr(0, slash);
      std::string_view digits = item.substr(slash + 1);
      int value = -1;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The number must use up all the text after the slash; "/8x" and a bare "/" are refused
      // here, "/-1" by the range check below.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return bad();
      prefix = value;
    }
    auto parsed = IpAddress::Parse(address);
    if (!parsed) return bad();
    const bool v4 = address.find(':') == std::string_view::npos;
    const int max = v4 ? 32 : 128;
    if (prefix && (*prefix < 0 || *prefix > max)) return bad();
    out.networks_.push_back({*parsed, (v4 ? 96 : 0) + prefix.value_or(max)});
  }
  return out;
}

bool IpNetworks::Contains(const IpAddress& address) const {
  for (const IpNetwork& n : networks_) {
    if (n.Contains(address)) return true;
  }
  return false;
}

bool IpNetworks::Contains(std::string_view address) const {
  auto parsed = IpAddress::Parse(address);
  return parsed && Contains(*parsed);
}

std::string ClientAddress(std::string_view peer, const std::vector<std::string_view>& forwarded_for,
                          const IpNetworks& trusted) {
  // Anyone can write the forwarded list, so it counts only when the peer itself is in the trusted
  // list.
  if (trusted.empty() || !trusted.Contains(peer)) return std::string(peer);
  std::vector<std::string_view> hops;
  for (std::string_view field : forwarded_for) {
    size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop.
    while (start <= field.size()) {
      size_t comma = field.find(',', start);
      if (comma == std::string_view::npos) comma = field.size();
      std::string_view hop = Trim(field.substr(start, comma - start));
      if (!hop.empty()) hops.push_back(hop);
      start = comma + 1;
    }
  }
  std::string_view client = peer;
  // The client is replaced before the trust test, so if every hop is trusted, the leftmost one is
  // the answer.
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    auto address = IpAddress::Parse(*it);
    if (!address) break;
    client = *it;
    if (!trusted.Contains(*address)) break;
  }
  return std::string(client);
}

}  // namespace nookery
