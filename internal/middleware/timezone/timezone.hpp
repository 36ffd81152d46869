#pragma once
// The time-zone layer: keeps the zone a client names so that handlers can print dates in it.
//
// The name is stored exactly as received (ctx.zone_name()), and the zone it names is looked up once
// here (ctx.zone(), null when the name is unknown or refused); the mappers write dates in it.

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::middleware::timezone {

// The zone of the IANA database with this name, or null when there is none or the name is
// refused (it could reach outside the zone database). "" and "UTC" give UTC, and so does "Local"
// (the process runs in UTC).
const date::time_zone* LookupZone(std::string_view name) noexcept;

inline constexpr const char* kDefaultHeaderName = "Timezone";

struct Config {
  // Request header that carries the zone name.
  std::string header_name = kDefaultHeaderName;
};

// The configuration the layer runs with: the default when none is given, the first one given
// otherwise, with an empty header name replaced by the default.
Config defaultConfig(std::span<const Config> configs = {});

// Builds the layer from the first configuration given (the rest are ignored).
http::Handler New(std::span<const Config> configs);

template <typename... Configs>
  requires(std::same_as<std::remove_cvref_t<Configs>, Config> && ...)
http::Handler New(const Configs&... configs) {
  if constexpr (sizeof...(Configs) == 0) {
    return New(std::span<const Config>{});
  } else {
    const std::array<Config, sizeof...(Configs)> all{configs...};
    return New(std::span<const Config>(all));
  }
}

}  // namespace nookery::middleware::timezone
