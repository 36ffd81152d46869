#include "internal/json/writer.hpp"

#include <gtest/gtest.h>

#include "internal/dto/errors.hpp"

namespace nookery::json {
namespace {

TEST(WriterEscaping, Table) {
  struct Case {
    std::string in;
    std::string want;  // without the surrounding quotes
  };
  // The string of control bytes is built with its length, 6, because it starts with a zero byte
  // and would otherwise be empty.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"say \"hi\" \\ /", R"(say \"hi\" \\ /)"},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string("\x00\x01\x08\x0c\x1f\x7f", 6), "\\u0000\\u0001\\u0008\\u000c\\u001f\x7f"},
      {"<script>&amp;</script>", R"(\u003cscript\u003e\u0026amp;\u003c/script\u003e)"},
      {"M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x93\xA6", "M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x93\xA6"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"(line\u2028para\u2029)"},
      {"\xE2\x80\xAA", "\xE2\x80\xAA"},                        // U+202A is not a separator
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                        // a real U+FFFD stays as it is
      {"a\xFF" "b", R"(a\ufffdb)"},                            // a byte that never occurs in UTF-8
      {"\x80", R"(\ufffd)"},                                   // stray continuation byte
      {"\xC3", R"(\ufffd)"},                                   // truncated at the end
      {"\xC3(", R"(\ufffd()"},                                 // lead byte without continuation
      {"\xC0\xAF", R"(\ufffd\ufffd)"},                         // overlong '/'
      {"\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},               // overlong, three bytes
      {"\xF0\x80\x80\xAF", R"(\ufffd\ufffd\ufffd\ufffd)"},     // overlong, four bytes
      {"\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},               // U+D800 encoded in UTF-8
      {"\xED\xBF\xBF", R"(\ufffd\ufffd\ufffd)"},               // U+DFFF encoded in UTF-8
      {"\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},     // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                // U+10FFFF itself
      {"\xE2\x80", R"(\ufffd\ufffd)"},                         // cut-short separator
      {"\xF8\x88\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd\ufffd)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), "\"" + c.want + "\"") << "input bytes: " << c.in;
  }
}

// Long texts are scanned a word at a time: a byte to escape is found wherever it sits.
TEST(WriterEscaping, AtEveryPositionOfALongText) {
  // The two-byte character, 0x7F and the blank map to themselves, so escaping too much fails as
  // well as escaping too little.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", R"(\")"}, {"\\", R"(\\)"}, {"<", R"(\u003c)"}, {">", R"(\u003e)"}, {"&", R"(\u0026)"},
      {"\n", R"(\n)"}, {"\x1f", R"(\u001f)"}, {"\xFF", R"(\ufffd)"}, {"\xC3\xBC", "\xC3\xBC"},
      {"\xE2\x80\xA8", R"(\u2028)"}, {"\x7f", "\x7f"}, {" ", " "}};
  // Thirty bytes that need no escape span several machine words, so the special one falls both
  // inside a word and at its edges.
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  for (const auto& [in, out] : specials) {
    // The bound is inclusive: at 30 the special text stands at the very end, after the last plain
    // byte.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + in + plain.substr(at);
      EXPECT_EQ(Quote(text), "\"" + plain.substr(0, at) + out + plain.substr(at) + "\"") << "at " << at;
    }
  }
}

TEST(Writer, CompactStructure) {
  Writer w;
  // The calls give no commas or colons; the writer places them, also after a nested value is
  // closed. The smallest int64 is written as a subtraction because its digits without the sign do
  // not fit the type. Raw text goes in unescaped, while keys are escaped like strings.
  w.BeginObject()
      .Key("id").Int(-9223372036854775807 - 1)
      .Key("parent_id").OptionalInt(std::nullopt)
      .Key("place_id").OptionalInt(0)
      .Key("tags").BeginArray().EndArray()
      .Key("nested").BeginArray().BeginObject().Key("a").Bool(true).EndObject().BeginObject().EndObject().EndArray()
      .Key("raw").Raw("[1,2]")
      .Key("x<y").String("&")
      .Key("n").Null()
      .EndObject();
  EXPECT_EQ(w.str(),
            R"({"id":-9223372036854775808,"parent_id":null,"place_id":0,"tags":[],"nested":[{"a":true},{}],)"
            R"("raw":[1,2],"x\u003cy":"\u0026","n":null})");
}

// Keys given at compile time are written as prepared bytes, and plain texts without the scan: the
// same text as Key() and String(), first or after another value. (A key that would need escapes,
// Key<"x<y">(), does not compile.)

TEST(Writer, LiteralKeysWriteWhatKeyWrites) {
  Writer literal, runtime;
  literal.BeginObject().Key<"id">().Int(1).Key<"">().BeginObject().Key<"a b">().Null().EndObject();
  literal.Key<"z">().String("").EndObject();
  runtime.BeginObject().Key("id").Int(1).Key("").BeginObject().Key("a b").Null().EndObject();
  runtime.Key("z").String("").EndObject();
  EXPECT_EQ(literal.str(), R"({"id":1,"":{"a b":null},"z":""})");
  EXPECT_EQ(literal.str(), runtime.str());

  Writer plain, checked;
  plain.BeginArray().PlainString("2024-02-29 23:59:58").PlainString("").EndArray();
  checked.BeginArray().String("2024-02-29 23:59:58").String("").EndArray();
  EXPECT_EQ(plain.str(), R"(["2024-02-29 23:59:58",""])");
  EXPECT_EQ(plain.str(), checked.str());
}

TEST(ErrorBodies, Json) {
  EXPECT_EQ(dto::ToJson(dto::ErrorResponse{"Missing or malformed JWT"}), R"({"error":"Missing or malformed JWT"})");
  EXPECT_EQ(dto::ToJson(dto::ErrorResponse{"pq: <bad> \"x\""}), R"({"error":"pq: \u003cbad\u003e \"x\""})");
  EXPECT_EQ(dto::ToJson(dto::EmptyResponse{}), "{}");
  // An empty list is written as [], not as null.
  EXPECT_EQ(dto::ToJson(std::vector<dto::ValidateErrorResponse>{}), "[]");
  EXPECT_EQ(dto::ToJson(std::vector<dto::ValidateErrorResponse>{{"AddTagRequest.Title", "required", ""},
                                                                 {"AddTagRequest.Style", "required", ""}}),
            R"([{"field":"AddTagRequest.Title","tag":"required","value":""},)"
            R"({"field":"AddTagRequest.Style","tag":"required","value":""}])");
}

}  // namespace
}  // namespace nookery::json
