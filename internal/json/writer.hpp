#pragma once
// Compact JSON writer for every response body.
//
// Texts are escaped the HTML-safe way browsers and proxies expect from this API: <, > and & as
// \u003c \u003e \u0026, U+2028/U+2029 as \u2028 \u2029, control characters as short or \u00XX
// escapes, and each byte that is not part of valid UTF-8 as \ufffd. Everything is appended to one
// std::string; there is no per-character allocation.
//
//   json::Writer w;
//   w.BeginObject().Key("id").Int(7).Key("title").String(t).EndObject();
//   ctx.Json(200, w.Take());

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nookery::json {

// Appends `text` as a quoted, escaped JSON string.
void AppendQuoted(std::string& out, std::string_view text);
// The quoted, escaped form of `text`.
std::string Quote(std::string_view text);

class Writer {
 public:
  Writer() = default;
  // Starts with room for `reserve` bytes, for bodies whose size is roughly known.
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // An object member's key; the next call writes its value.
  Writer& Key(std::string_view key);

  Writer& String(std::string_view text);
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

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace nookery::json
