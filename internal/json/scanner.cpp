/*
 * Checks JSON text one byte at a time with a state machine, then reads or skips values in it.
 * Scanner::Step takes each byte and reports whether something ended or failed; CheckValid runs it
 * over a whole text, while FirstValueLength stops at the end of the first value. Reader keeps only
 * a position and in ReadString and SkipValue trusts the structure of the text, so the scanner must
 * have accepted that text first. The scanner looks at grammar but not at UTF-8, and ReadString
 * replaces bad bytes as it copies.
 */
#include "internal/json/scanner.hpp"

#include <cctype>
#include <cstdint>
#include <vector>

#include "internal/core/compat_texts.hpp"

namespace nookery::json::detail {
namespace {

// How a byte is quoted in a syntax error: 'x', '\n', '\x01', '\u0085', or the character itself.
std::string QuoteChar(unsigned char c) {
  // Only the single quote needs a backslash of the two quote characters, because the result itself
  // stands between single quotes.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s = "'";
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == '\\') {
    s += "\\\\";
  } else if (c >= 0x20 && c < 0x7F) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x80) {
    switch (c) {
      case '\a': s += "\\a"; break;
      case '\b': s += "\\b"; break;
      case '\f': s += "\\f"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\v': s += "\\v"; break;
      default:
        s += "\\x";
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 0xF]);
    }
  } else if (c < 0xA0 || c == 0xAD) {
    // The byte read as a Latin-1 code point that has no printable form.
    s += "\\u00";
    s.push_back(kHex[c >> 4]);
    s.push_back(kHex[c & 0xF]);
  } else {
    // The byte read as a Latin-1 code point, written in UTF-8.
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    // For 0xE9 the two bytes are 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  s.push_back('\'');
  return s;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// kEndObject and kEndArray report a closing bracket at any depth, the outermost included; kEnd
// comes only from a byte handled after the top-level value is complete.
enum class Op { kContinue, kEndObject, kEndArray, kEnd, kError };

// kEndValue follows object keys as well as values; the top of the stack tells the two apart.
enum class State : std::uint8_t {
  kBeginValueOrEmpty, kBeginValue, kBeginStringOrEmpty, kBeginString, kEndValue, kEndTop,
  kInString, kInStringEsc, kEscU, kEscU1, kEscU12, kEscU123,
  kNeg, kOne, kZero, kDot, kDot0, kE, kESign, kE0,
  kT, kTr, kTru, kF, kFa, kFal, kFals, kN, kNu, kNul, kError,
};

// What the innermost open container is reading; an object's entry flips between kObjectKey and
// kObjectValue as ':' and ',' pass.
enum class Parse : std::uint8_t { kObjectKey, kObjectValue, kArrayValue };

// Serves one text: there is no reset, so each text needs a new Scanner.
class Scanner {
 public:
  // Numbers have no closing byte, so their states hand the first byte that does not belong to them
  // to EndValue. In [12,3] the ',' arrives in kOne, passes through Zero and EndValue, and leads to
  // kBeginValue.
  Op Step(unsigned char c) {
    switch (state_) {
      // Entered only right after '[', so [] passes while [1,] fails: a comma leads to kBeginValue,
      // where ']' starts no value.
      case State::kBeginValueOrEmpty:
        if (Reader::IsSpace(static_cast<char>(c))) return Op::kContinue;
        if (c == ']') return EndValue(c);
        return BeginValue(c);
      case State::kBeginValue: return BeginValue(c);
      case State::kBeginStringOrEmpty:
        if (Reader::IsSpace(static_cast<char>(c))) return Op::kContinue;
        if (c == '}') {
          // EndValue accepts '}' only under kObjectValue, so an empty object is treated as if a
          // pair had just ended.
          stack_.back() = Parse::kObjectValue;
          return EndValue(c);
        }
        return BeginString(c);
      case State::kBeginString: return BeginString(c);
      case State::kEndValue: return EndValue(c);
      case State::kEndTop:
        // The value was already complete, so kEnd is returned even for a stray byte; the failure
        // shows in error_ and in the next Step.
        if (!Reader::IsSpace(static_cast<char>(c))) Fail(c, "after top-level value");
        return Op::kEnd;
      case State::kInString:
        if (c == '"') {
          state_ = State::kEndValue;
        } else if (c == '\\') {
          state_ = State::kInStringEsc;
        } else if (c < 0x20) {
          // Raw control bytes are refused, but bytes from 0x80 up pass unchecked and are left to
          // ReadString.
          return Fail(c, "in string literal");
        }
        return Op::kContinue;
      case State::kInStringEsc:
        switch (c) {
          case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
            state_ = State::kInString;
            return Op::kContinue;
          case 'u':
            state_ = State::kEscU;
            return Op::kContinue;
        }
        return Fail(c, "in string escape code");
      case State::kEscU: return Hex(c, State::kEscU1);
      case State::kEscU1: return Hex(c, State::kEscU12);
      case State::kEscU12: return Hex(c, State::kEscU123);
      case State::kEscU123: return Hex(c, State::kInString);
      case State::kNeg:
        if (c == '0') return To(State::kZero);
        if (c >= '1' && c <= '9') return To(State::kOne);
        return Fail(c, "in numeric literal");
      case State::kOne:
        if (IsDigit(c)) return Op::kContinue;
        return Zero(c);
      // No digit may follow a leading 0: in 01 the '1' goes to EndValue and is reported as a stray
      // byte after the value.
      case State::kZero: return Zero(c);
      case State::kDot:
        if (IsDigit(c)) return To(State::kDot0);
        return Fail(c, "after decimal point in numeric literal");
      case State::kDot0:
        if (IsDigit(c)) return Op::kContinue;
        if (c == 'e' || c == 'E') return To(State::kE);
        return EndValue(c);
      case State::kE:
        if (c == '+' || c == '-') return To(State::kESign);
        return ESign(c);
      case State::kESign: return ESign(c);
      case State::kE0:
        if (IsDigit(c)) return Op::kContinue;
        return EndValue(c);
      case State::kT: return Letter(c, 'r', State::kTr, "in literal true (expecting 'r')");
      case State::kTr: return Letter(c, 'u', State::kTru, "in literal true (expecting 'u')");
      case State::kTru: return Letter(c, 'e', State::kEndValue, "in literal true (expecting 'e')");
      case State::kF: return Letter(c, 'a', State::kFa, "in literal false (expecting 'a')");
      case State::kFa: return Letter(c, 'l', State::kFal, "in literal false (expecting 'l')");
      case State::kFal: return Letter(c, 's', State::kFals, "in literal false (expecting 's')");
      case State::kFals: return Letter(c, 'e', State::kEndValue, "in literal false (expecting 'e')");
      case State::kN: return Letter(c, 'u', State::kNu, "in literal null (expecting 'u')");
      case State::kNu: return Letter(c, 'l', State::kNul, "in literal null (expecting 'l')");
      case State::kNul: return Letter(c, 'l', State::kEndValue, "in literal null (expecting 'l')");
      case State::kError: return Op::kError;
    }
    return Op::kError;
  }

  // End of input: the value must be complete (a number may end here).
  bool Eof() {
    // Tested before end_top_, since a stray byte after the value leaves both set.
    if (!error_.empty()) return false;
    if (end_top_) return true;
    // A space completes a pending number without adding to it: 12 becomes whole, [1 stays open and
    // gets the general message, and tr fails on the space and keeps that error.
    Step(' ');
    if (end_top_) return true;
    if (error_.empty()) error_ = compat::kUnexpectedEnd;
    return false;
  }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  Op To(State s) {
    state_ = s;
    return Op::kContinue;
  }

  Op Fail(unsigned char c, std::string_view context) {
    // Step does nothing more in kError, so error_ keeps the first failure.
    state_ = State::kError;
    error_ = compat::InvalidCharacter(QuoteChar(c), context);
    return Op::kError;
  }

  Op Push(unsigned char c, Parse p, State next) {
    stack_.push_back(p);
    // Counted after the push: 10000 open containers are accepted and the 10001st fails, naming its
    // bracket.
    if (stack_.size() > kMaxDepth) return Fail(c, "exceeded max depth");
    return To(next);
  }

  Op BeginValue(unsigned char c) {
    if (Reader::IsSpace(static_cast<char>(c))) return Op::kContinue;
    switch (c) {
      case '{': return Push(c, Parse::kObjectKey, State::kBeginStringOrEmpty);
      case '[': return Push(c, Parse::kArrayValue, State::kBeginValueOrEmpty);
      case '"': return To(State::kInString);
      case '-': return To(State::kNeg);
      case '0': return To(State::kZero);
      case 't': return To(State::kT);
      case 'f': return To(State::kF);
      case 'n': return To(State::kN);
    }
    if (c >= '1' && c <= '9') return To(State::kOne);
    return Fail(c, "looking for beginning of value");
  }

  Op BeginString(unsigned char c) {
    if (Reader::IsSpace(static_cast<char>(c))) return Op::kContinue;
    if (c == '"') return To(State::kInString);
    return Fail(c, "looking for beginning of object key string");
  }

  Op EndValue(unsigned char c) {
    // A top-level string, number or literal ends here. The byte is not part of it, so it is
    // stepped again in kEndTop, which does not call back into EndValue.
    if (stack_.empty()) {
      state_ = State::kEndTop;
      end_top_ = true;
      return Step(c);
    }
    // The state must be set because the call may come from a number state; otherwise [1 2] would
    // go on taking digits after the space.
    if (Reader::IsSpace(static_cast<char>(c))) return To(State::kEndValue);
    switch (stack_.back()) {
      case Parse::kObjectKey:
        if (c == ':') {
          stack_.back() = Parse::kObjectValue;
          return To(State::kBeginValue);
        }
        return Fail(c, "after object key");
      case Parse::kObjectValue:
        if (c == ',') {
          stack_.back() = Parse::kObjectKey;
          return To(State::kBeginString);
        }
        if (c == '}') {
          Pop();
          return Op::kEndObject;
        }
        return Fail(c, "after object key:value pair");
      case Parse::kArrayValue:
        if (c == ',') return To(State::kBeginValue);
        if (c == ']') {
          Pop();
          return Op::kEndArray;
        }
        return Fail(c, "after array element");
    }
    return Op::kError;
  }

  // Closing the outermost container completes the text at once; a nested one becomes an ended
  // value of its parent.
  void Pop() {
    stack_.pop_back();
    if (stack_.empty()) {
      state_ = State::kEndTop;
      end_top_ = true;
    } else {
      state_ = State::kEndValue;
    }
  }

  Op Zero(unsigned char c) {
    if (c == '.') return To(State::kDot);
    if (c == 'e' || c == 'E') return To(State::kE);
    return EndValue(c);
  }

  Op ESign(unsigned char c) {
    if (IsDigit(c)) return To(State::kE0);
    return Fail(c, "in exponent of numeric literal");
  }

  Op Hex(unsigned char c, State next) {
    if (IsHex(c)) return To(next);
    return Fail(c, "in \\u hexadecimal character escape");
  }

  Op Letter(unsigned char c, char want, State next, std::string_view context) {
    if (c == static_cast<unsigned char>(want)) return To(next);
    return Fail(c, context);
  }

  State state_ = State::kBeginValue;
  std::vector<Parse> stack_;
  // Set once the top-level value is complete and never cleared; the text can still fail on a later
  // byte.
  bool end_top_ = false;
  std::string error_;
};

// Expects a hex digit that was already checked; any other byte would fall into the upper-case
// branch.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Splits the code point into 6-bit groups behind a lead byte that gives the length: U+20AC becomes
// E2 82 AC. Surrogates are not refused here, so ReadString replaces lone ones before the call.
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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  const unsigned char c0 = b(0);
  const auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only begin overlong forms. Each branch tests the
  // bytes left before reading on, so a sequence cut off by the end gives 0.
  if (c0 >= 0xC2 && c0 <= 0xDF) return left >= 2 && cont(b(1)) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (left < 3) return 0;
    // After E0 the second byte starts at A0 to exclude overlong forms; after ED it stops at 9F to
    // exclude surrogates.
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    return b(1) >= lo && b(1) <= hi && cont(b(2)) ? 3 : 0;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (left < 4) return 0;
    // Likewise F0 needs at least 90, since smaller code points fit in three bytes, and F4 at most
    // 8F, which ends the range at U+10FFFF.
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    return b(1) >= lo && b(1) <= hi && cont(b(2)) && cont(b(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::optional<std::string> CheckValid(std::string_view text) {
  Scanner scan;
  for (char ch : text) {
    if (scan.Step(static_cast<unsigned char>(ch)) == Op::kError) return scan.error();
  }
  // Also catches a stray byte in the last position, for which Step returned kEnd and not kError.
  if (!scan.Eof()) return scan.error();
  return std::nullopt;
}

// What follows the value is not judged: {"a":1} x gives 7 and 12x gives 2.
Result<std::size_t> FirstValueLength(std::string_view text) {
  Scanner scan;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (scan.Step(static_cast<unsigned char>(text[i]))) {
      case Op::kEnd: return i;  // the byte after the value is not part of it
      case Op::kEndObject:
      case Op::kEndArray:
        // The extra space asks whether this bracket closed the outermost container; after a nested
        // one it counts as plain white space.
        if (scan.Step(' ') == Op::kEnd) return i + 1;
        break;
      case Op::kError: return std::unexpected(Error(scan.error()));
      case Op::kContinue: break;
    }
  }
  // A number, string or literal that reaches the end of the text has no later byte to bring out
  // kEnd, so a space takes its place.
  if (scan.Step(' ') == Op::kEnd) return text.size();
  for (char ch : text) {
    if (!Reader::IsSpace(ch)) return std::unexpected(Error("unexpected EOF"));
  }
  return std::unexpected(Error("EOF"));
}

// Has no bounds check on the way to the closing quote, so it depends on text in which the string
// is known to end.
std::string Reader::ReadString() {
  std::string out;
  ++pos_;  // opening quote
  while (true) {
    const char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      const char e = s_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          const auto u4 = [&](std::size_t at) {
            char32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) v = (v << 4) | HexValue(s_[at + k]);
            return v;
          };
          char32_t cp = u4(pos_);
          pos_ += 4;
          if (cp >= 0xD800 && cp < 0xE000) {
            // Only a high surrogate followed by an escaped low one makes a character.
            const bool pair = cp < 0xDC00 && pos_ + 6 <= s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' &&
                              IsHex(s_[pos_ + 2]) && IsHex(s_[pos_ + 3]) && IsHex(s_[pos_ + 4]) &&
                              IsHex(s_[pos_ + 5]);
            const char32_t lo = pair ? u4(pos_ + 2) : 0;
            if (pair && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              pos_ += 6;
            } else {
              cp = 0xFFFD;
            }
          }
          AppendUtf8(out, cp);
          break;
        }
        default: out.push_back(e); break;  // '"', '\\' and '/'
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++pos_;
      continue;
    }
    if (const std::size_t n = Utf8Length(s_, pos_)) {
      out.append(s_.substr(pos_, n));
      pos_ += n;
    } else {
      // One replacement for each bad byte; reading resumes at the next byte, which may begin a
      // valid sequence.
      out.append(kReplacement);
      ++pos_;
    }
  }
}

