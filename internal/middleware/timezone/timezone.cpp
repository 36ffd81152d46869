#include "internal/middleware/timezone/timezone.hpp"

#include <utility>

namespace nookery::middleware::timezone {

Config defaultConfig(std::span<const Config> configs) {
  if (configs.empty()) return Config{};
  Config cfg = configs.front();
  if (cfg.HeaderName.empty()) cfg.HeaderName = kDefaultHeaderName;
  return cfg;
}

http::Handler New(std::span<const Config> configs) {
  Config cfg = defaultConfig(configs);
  return [header = std::move(cfg.HeaderName)](http::Context& ctx) -> MaybeError {
    // Headers::Get matches without regard to case and returns the last occurrence.
    if (auto value = ctx.request().headers.Get(header)) {
      ctx.SetZoneName(std::string(*value));
    }
    return ctx.Next();
  };
}

}  // namespace nookery::middleware::timezone
