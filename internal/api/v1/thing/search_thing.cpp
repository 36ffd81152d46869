#include <optional>

#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/thing/thing.hpp"
#include "internal/core/query_component.hpp"
#include "internal/dto/thing.hpp"

namespace nookery::api::v1::thing {

namespace {

// Walks the UTF-8 text and checks every code point against the letters the search accepts:
// A-Z, a-z, 0-9, space and U+0410..U+044F. Bytes that are not valid UTF-8 never match. Returns
// the number of code points, or nothing when one does not fit.
std::optional<std::size_t> CountAcceptedCodePoints(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
      if (!ok) return std::nullopt;
      ++i;
    } else {
      // U+0410..U+043F is D0 90..D0 BF, U+0440..U+044F is D1 80..D1 8F.
      if (i + 1 >= s.size()) return std::nullopt;
      const auto d = static_cast<unsigned char>(s[i + 1]);
      const bool ok = (c == 0xD0 && d >= 0x90 && d <= 0xBF) || (c == 0xD1 && d >= 0x80 && d <= 0x8F);
      if (!ok) return std::nullopt;
      i += 2;
    }
    ++count;
  }
  return count;
}

}  // namespace

std::string DecodeSearchText(std::string_view raw) { return DecodeQueryComponent(raw).value_or(""); }

std::optional<std::string> SearchTextFromPath(std::string_view raw) {
  const std::string decoded = DecodeSearchText(raw);
  if (decoded.empty() || !CountAcceptedCodePoints(decoded)) return std::nullopt;
  // After the pattern, the only white space left to cut is the plain space.
  std::string_view text = decoded;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (*CountAcceptedCodePoints(text) < 3) return std::nullopt;
  return std::string(text);
}

http::Handler SearchThingHandler(const interfaces::ThingRepository& things) {
  return [&things](http::Context& ctx) -> MaybeError {
    auto text = SearchTextFromPath(ctx.Param("search"));
    if (!text) return HttpError(400, "");
    auto found = things.Search(*text);
    if (!found) return common::Failed(found.error());
    return common::Ok(ctx, dto::ThingsResponse{dto::ConvertToThingsResponseDTO(*found, ctx.zone())});
  };
}

}  // namespace nookery::api::v1::thing
