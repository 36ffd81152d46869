/*
 * Checks how a request body becomes a typed record and how unset fields are reported. ParseBody
 * judges the content type first, then the syntax of the whole text, then the type of the values;
 * Validate is a separate step that looks at the finished record. The records declared here
 * describe themselves through kName and Fields(), which supply the keys to match and the names
 * used in messages. Most tests are tables of bodies and exact messages, run through helpers that
 * build a request and reduce the result to text.
 */
#include "internal/json/body.hpp"

#include <gtest/gtest.h>

#include "internal/dto/errors.hpp"
#include "internal/api/v1/common/kit.hpp"

namespace nookery::json {
namespace {

using api::v1::common::ParseBody;

// The content type test sends this record without a password and still expects success, because a
// required rule is applied by Validate and not while parsing.
struct LoginRequest {
  std::string username;
  std::string password;

  static constexpr std::string_view kName = "LoginRequest";
  // An entry holds the JSON key, the name used in validation errors, the member to fill and, if
  // wanted, a rule. Type errors use the key, as in "AddThingRequest.place_id", while validation
  // errors use the second name, as in "LoginRequest.Password".
  static constexpr auto Fields() {
    using F = Field<LoginRequest>;
    return std::array{F{"username", "Username", &LoginRequest::username, Rule::kRequired},
                      F{"password", "Password", &LoginRequest::password, Rule::kRequired}};
  }
};

// Plain and optional members stand side by side because they treat null and absence differently:
// an optional member can be without a value, a plain one just keeps what it held.
struct AddThingRequest {
  std::optional<std::int64_t> parent_id;
  // The initial 0 matters: it is what the required rule takes for unset, and what a body without
  // this key leaves behind.
  std::int64_t place_id = 0;
  std::string title;
  std::optional<std::string> note;

  static constexpr std::string_view kName = "AddThingRequest";
  static constexpr auto Fields() {
    using F = Field<AddThingRequest>;
    // The order of this array is the order in which Validate reports, so PlaceID comes before
    // Title in the tests below.
    return std::array{F{"parent_id", "ParentID", &AddThingRequest::parent_id},
                      F{"place_id", "PlaceID", &AddThingRequest::place_id, Rule::kRequired},
                      F{"title", "Title", &AddThingRequest::title, Rule::kRequired},
                      F{"note", "Note", &AddThingRequest::note}};
  }
};

// Two keys that fold to the same text: the exact spelling picks its own field.
struct TwinKeys {
  std::string lower;
  std::string upper;

  static constexpr std::string_view kName = "TwinKeys";
  static constexpr auto Fields() {
    using F = Field<TwinKeys>;
    // "id" stands first, so a spelling that matches neither key exactly, such as "Id", ends up in
    // lower. Swapping the two entries would change that.
    return std::array{F{"id", "Lower", &TwinKeys::lower}, F{"ID", "Upper", &TwinKeys::upper}};
  }
};

// On an optional member the required rule asks whether a value is present, not what it is.
struct RequiredOptional {
  std::optional<std::int64_t> thing_id;
  std::optional<std::string> date;

