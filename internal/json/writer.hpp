#pragma once
// Compact JSON writer for every response body.
//
// Texts are escaped the HTML-safe way browsers and proxies expect from this API: <, > and & as
// \u003c \u003e \u0026, U+2028/U+2029 as \u2028 \u2029, control characters as short or \u00XX
// escapes, and each byte that is not part of valid UTF-8 as \ufffd. Everything is appended to one
// std::string; there is no per-character allocation.
//
//   json::Writer w;
//   w.BeginObject().Key<"id">().Int(7).Key("title").String(t).EndObject();
//   ctx.Json(200, w.Take());

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace nookery::json {

// A member name known when the program is built, for Writer::Key<"name">(): checked then to be
// printable ASCII that needs no escape, and kept in its written form (`,"name":`), so writing
// it is one copy instead of an escape scan.
template <std::size_t N>
struct LiteralKey {
  consteval LiteralKey(const char (&key)[N]) {
    written[0] = ',';
    written[1] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const char c = key[i];
      // Not a constant expression, so a key that would need escapes does not compile.
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') throw "key needs escapes";
      written[i + 2] = c;
    }
    written[N + 1] = '"';
    written[N + 2] = ':';
  }
  static constexpr std::size_t kSize = N + 3;  // with the leading comma
  // One byte more, so that a copy of kSize bytes from the second is in bounds.
  char written[kSize + 1] = {};
};

// Appends `text` as a quoted, escaped JSON string.
void AppendQuoted(std::string& out, std::string_view text);
// The quoted, escaped form of `text`.
std::string Quote(std::string_view text);

class Writer {
 public:
  Writer() = default;
  // Starts with room for `reserve` bytes, for bodies whose size is roughly known.
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  Writer& BeginObject() { return Open('{'); }
  Writer& EndObject() { return Close('}'); }
  Writer& BeginArray() { return Open('['); }
  Writer& EndArray() { return Close(']'); }
  // An object member's key; the next call writes its value.
  Writer& Key(std::string_view key);
  template <LiteralKey K>
  Writer& Key() {
    const std::size_t skip = need_comma_ ? 0 : 1;
    Put(K.kSize, [&](char* p) {
      std::memcpy(p, K.written + skip, K.kSize);  // a fixed size: a few moves, no call
      return K.kSize - skip;
    });
    need_comma_ = false;
    return *this;
  }

  Writer& String(std::string_view text);
  // A text that needs no escape by the way it is made (printable ASCII without " \\ < > &, such
  // as a date text), written without the escape scan; debug builds check it.
  Writer& PlainString(std::string_view text);
  Writer& Int(std::int64_t n);
  Writer& Null();
  Writer& Bool(bool b);
  // A value that is already JSON text, written unchanged.
  Writer& Raw(std::string_view json);
  // The number, or null when empty.
  Writer& OptionalInt(const std::optional<std::int64_t>& n);
  Writer& OptionalString(const std::optional<std::string>& text);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue() {
    if (need_comma_) out_.push_back(',');
  }
  // Room for at most `most` more bytes, of which `write` (given where they go) uses what it
  // returns. Inline, where std::string's own append and push_back are calls into the library.
  template <typename Write>
  void Put(std::size_t most, Write write) {
    const std::size_t old = out_.size();
    out_.resize_and_overwrite(old + most, [&](char* base, std::size_t) { return old + write(base + old); });
  }
  Writer& Open(char bracket) {
    const bool comma = need_comma_;
    Put(2, [&](char* p) {
      p[0] = ',';
      p[comma ? 1 : 0] = bracket;
      return comma ? std::size_t{2} : std::size_t{1};
    });
    need_comma_ = false;
    return *this;
  }
  Writer& Close(char bracket) {
    Put(1, [&](char* p) {
      *p = bracket;
      return std::size_t{1};
    });
    need_comma_ = true;
    return *this;
  }

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace nookery::json
