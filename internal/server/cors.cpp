/*
 * Turns the configured origins and methods into a handler that decides, for each request, which
 * origin may read the answer. Settings are split once by GetCORSConfig; per request AllowedOrigin
 * walks the list and falls back to the label match for wildcard entries. An OPTIONS request ends
 * here with 204 and the allowed methods, while other methods get their headers first and then go
 * on down the chain.
 */
#include "internal/server/cors.hpp"

#include <algorithm>

namespace nookery::server {

namespace {

std::string WithoutSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// The views point into the caller's text, which must outlive them. The result has at least one
// label: "a.b" gives "a", "b", and "" gives one empty label.
std::vector<std::string_view> Labels(std::string_view host) {
  std::vector<std::string_view> labels;
  while (true) {
    size_t dot = host.find('.');
    labels.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return labels;
}

// "https://*.example.com" admits https://a.example.com and https://b.a.example.com, never
// https://example.com itself nor another scheme.
bool MatchWildcardOrigin(std::string_view origin, std::string_view pattern) {
  size_t oc = origin.find(':');
  size_t pc = pattern.find(':');
  if (oc == std::string_view::npos || pc == std::string_view::npos) return false;
  if (origin.substr(0, oc) != pattern.substr(0, pc)) return false;
  size_t os = origin.find("://");
  size_t ps = pattern.find("://");
  if (os == std::string_view::npos || ps == std::string_view::npos) return false;
  std::string_view host = origin.substr(os + 3);
  // A longer name is no valid host; refusing it also bounds the work per request.
  if (host.size() > 253) return false;
  auto o = Labels(host);
  auto p = Labels(pattern.substr(ps + 3));
  for (size_t i = 0; i < o.size(); ++i) {
    if (i >= p.size()) return false;
    std::string_view pl = p[p.size() - 1 - i];
    if (pl == "*") return true;
    if (pl != o[o.size() - 1 - i]) return false;
  }
  return false;
}

}  // namespace

CORSConfig GetCORSConfig(const std::shared_ptr<const interfaces::ServiceProvider>& container) {
  const auto& env = container->GetEnvService();
  CORSConfig config;
  const std::string origins = WithoutSpaces(env.GetCORSAllowOrigins());
  std::string_view rest = origins.empty() ? std::string_view("*") : std::string_view(origins);
  while (true) {
    size_t comma = rest.find(',');
    config.allow_origins.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  config.allow_methods = WithoutSpaces(env.GetCORSAllowMethods());
  if (config.allow_methods.empty()) config.allow_methods = std::string(kDefaultCORSMethods);
  return config;
}

std::string AllowedOrigin(const CORSConfig& config, std::string_view origin) {
  for (const auto& allowed : config.allow_origins) {
    if (allowed == "*") return "*";
    if (allowed == origin) return std::string(origin);
    if (MatchWildcardOrigin(origin, allowed)) return std::string(origin);
  }
  return {};
}

http::Handler NewCORS(CORSConfig config) {
  return [config = std::move(config)](http::Context& ctx) -> MaybeError {
    const auto& req = ctx.request();
    auto& headers = ctx.response().headers;
    std::string allow_origin = AllowedOrigin(config, req.headers.Get("Origin").value_or(""));
    if (req.method != "OPTIONS") {
      // Set before Next so that an error answer from further in carries the headers too; Vary
      // keeps caches from serving one origin's answer to another.
      headers.AppendToList("Vary", "Origin");
      headers.Set("Access-Control-Allow-Origin", allow_origin);
      return ctx.Next();
    }
    headers.AppendToList("Vary", "Origin");
    headers.AppendToList("Vary", "Access-Control-Request-Method");
    headers.AppendToList("Vary", "Access-Control-Request-Headers");
    headers.Set("Access-Control-Allow-Origin", allow_origin);
    headers.Set("Access-Control-Allow-Methods", config.allow_methods);
    if (auto requested = req.headers.Get("Access-Control-Request-Headers")) {
      headers.Set("Access-Control-Allow-Headers", *requested);
    }
    ctx.response().status = 204;
    ctx.response().body.clear();
    return std::nullopt;
  };
}

}  // namespace nookery::server
