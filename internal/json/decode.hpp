#pragma once
// Decoding JSON texts into Boost.JSON values with the decoder behaviour (and messages) the rest of
// the API shows: invalid UTF-8 and lone surrogate escapes become U+FFFD, nesting is bounded at
// 10000 levels, numbers are int64 when written as integers that fit and double otherwise.

#include <string_view>

#include <boost/json/object.hpp>

#include "internal/core/error.hpp"

namespace nookery::json {

enum class DecodeMode {
  // The whole text must be one value ("unexpected end of JSON input" when cut short).
  kWhole,
  // Reads the first value and ignores what follows it ("EOF" when there is none, "unexpected EOF"
  // when it is cut short), as a streaming decoder does.
  kFirstValue,
};

// Decodes a text whose top-level value must be an object; null gives an empty object. Any other
// top-level value fails with «json: cannot unmarshal array into value of type <type_name>».
Result<boost::json::object> DecodeObject(std::string_view text, DecodeMode mode, std::string_view type_name);

// Appends a value as compact JSON (object members sorted by key, texts escaped as the Writer does).
void AppendValue(std::string& out, const boost::json::value& v);

}  // namespace nookery::json
