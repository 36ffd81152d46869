#include "internal/middleware/timezone/timezone.hpp"

#include <utility>

namespace nookery::middleware::timezone {

Config defaultConfig(std::span<const Config> configs) {
  if (configs.empty()) return Config{};
  Config cfg = configs.front();
  if (cfg.header_name.empty()) cfg.header_name = kDefaultHeaderName;
  return cfg;
}

http::Handler New(std::span<const Config> configs) {
  Config cfg = defaultConfig(configs);
  return [header = std::move(cfg.header_name)](http::Context& ctx) -> MaybeError {
    // Headers::Get matches without regard to case and returns the last occurrence.
    if (auto value = ctx.request().headers.Get(header)) {
      ctx.SetZoneName(std::string(*value));
    }
    return ctx.Next();
  };
}

}  // namespace nookery::middleware::timezone
