// Settings-file parser over arbitrary bytes: never crashes, and what it accepts is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/services/env/dotenv.hpp"
#include "internal/services/env/integer.hpp"

using namespace nookery::services::env;

namespace {

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Integer values and their error texts must stay on one line whatever bytes they hold.
void CheckInteger(std::string_view text) {
  auto n = ParseInt(text);
  if (!n && n.error().message().find_first_of("\n\r") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const EnvironmentLookup environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/fuzz";
    if (name == "EMPTY") return "";
    return std::nullopt;
  };
  auto parsed = ParseDotenv(input, environment);
  CheckInteger(input);
  if (!parsed) return 0;
  for (const auto& [key, value] : *parsed) {
    if (key.empty()) std::abort();
    for (char c : key) {
      if (!IsKeyChar(c)) std::abort();
    }
    CheckInteger(value);
  }
  return 0;
}
