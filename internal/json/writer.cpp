#include "internal/json/writer.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace nookery::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that are written as they are.
constexpr std::array<bool, 128> kPlain = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

// Length of the valid UTF-8 sequence starting at s[i] (2 to 4), or 0 when the byte there does not
// start one. Overlong forms, surrogates and code points above U+10FFFF are not valid.
std::size_t ValidSequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c0 = b(0);
  const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (left < 2 || !cont(b(1))) return 0;
    cp = (char32_t(c0 & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (b(1) < lo || b(1) > hi || !cont(b(2))) return 0;
    cp = (char32_t(c0 & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (b(1) < lo || b(1) > hi || !cont(b(2)) || !cont(b(3))) return 0;
    cp = (char32_t(c0 & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
         (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

// Whether any of the eight bytes of `x` is not written as it is (not ASCII, a control character,
// or one of " \\ < > &). Exact for the word as a whole, which is all the callers ask.
[[gnu::always_inline]] inline bool AnyEscaped(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  return ((x & kHigh) | below_space | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\')) |
          has_zero(x ^ (kOnes * '<')) | has_zero(x ^ (kOnes * '>')) | has_zero(x ^ (kOnes * '&'))) != 0;
}

// Whether the eight bytes at s[i..] are all written as they are; false when fewer are left.
bool PlainWord(std::string_view s, std::size_t i) {
  if (s.size() - i < 8) return false;
  std::uint64_t x;
  std::memcpy(&x, s.data() + i, 8);
  return !AnyEscaped(x);
}

inline bool PlainByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && kPlain[u];
}

// Whether every byte of `s` is written as it is: a word at a time, the last word overlapping the
// one before it; a text shorter than a word byte by byte.
bool AllPlain(std::string_view s) {
  const std::size_t n = s.size();
  if (n < 8) {
    for (const char c : s) {
      if (!PlainByte(c)) return false;
    }
    return true;
  }
  std::uint64_t x;
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&x, s.data() + i, 8);
    if (AnyEscaped(x)) return false;
  }
  std::memcpy(&x, s.data() + n - 8, 8);
  return !AnyEscaped(x);
}

// Bytes from the start of `s` that are written as they are; most texts are plain all through,
// so that is checked first, and a word at a time.
std::size_t PlainPrefix(std::string_view s) {
  if (AllPlain(s)) return s.size();
  std::size_t i = 0;
  while (PlainWord(s, i)) i += 8;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80 && kPlain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// Writes the escaped form of s[i..] at `p`, which has room for 6 bytes per input byte (the
// longest escape of one byte), and returns the end.
char* EscapeFrom(char* p, std::string_view s, std::size_t i) {
  std::size_t start = i;  // first byte not yet copied
  const auto flush = [&](std::size_t upto) {
    std::memcpy(p, s.data() + start, upto - start);
    p += upto - start;
  };
  const auto put = [&](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  while (i < s.size()) {
    if (PlainWord(s, i)) {
      i += 8;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kPlain[c]) {
        ++i;
        continue;
      }
      flush(i);
      *p++ = '\\';
      switch (c) {
        case '"':
        case '\\': *p++ = static_cast<char>(c); break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
          put("u00");
          *p++ = kHex[c >> 4];
          *p++ = kHex[c & 0xF];
      }
      start = ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = ValidSequence(s, i, cp);
    if (n == 0) {
      flush(i);
      put("\\ufffd");
      start = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      flush(i);
      put(cp == 0x2028 ? "\\u2028" : "\\u2029");
      start = i + n;
    }
    i += n;
  }
  flush(s.size());
  return p;
}

// `lead` (a comma, or 0 for none), the quoted text, then `trail` (a colon, or 0), in one write
// into the string: room is made once for the longest form the text can take.
void AppendQuotedWith(std::string& out, char lead, std::string_view s, char trail) {
  const std::size_t plain = PlainPrefix(s);
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + 4 + plain + 6 * (s.size() - plain), [&](char* base, std::size_t) {
    char* p = base + old;
    if (lead != 0) *p++ = lead;
    *p++ = '"';
    std::memcpy(p, s.data(), plain);
    p += plain;
    if (plain < s.size()) p = EscapeFrom(p, s, plain);
    *p++ = '"';
    if (trail != 0) *p++ = trail;
    return static_cast<std::size_t>(p - base);
  });
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) { AppendQuotedWith(out, 0, s, 0); }

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

Writer& Writer::Key(std::string_view key) {
  AppendQuotedWith(out_, need_comma_ ? ',' : 0, key, ':');
  need_comma_ = false;
  return *this;
}

Writer& Writer::String(std::string_view text) {
  AppendQuotedWith(out_, need_comma_ ? ',' : 0, text, 0);
  need_comma_ = true;
  return *this;
}

Writer& Writer::PlainString(std::string_view text) {
  assert(PlainPrefix(text) == text.size());
  const std::size_t skip = need_comma_ ? 0 : 1;
  Put(text.size() + 3, [&](char* p) {
    p[0] = ',';
    p[1 - skip] = '"';
    std::memcpy(p + 2 - skip, text.data(), text.size());
    p[2 - skip + text.size()] = '"';
    return text.size() + 3 - skip;
  });
  need_comma_ = true;
  return *this;
}

Writer& Writer::Int(std::int64_t n) {
  const std::size_t old = out_.size();
  const bool comma = need_comma_;
  out_.resize_and_overwrite(old + 24, [&](char* base, std::size_t) {
    char* p = base + old;
    if (comma) *p++ = ',';
    return static_cast<std::size_t>(std::to_chars(p, p + 21, n).ptr - base);
  });
  need_comma_ = true;
  return *this;
}

Writer& Writer::Null() {
  const std::size_t skip = need_comma_ ? 0 : 1;
  Put(5, [&](char* p) {
    std::memcpy(p, ",null" + skip, 5);
    return 5 - skip;
  });
  need_comma_ = true;
  return *this;
}

Writer& Writer::Bool(bool b) { return Raw(b ? "true" : "false"); }

Writer& Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
  need_comma_ = true;
  return *this;
}

Writer& Writer::OptionalInt(const std::optional<std::int64_t>& n) { return n ? Int(*n) : Null(); }

Writer& Writer::OptionalString(const std::optional<std::string>& text) { return text ? String(*text) : Null(); }

}  // namespace nookery::json
