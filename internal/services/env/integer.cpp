/*
 * Turns setting text into a signed 64-bit integer and words the errors for text that is not one.
 * ParseInt takes off the sign and base prefix, gathers the magnitude in an unsigned 64-bit number
 * and applies the sign last. Underscores are skipped while the digits are read and judged
 * afterwards by a scan of their own. Both kinds of error carry the caller's whole text, sign and
 * prefix included, escaped by QuoteText.
 */
#include "internal/services/env/integer.hpp"

#include <fmt/format.h>

#include "internal/core/compat_texts.hpp"

namespace nookery::services::env {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits; a base prefix counts as a digit so that "0x_1f" is fine.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    // Without this flag the letters a to f would count as other characters, and "0xa_b" would fail
    // at its underscore.
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDecimal(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // An underscore needs a digit or prefix right before it: "_1" and "1__2" fail here, while
      // "1_" is caught by the last return.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

Error SyntaxError(std::string_view text) {
  return Error(compat::IntSyntax(QuoteText(text)));
}
Error RangeError(std::string_view text) {
  return Error(compat::IntRange(QuoteText(text)));
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the bytes are not valid UTF-8.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t len = 0;
  char32_t cp = 0;
  // Smallest code point that needs this many bytes; anything below it is an overlong form, such as
  // C0 80, which decodes to 0.
  char32_t min = 0;
  if (c < 0x80) {
    out = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the continuation bytes without a bounds check.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Runes that would not show as themselves: C1 controls, the soft hyphen, spaces other than the ASCII
// one, invisible format characters, line and paragraph separators, private use and non-characters.
bool IsPrintableRune(char32_t cp) {
  if (cp >= 0x80 && cp <= 0xA0) return false;
  if (cp == 0xAD || cp == 0x1680 || cp == 0x3000 || cp == 0xFEFF) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x205F && cp <= 0x206F) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  if (cp >= 0xFFF0 && cp <= 0xFFFB) return false;
  // Matches the last two code points of each plane: 0x1FFFE and 0x1FFFF both leave 0xFFFE under
  // the mask.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = DecodeUtf8(text, i, cp);
    if (len == 0) {
      // Only the one bad byte is escaped and decoding resumes at the next, so a valid sequence
      // after it still shows as itself.
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (IsPrintableRune(cp)) {
      out.append(text.substr(i, len));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(cp));
    }
    i += len;
  }
  out += '"';
  return out;
}

Result<int64_t> ParseInt(std::string_view text) {
  std::string_view s = text;
  if (s.empty()) return std::unexpected(SyntaxError(text));
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::unexpected(SyntaxError(text));
  // Kept for UnderscoresOk, which has to see the prefix: "_1f" alone would be refused where
  // "0x_1f" is fine.
  const std::string_view digits_with_prefix = s;

  unsigned base = 10;
  if (s[0] == '0') {
    // Three characters are required so that a bare "0x" falls to the octal case, where x is no
    // digit and gives a syntax error.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // A lone "0" leaves no digits here, so the loop below does not run and the result is 0.
      base = 8, s.remove_prefix(1);
    }
  }

  // Magnitude up to 2^63, the most a negative value may have. Once the digits overflow 64 bits the
  // value is out of range whatever characters follow.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDecimal(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return std::unexpected(SyntaxError(text));
    }
    if (d >= base) return std::unexpected(SyntaxError(text));
    // Tested before multiplying, since unsigned arithmetic would wrap silently: n * base + d fits
    // exactly when n is at most this quotient.
    if (n > (UINT64_MAX - d) / base) {
      overflow = true;
      break;
    }
    n = n * base + d;
  }
  if (!overflow && underscores && !UnderscoresOk(digits_with_prefix)) return std::unexpected(SyntaxError(text));
  if (overflow || (!negative && n >= kLimit) || (negative && n > kLimit)) {
    return std::unexpected(RangeError(text));
  }
  // 2^63 has no positive int64_t to negate, so the lowest value is returned directly.
  if (negative) return n == kLimit ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

}  // namespace nookery::services::env