// Takes the longest run of bytes that can occur in a number and leaves the grammar to the earlier
// check. The result is a view into the reader's text and must not outlive it.
std::string_view Reader::ReadNumber() {
  const std::size_t start = pos_;
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (!(IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
    ++pos_;
  }
  return s_.substr(start, pos_ - start);
}

void Reader::SkipString() {
  ++pos_;
  while (s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
  ++pos_;
}

void Reader::SkipValue() {
  const char c = Peek();
  if (c == '"') return SkipString();
  if (c == '{' || c == '[') {
    // One counter serves both bracket kinds, which is enough because valid text pairs them
    // correctly.
    std::size_t depth = 0;
    do {
      const char d = s_[pos_];
      if (d == '"') {
        // Brackets inside a string must not count. The continue goes to the loop test, which holds
        // because a string is met only at depth 1 or more.
        SkipString();
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') --depth;
      ++pos_;
    } while (depth > 0);
    return;
  }
  // number or literal
  while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' ||
                              s_[pos_] == '+' || s_[pos_] == '.'))
    ++pos_;
}

// The 'n' of null also ends up as "number", so null has to be told apart before the call.
std::string_view KindName(char first) {
  switch (first) {
    case '{': return "object";
    case '[': return "array";
    case '"': return "string";
    case 't':
    case 'f': return "bool";
  }
  return "number";
}

}  // namespace nookery::json::detail
