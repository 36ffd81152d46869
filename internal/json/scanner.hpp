#pragma once
// The syntax check and the small reader behind body.cpp and decode.cpp.
//
// The check is a byte-at-a-time state machine so that each syntax error names the offending byte
// and what was expected there, in the decoder wording clients see. Reading then runs over text
// that is known to be valid.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace nookery::json::detail {

inline constexpr std::size_t kMaxDepth = 10000;

// The syntax error of the whole text as one value, or nothing when it is valid.
std::optional<std::string> CheckValid(std::string_view text);

// Length of the first value of the text (leading white space included); "EOF" when there is only
// white space, "unexpected EOF" when the value is cut short, or the syntax error inside it.
Result<std::size_t> FirstValueLength(std::string_view text);

// Reader over valid JSON text.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void Advance() { ++pos_; }
  // The string at the current position (which holds '"'), with escapes resolved and bytes that
  // are not valid UTF-8 (or lone surrogate escapes) replaced by U+FFFD.
  std::string ReadString();
  // The number literal at the current position, unchanged.
  std::string_view ReadNumber();
  void SkipValue();

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

 private:
  void SkipString();
  std::string_view s_;
  std::size_t pos_ = 0;
};

// "object", "array", "string", "number" or "bool", by the first byte of a value.
std::string_view KindName(char first);

}  // namespace nookery::json::detail
