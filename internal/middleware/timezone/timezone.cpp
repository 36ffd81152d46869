#include "internal/middleware/timezone/timezone.hpp"

#include <string>
#include <utility>

#include <date/tz.h>

namespace nookery::middleware::timezone {

namespace {

// The zone database is loaded once by the date library and only read afterwards, so lookups
// from many request threads need no lock of ours.
const date::time_zone* Locate(std::string_view name) noexcept {
  try {
    return date::locate_zone(name);
  } catch (...) {
    // Unknown name, or no zone database on the host.
    return nullptr;
  }
}

// A name that could point outside the zone database if it ever reached the file system.
bool Refused(std::string_view name) {
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return true;
  return name.find("..") != std::string_view::npos;
}

}  // namespace

const date::time_zone* LookupZone(std::string_view name) noexcept {
  if (name.empty() || name == "UTC" || name == "Local") return Locate("UTC");
  if (Refused(name)) return nullptr;
  return Locate(name);
}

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
      ctx.SetZone(LookupZone(*value));
      ctx.SetZoneName(std::string(*value));
    }
    return ctx.Next();
  };
}

}  // namespace nookery::middleware::timezone
