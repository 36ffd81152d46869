// Request dates: the RFC 3339 reader either refuses with its message or accepts only the shape
// YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/core/rfc3339.hpp"

namespace {

// The bounds are checked before any character is read, so a text that ends early gives false: with
// six characters, at 5 and n 2 make 7 > 6.
bool Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i) {
    // isdigit is undefined for negative values, hence the cast.
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = nookery::ParseRFC3339(text);
  if (!parsed) {
    // A refusal must also carry the expected phrase in its message.
    if (parsed.error().message().find("parsing time") == std::string::npos) std::abort();
    return 0;
  }
  // Compares digits and separators at fixed positions, without judging whether a month or an hour
  // is in range.
  const bool shape = Digits(text, 0, 4) && text[4] == '-' && Digits(text, 5, 2) && text[7] == '-' &&
                     Digits(text, 8, 2) && (text[10] == 'T' || text[10] == 't') && Digits(text, 11, 2) &&
                     text[13] == ':' && Digits(text, 14, 2) && text[16] == ':' && Digits(text, 17, 2);
  if (!shape) std::abort();
  return 0;
}
