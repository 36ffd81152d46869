#pragma once
// The time-zone layer: keeps the zone name a client sends so that handlers can print dates in it.
//
// The name is stored unchecked, exactly as received; ApplyLocation (internal/helpers) decides
// later whether it names a zone at all.

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <type_traits>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::middleware::timezone {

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
