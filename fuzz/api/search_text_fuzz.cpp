// The search route's path value: percent-decoding agrees with a plain reference decoder, and an
// accepted text is trimmed, at least three code points long and made only of the accepted letters.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/api/v1/thing/thing.hpp"

namespace {

std::string ReferenceDecode(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%') {
      if (i + 2 >= raw.size()) return {};
      std::string hex(raw.substr(i + 1, 2));
      if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
      out += static_cast<char>(std::stoi(hex, nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (nookery::api::v1::thing::DecodeSearchText(raw) != ReferenceDecode(raw)) std::abort();
  auto text = nookery::api::v1::thing::SearchTextFromPath(raw);
  if (!text) return 0;
  if (text->empty() || text->front() == ' ' || text->back() == ' ') std::abort();
  size_t code_points = 0;
  for (size_t i = 0; i < text->size(); ++i) {
    const auto c = static_cast<unsigned char>((*text)[i]);
    if (c >= 0x80) {
      const auto d = i + 1 < text->size() ? static_cast<unsigned char>((*text)[i + 1]) : 0;
      if (!((c == 0xD0 && d >= 0x90 && d <= 0xBF) || (c == 0xD1 && d >= 0x80 && d <= 0x8F))) std::abort();
      ++i;
    } else if (!std::isalnum(c) && c != ' ') {
      std::abort();
    }
    ++code_points;
  }
  if (code_points < 3) std::abort();
  return 0;
}
