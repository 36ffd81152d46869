/*
 * Turns the raw query string into a checked models::SearchQuery. ReadSearchQuery drives the rest:
 * QueryValue finds and decodes a field, the text is decoded to code points so that trimming and
 * length work on characters, then it is encoded again and given its other-keyboard reading. The
 * first rule broken ends the work with a 400.
 */
#include <array>
#include <cstdint>
#include <utility>

#include "internal/api/v1/search/search.hpp"
#include "internal/core/query_component.hpp"
#include "internal/api/v1/common/kit.hpp"

namespace nookery::api::v1::search {

namespace {

// Decodes UTF-8 strictly (no overlong forms, no surrogates); false on any bad sequence.
bool DecodeUtf8(std::string_view s, std::vector<char32_t>& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      // Stray continuation bytes land here, as do 0xC0 and 0xC1, which could only begin overlong
      // forms, and leads above 0xF4, which lie beyond Unicode.
      return false;
    }
    // Checked before the loop below, which would otherwise read past the end of a cut-off
    // sequence.
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: D0 B9 starts as 0x10 and becomes 0x400 | 0x39 =
      // 0x439, the letter й.
      cp = (cp << 6) | (d & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 would decode to 0 and F4 90 80 80 to
    // 0x110000. Two-byte forms need no test, as their leads start at 0xC2.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    out.push_back(cp);
    i += len;
  }
  return true;
}

// Expects a valid code point, as DecodeUtf8 and kKeys supply; it makes no check of its own.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsBlank(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Tab and line breaks are both blank and control: they are trimmed at the ends of a search text
// but refused inside it.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool IsLatinLetter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
bool IsCyrillicLetter(char32_t cp) { return (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 || cp == 0x0451; }

// The keys of the standard Russian layout, unshifted and shifted, Latin beside Cyrillic.
constexpr std::array<std::pair<char32_t, char32_t>, 66> kKeys = {{
    {'q', U'й'}, {'w', U'ц'}, {'e', U'у'}, {'r', U'к'}, {'t', U'е'}, {'y', U'н'}, {'u', U'г'}, {'i', U'ш'},
    {'o', U'щ'}, {'p', U'з'}, {'[', U'х'}, {']', U'ъ'}, {'a', U'ф'}, {'s', U'ы'}, {'d', U'в'}, {'f', U'а'},
    {'g', U'п'}, {'h', U'р'}, {'j', U'о'}, {'k', U'л'}, {'l', U'д'}, {';', U'ж'}, {'\'', U'э'}, {'z', U'я'},
    {'x', U'ч'}, {'c', U'с'}, {'v', U'м'}, {'b', U'и'}, {'n', U'т'}, {'m', U'ь'}, {',', U'б'}, {'.', U'ю'},
    {'`', U'ё'},
    {'Q', U'Й'}, {'W', U'Ц'}, {'E', U'У'}, {'R', U'К'}, {'T', U'Е'}, {'Y', U'Н'}, {'U', U'Г'}, {'I', U'Ш'},
    {'O', U'Щ'}, {'P', U'З'}, {'{', U'Х'}, {'}', U'Ъ'}, {'A', U'Ф'}, {'S', U'Ы'}, {'D', U'В'}, {'F', U'А'},
    {'G', U'П'}, {'H', U'Р'}, {'J', U'О'}, {'K', U'Л'}, {'L', U'Д'}, {':', U'Ж'}, {'"', U'Э'}, {'Z', U'Я'},
    {'X', U'Ч'}, {'C', U'С'}, {'V', U'М'}, {'B', U'И'}, {'N', U'Т'}, {'M', U'Ь'}, {'<', U'Б'}, {'>', U'Ю'},
    {'~', U'Ё'},
}};

// Counts the bytes that are not continuation bytes, which is right only for valid UTF-8.
std::size_t CountCodePoints(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

Result<std::optional<std::string>> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    // query moves on before the field is examined, so the continue below cannot repeat a field.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = field.find('=');
    auto key = DecodeQueryComponent(field.substr(0, eq));
    // A name that cannot be decoded is skipped like any other foreign field; only a malformed
    // value of the wanted field is an error.
    if (!key || *key != name) continue;
    auto value = DecodeQueryComponent(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1));
    if (!value) return std::unexpected(HttpError(400, "The query string holds a malformed %-escape."));
    return std::optional<std::string>(std::move(*value));
  }
  return std::optional<std::string>();
}

// Latin "ghbdtn" becomes "привет". Invalid UTF-8 comes back unchanged.
std::string SwitchKeyboardLayout(std::string_view text) {
  std::vector<char32_t> cps;
  if (!DecodeUtf8(text, cps)) return std::string(text);
  bool latin = false;
  bool cyrillic = false;
  for (char32_t cp : cps) {
    latin = latin || IsLatinLetter(cp);
    cyrillic = cyrillic || IsCyrillicLetter(cp);
  }
  // Equal flags mean both scripts or neither, so past this line exactly one is set and the
  // direction is settled.
  if (latin == cyrillic) return std::string(text);
  std::string out;
  // A one-byte Latin letter becomes a two-byte Cyrillic one, so the text can at most double.
  out.reserve(text.size() * 2);
  for (char32_t cp : cps) {
    char32_t mapped = cp;
    for (const auto& [lat, cyr] : kKeys) {
      // Comparing with cp, not mapped, keeps a character from being translated twice. Characters
      // outside the table, such as digits, stay as they are.
      if (latin && cp == lat) mapped = cyr;
      if (cyrillic && cp == cyr) mapped = lat;
    }
    AppendUtf8(out, mapped);
  }
  return out;
}

Result<models::SearchQuery> ReadSearchQuery(std::string_view query) {
  auto raw = QueryValue(query, "q");
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::unexpected(HttpError(400, "Give the text to search for as q."));
  std::vector<char32_t> cps;
  if (!DecodeUtf8(**raw, cps)) return std::unexpected(HttpError(400, "The search text is not valid UTF-8."));
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && IsBlank(cps[begin])) ++begin;
  while (end > begin && IsBlank(cps[end - 1])) --end;
  if (begin == end) return std::unexpected(HttpError(400, "Type at least one character to search for."));
  // Counts code points, so 200 Cyrillic letters pass although they take 400 bytes. The message
  // spells the number out and has to change with the constant, as does the one for limit.
  if (end - begin > kMaxTextLength) {
    return std::unexpected(HttpError(400, "The search text may be at most 200 characters long."));
  }
  models::SearchQuery q;
  for (std::size_t i = begin; i < end; ++i) {
    if (IsControl(cps[i])) {
      return std::unexpected(HttpError(400, "The search text may not hold control characters."));
    }
    AppendUtf8(q.text, cps[i]);
  }
  q.alternative = SwitchKeyboardLayout(q.text);
  // "кот" has three code points in six bytes and is not short; "ab" is.
  q.is_short = CountCodePoints(q.text) < kInfixLength;

  auto limit = QueryValue(query, "limit");
  if (!limit) return std::unexpected(limit.error());
  q.limit = kDefaultLimit;
  // An absent limit keeps the default, while one that is present must parse and lie in range; it
  // is refused, not clamped.
  if (*limit) {
    auto n = common::ParseDecimal(**limit);
    if (!n || *n < 1 || *n > kMaxLimit) {
      return std::unexpected(HttpError(400, "The limit must be a whole number from 1 to 100."));
    }
    q.limit = static_cast<int>(*n);
  }
  return q;
}

}  // namespace nookery::api::v1::search
