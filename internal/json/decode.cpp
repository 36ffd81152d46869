/*
 * Turns JSON text into a Boost.JSON object and writes Boost.JSON values back out as compact text.
 * DecodeObject has the scanner check the syntax or cut the text to its first value, settles null
 * and non-objects by the first character, and only then lets TreeBuilder walk the text.
 * TreeBuilder checks no syntax itself, so it relies on that order. A number too large for a double
 * does not stop the walk; DecodeObject asks for the error afterwards. AppendValue is the way back
 * and shares no state with decoding.
 */
#include "internal/json/decode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/core/compat_texts.hpp"
#include "internal/json/scanner.hpp"
#include "internal/json/writer.hpp"

namespace nookery::json {
namespace {

// Builds values from valid text; a number that no double can hold is the one error possible here.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string_view text) : r_(text) {}

  // Each call leaves the shared reader just behind its value, so calls for members and elements
  // can nest.
  boost::json::value Value() {
    r_.SkipSpace();
    const char c = r_.Peek();
    switch (c) {
      case '{': {
        r_.Advance();
        boost::json::object obj;
        while (true) {
          r_.SkipSpace();
          if (r_.Peek() == '}') break;
          std::string key = r_.ReadString();
          r_.SkipSpace();
          r_.Advance();  // ':'
          obj.insert_or_assign(key, Value());  // a repeated key keeps its last value
          r_.SkipSpace();
          // The comma is skipped but not demanded, since the text is already known to be valid.
          if (r_.Peek() == ',') r_.Advance();
        }
        r_.Advance();
        return obj;
      }
      case '[': {
        r_.Advance();
        boost::json::array arr;
        while (true) {
          r_.SkipSpace();
          if (r_.Peek() == ']') break;
          arr.push_back(Value());
          r_.SkipSpace();
          if (r_.Peek() == ',') r_.Advance();
        }
        r_.Advance();
        return arr;
      }
      case '"': return boost::json::string(r_.ReadString());
      case 't': r_.SkipValue(); return true;
      case 'f': r_.SkipValue(); return false;
      case 'n': r_.SkipValue(); return nullptr;
    }
    return Number(r_.ReadNumber());
  }

  std::optional<std::string>& error() { return error_; }

 private:
  // The spelling picks the type: 5 becomes an int64, 5.0 and 5e0 become doubles.
  // 9223372036854775808, one past the int64 range, falls through to double.
  boost::json::value Number(std::string_view lit) {
    const bool integral = lit.find_first_of(".eE") == std::string_view::npos;
    if (integral) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
      if (ec == std::errc() && end == lit.data() + lit.size()) return n;
    }
    // strtod needs a terminating NUL, which a view into the larger text lacks.
    const std::string text(lit);
    errno = 0;
    const double d = std::strtod(text.c_str(), nullptr);
    // ERANGE also reports underflow, so infinity is tested too: 1e400 is an error, while 1e-400
    // passes. Only the first error is kept.
    if (errno == ERANGE && std::isinf(d) && !error_) {
      error_ = compat::CannotUnmarshal("number " + text, "float64");
    }
    return d;
  }

  detail::Reader r_;
  std::optional<std::string> error_;
};

void AppendDouble(std::string& out, double d) {
  // Fixed form keeps 100000.0 as 100000, where the shortest form below would give 1e+05. Under
  // 1e21 there are at most 21 digits and a sign, which fit the buffer.
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e21) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, end);
    return;
  }
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, end);
}

}  // namespace

Result<boost::json::object> DecodeObject(std::string_view text, DecodeMode mode, std::string_view type_name) {
  if (mode == DecodeMode::kWhole) {
    if (auto syntax = detail::CheckValid(text)) return std::unexpected(Error(std::move(*syntax)));
  } else {
    auto length = detail::FirstValueLength(text);
    if (!length) return std::unexpected(std::move(length.error()));
    // The builder must not see what follows the first value, which was never checked.
    text = text.substr(0, *length);
  }
  detail::Reader probe(text);
  probe.SkipSpace();
  const char first = probe.Peek();
  if (first == 'n') return boost::json::object();
  if (first != '{') {
    return std::unexpected(Error(compat::CannotUnmarshal(detail::KindName(first), type_name)));
  }
  TreeBuilder builder(text);
  boost::json::value v = builder.Value();
  // Must come before the value is used, as an oversized number sits in it as infinity.
  if (builder.error()) return std::unexpected(Error(std::move(*builder.error())));
  return std::move(v.as_object());
}

void AppendValue(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; return;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
    case boost::json::kind::int64: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, end);
      return;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, end);
      return;
    }
    case boost::json::kind::double_: AppendDouble(out, v.get_double()); return;
    case boost::json::kind::string: AppendQuoted(out, v.get_string()); return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, e);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      // Sorts pointers, leaving the const object in its own order. Keys compare by bytes, so "B"
      // comes before "a".
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        AppendQuoted(out, kv->key());
        out.push_back(':');
        AppendValue(out, kv->value());
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace nookery::json
