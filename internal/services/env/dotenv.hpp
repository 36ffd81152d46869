#pragma once
// Parser of settings files made of KEY=value lines.
//
//   # comment                  blank lines and comment lines are skipped; a leading UTF-8 BOM too
//   export KEY=value           "export " is allowed before a key; `KEY: value` works like `KEY=value`
//   KEY = value # note         unquoted: ends at the first '#', trimmed
//   KEY='literal $X \n'        single quotes: taken as written
//   KEY="a\nb \"q\" \$X $Y"    double quotes: \n, \r, \<c> -> <c>; may run over several lines
//   KEY=${NAME}/$NAME          expanded from the environment, else from an earlier line, else empty
//   export KEY                 accepted only when KEY was set on an earlier line

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery::services::env {

// Looks up one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Key/value pairs in file order, keys as written; a key may repeat.
using Settings = std::vector<std::pair<std::string, std::string>>;

// Keys whose values must never show up in an error text.
inline constexpr std::array<std::string_view, 5> kSecretKeys = {
    "DB_PASSWORD", "JWT_SECRET_KEY", "SMTP_PASSWORD", "BASIC_AUTH_PASSWORD", "BACKUP_KEY"};

// Fails with "missing quotes", «line `...` doesn't match format» or «line `...` has an unset variable»;
// a quoted line is shown with whatever follows a secret key's name replaced by "<redacted>".
Result<Settings> ParseDotenv(std::string_view content, const EnvironmentLookup& environment);

}  // namespace nookery::services::env