  static constexpr std::string_view kName = "RequiredOptional";
  static constexpr auto Fields() {
    using F = Field<RequiredOptional>;
    return std::array{F{"thing_id", "ThingID", &RequiredOptional::thing_id, Rule::kRequired},
                      F{"date", "Date", &RequiredOptional::date, Rule::kRequired}};
  }
};

// The members are also filled by position, as in AddTagRequest{"t", "s"}, so their order is part
// of how the tests use this type.
struct AddTagRequest {
  std::string title;
  std::string style;
  static constexpr std::string_view kName = "AddTagRequest";
  static constexpr auto Fields() {
    using F = Field<AddTagRequest>;
    return std::array{F{"title", "Title", &AddTagRequest::title, Rule::kRequired},
                      F{"style", "Style", &AddTagRequest::style, Rule::kRequired}};
  }
};

http::Request JsonRequest(std::string body, std::string content_type = "application/json") {
  http::Request r;
  r.method = "POST";
  // An empty type leaves the header out altogether, so the "" case of the content type table is a
  // request without the header.
  if (!content_type.empty()) r.headers.Set("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

// The marker "<ok>" equals none of the expected messages, so a body that parses by mistake fails
// its case. The record is fixed, which is why the type errors below name AddThingRequest.
std::string ErrorOf(std::string_view body) {
  auto r = ParseBody<AddThingRequest>(JsonRequest(std::string(body)));
  return r ? std::string("<ok>") : r.error().message();
}

TEST(ParseBody, SyntaxErrors) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Some cases fail later than one might expect. In {"a":01} the number ends after the 0, so the 1
  // is reported as coming after a key:value pair. The 10001 opening brackets are refused for their
  // depth before the missing closing ones can matter.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {R"({"title":)", "unexpected end of JSON input"},
      {R"({"title":"abc)", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"'x'", R"(invalid character '\'' looking for beginning of value)"},
      {"\xff", "invalid character '\xC3\xBF' looking for beginning of value"},
      {"\x85", R"(invalid character '\u0085' looking for beginning of value)"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({1:2})", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)"},
      {R"({"a":[1 2]})", "invalid character '2' after array element"},
      {R"({} x)", "invalid character 'x' after top-level value"},
      {R"({}})", "invalid character '}' after top-level value"},
      {R"({"a":tru})", "invalid character '}' in literal true (expecting 'e')"},
      {R"({"a":nul})", "invalid character '}' in literal null (expecting 'l')"},
      {R"({"a":fals})", "invalid character '}' in literal false (expecting 'e')"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":-x})", "invalid character 'x' in numeric literal"},
      {R"({"a":1e+})", "invalid character '}' in exponent of numeric literal"},
      {"{\"a\":\"\x01\"}", R"(invalid character '\x01' in string literal)"},
      {"{\"a\":\"\t\"}", R"(invalid character '\t' in string literal)"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":"\u12g4"})", R"(invalid character 'g' in \u hexadecimal character escape)"},
      // A number cut short at the very end is judged as if a space followed it.
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"-", "invalid character ' ' in numeric literal"},
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
      // Syntax is checked over the whole text before any type error is reported.
      {R"({"place_id":"x",)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.body), c.want) << c.body;
}

// A record member is named with its record and key; a body that is no object at all is reported as
// a value of the record type.
TEST(ParseBody, TypeErrors) {
  struct Case {
    std::string body;
    std::string want;
  };
  // An integer field takes only a plain integer literal in range. 1e3 is refused although its
  // value is whole, and 9223372036854775808 is one more than the largest int64. The literal is
  // quoted in the message only there; a number sent for a string field is just called "number".
  const Case cases[] = {
      {R"({"place_id":"3"})", "json: cannot unmarshal string into struct field AddThingRequest.place_id of type int64"},
      {R"({"place_id":1.5})", "json: cannot unmarshal number 1.5 into struct field AddThingRequest.place_id of type int64"},
      {R"({"place_id":1e3})", "json: cannot unmarshal number 1e3 into struct field AddThingRequest.place_id of type int64"},
      {R"({"place_id":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into struct field AddThingRequest.place_id of type int64"},
      {R"({"parent_id":true})", "json: cannot unmarshal bool into struct field AddThingRequest.parent_id of type int64"},
      {R"({"title":7})", "json: cannot unmarshal number into struct field AddThingRequest.title of type string"},
      {R"({"title":{"a":1}})", "json: cannot unmarshal object into struct field AddThingRequest.title of type string"},
      {R"({"note":[1]})", "json: cannot unmarshal array into struct field AddThingRequest.note of type string"},
      // The record's own key is named, whatever spelling the client used.
      {R"({"TITLE":false})", "json: cannot unmarshal bool into struct field AddThingRequest.title of type string"},
      // The first type error is reported.
      {R"({"title":1,"place_id":"x"})", "json: cannot unmarshal number into struct field AddThingRequest.title of type string"},
      {"[]", "json: cannot unmarshal array into value of type AddThingRequest"},
      {"42", "json: cannot unmarshal number into value of type AddThingRequest"},
      {R"("s")", "json: cannot unmarshal string into value of type AddThingRequest"},
      {"true", "json: cannot unmarshal bool into value of type AddThingRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.body), c.want) << c.body;
}

// The type is compared without regard to case and may carry parameters after a semicolon, with or
// without a blank. A blank in front of the type is refused, and so is a request without the
// header.
TEST(ParseBody, ContentType) {
  struct Case {
    std::string content_type;
    bool accepted;
  };
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/json;charset=UTF-8", true},
      {"text/plain", false},
      {"", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {" application/json", false},
  };
  for (const auto& c : cases) {
    auto r = ParseBody<LoginRequest>(JsonRequest(R"({"username":"a"})", c.content_type));
    if (c.accepted) {
      // The check must end the test on failure, because the next line reads through the result.
      ASSERT_TRUE(r) << c.content_type << ": " << r.error().message();
      EXPECT_EQ(r->username, "a");
    } else {
      ASSERT_FALSE(r) << c.content_type;
      // Every refused type gives the same text, whatever was sent.
      EXPECT_EQ(r.error().message(), "Unprocessable Entity");
    }
  }
  // The content type is judged before the body.
  auto r = ParseBody<LoginRequest>(JsonRequest("", "text/plain"));
  ASSERT_FALSE(r);
  // The empty body would give "unexpected end of JSON input" if it were read first, so this
  // message shows the order of the two checks.
  EXPECT_EQ(r.error().message(), "Unprocessable Entity");
}

TEST(ParseBody, KeysAndValues) {
  // A fatal assertion returns without a value and cannot be used in a lambda that returns one. A
  // failed parse is therefore noted with EXPECT, and the caller goes on with an empty record.
  auto parse = [](std::string_view body) {
    auto r = ParseBody<AddThingRequest>(JsonRequest(std::string(body)));
    EXPECT_TRUE(r) << body << ": " << r.error().message();
    return r.value_or(AddThingRequest{});
  };
  {
    // The number is the smallest int64, so the sign has to be taken into account when the range is
    // checked.
    auto r = parse(R"({"PLACE_ID":3,"Title":"Drill","pArEnT_iD":-9223372036854775808})");
    EXPECT_EQ(r.place_id, 3);
    EXPECT_EQ(r.title, "Drill");
    EXPECT_EQ(r.parent_id, std::optional<std::int64_t>(INT64_MIN));
    EXPECT_FALSE(r.note.has_value());
  }
  {
    // Repeated keys (in any spelling) keep the last value; unknown keys of any shape are skipped.
    auto r = parse(R"({"title":"a","extra":{"deep":[1,"]}",{"title":"no"}]},"TITLE":"b","title":"c","more":null})");
    // The skipped value holds "]}" inside a string and a nested "title". Counting brackets without
    // regard to strings would end the skip too early, and taking nested keys for the record's own
    // would store "no".
    EXPECT_EQ(r.title, "c");
  }
  {
    // null leaves a plain field as it was and clears an optional one.
    auto r = parse(R"({"title":"kept","title":null,"parent_id":5,"parent_id":null,"place_id":-0,"note":""})");
    EXPECT_EQ(r.title, "kept");
    EXPECT_FALSE(r.parent_id.has_value());
    // The minus sign before a zero is valid JSON and reads as plain 0.
    EXPECT_EQ(r.place_id, 0);
    // An empty string is a value, unlike null or a missing key.
    EXPECT_EQ(r.note, std::optional<std::string>(""));
  }
  {
    // Escapes, surrogate pairs, lone surrogates and invalid UTF-8.
    auto r = parse("{\"title\":\"\\u00e9\\ud83d\\udce6|\\ud800x|\\udc00|\\ud800\\u0041|a\xff" "b|\\\"\\\\\\/\\b\\f\\n\\r\\t\"}");
    EXPECT_EQ(r.title, "\xC3\xA9\xF0\x9F\x93\xA6|\xEF\xBF\xBDx|\xEF\xBF\xBD|\xEF\xBF\xBD" "A|a\xEF\xBF\xBD" "b|\"\\/\b\f\n\r\t");
  }
  {
    // The long s folds onto 's', as the decoder's case folding does.
    auto r = ParseBody<LoginRequest>(JsonRequest("{\"u\xC5\xBF" "ername\":\"x\"}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->username, "x");
  }
  {
    // A body that is just null counts as success and leaves the record at its defaults; blanks
    // around it are ignored.
    auto r = ParseBody<AddThingRequest>(JsonRequest(" null "));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->place_id, 0);
  }
}

TEST(ParseBody, ExactKeyWinsOverFoldedOne) {
  // The keys come in the opposite order to the fields, so position cannot explain the match.
  // ParseJson takes the text directly, with no request and no content type.
  auto exact = ParseJson<TwinKeys>(R"({"ID":"upper","id":"lower"})");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->lower, "lower");
  EXPECT_EQ(exact->upper, "upper");
  // A spelling that is neither goes to the first field whose key folds the same.
  auto folded = ParseJson<TwinKeys>(R"({"Id":"x"})");
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->lower, "x");
  EXPECT_EQ(folded->upper, "");
}

TEST(Validate, RequiredRulesInFieldOrder) {
  // Checks the tag and the empty parameter on each error as it goes, so the tests only have to
  // compare names and their order.
  auto fields = [](const ValidationErrors& errs) {
    std::vector<std::string> out;
    for (const auto& e : errs) {
      EXPECT_EQ(e.tag, "required");
      EXPECT_EQ(e.param, "");
      out.push_back(e.field);
    }
    return out;
  };
  using V = std::vector<std::string>;
  AddThingRequest thing;
  EXPECT_EQ(fields(Validate(thing)), (V{"AddThingRequest.PlaceID", "AddThingRequest.Title"}));
  thing.place_id = 3;
  EXPECT_EQ(fields(Validate(thing)), (V{"AddThingRequest.Title"}));
  // Only 0 and "" count as unset in a plain field. A negative number and a single blank pass, so
  // Validate neither checks a range nor trims.
  thing.place_id = -1;
  thing.title = " ";
  EXPECT_EQ(fields(Validate(thing)), V{});
  LoginRequest login;
  login.username = "u";
  EXPECT_EQ(fields(Validate(login)), (V{"LoginRequest.Password"}));
  // An optional value fails only when absent.
  RequiredOptional opt;
  EXPECT_EQ(fields(Validate(opt)), (V{"RequiredOptional.ThingID", "RequiredOptional.Date"}));
  // The same 0 and "" that fail in a plain field pass here, since the optionals now hold a value.
  opt.thing_id = 0;
  opt.date = "";
  EXPECT_EQ(fields(Validate(opt)), V{});
}

TEST(Validate, ListBodyFromFactory) {
  // "color" is not a key of this record and is skipped, so style stays empty. The title is present
  // but empty, which for a plain string is the same as missing.
  auto body = ParseBody<AddTagRequest>(JsonRequest(R"({"title":"","color":"red"})"));
  ASSERT_TRUE(body);
  // The list names the fields by their second names, "Title" and "Style", not by the keys the
  // client sends.
  EXPECT_EQ(dto::ToJson(api::v1::common::ValidationList(Validate(*body))),
            R"([{"field":"AddTagRequest.Title","tag":"required","value":""},)"
            R"({"field":"AddTagRequest.Style","tag":"required","value":""}])");
  EXPECT_TRUE(api::v1::common::ValidationList(Validate(AddTagRequest{"t", "s"})).empty());
}

}  // namespace
}  // namespace nookery::json
