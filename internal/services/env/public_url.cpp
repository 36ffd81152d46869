/*
 * Checks a configured address for use as the base of links by scanning its characters rather than
 * parsing it as a full URL. The scheme is taken off first, the rest is split at its first slash
 * into host and path, and each part is held to its own set of characters. The first breach ends
 * the check with a sentence quoting the address; an address that passes gives nothing.
 */
#include "internal/services/env/public_url.hpp"

#include <fmt/format.h>

namespace nookery::services::env {

namespace {

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Brackets and the colon admit an IPv6 address and a port, as in "[::1]:8080".
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '[' || c == ']' || c == ':';
}

// What a link may carry unescaped after the host (RFC 3986 path and query characters, and '%').
bool IsPathChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> CheckPublicURL(std::string_view url) {
  if (url.empty()) return std::nullopt;
  const auto refuse = [&](std::string_view why) {
    return fmt::format(
        "PUBLIC_URL \"{}\" {}: it must be an absolute http or https address such as https://inventory.example.org.",
        url, why);
  };
  std::string_view rest;
  if (StartsWithIgnoreCase(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithIgnoreCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return refuse("does not start with http:// or https://");
  }
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (host.empty() || host.front() == ':') return refuse("names no host");
  for (char c : host) {
    if (c == '@') return refuse("carries a user name or password, which every link would show");
    if (!IsHostChar(c)) return refuse("has a character a host name cannot have");
  }
  for (char c : path) {
    if (c == '#') return refuse("has a fragment (#), where the links to things go");
    if (!IsPathChar(c)) return refuse("has a space or a character a link cannot carry unescaped");
  }
  return std::nullopt;
}

}  // namespace nookery::services::env
