// The document as filled from its template, the template filler, and the viewer's prefix rule.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "docs/docs.hpp"

namespace nookery::docs {
namespace {

namespace bj = boost::json;

// Tests the Swagger text, the template filler and the prefix rule by calling them directly, with
// no service running. The document tests each parse their own copy through FilledDocument, then
// check its outline, its web of references and the conventions its operations share. A read or
// parse error is recorded there as a failure and an empty object is returned, because a function
// with a result cannot use the ASSERT macros. The Fill and ViewerPrefix tests are small tables of
// inputs and exact results.
bj::object FilledDocument() {
  auto text = ReadDoc(kSwaggerName);
  EXPECT_TRUE(text.has_value());
  if (!text) return {};
  boost::system::error_code ec;
  bj::value v = bj::parse(*text, ec);
  EXPECT_FALSE(ec) << ec.message();
  return v.is_object() ? v.as_object() : bj::object{};
}

TEST(SwaggerDocument, TopLevelKeysAndFilledValuesInOrder) {
  bj::object doc = FilledDocument();
  std::vector<std::string> keys;
  // Boost.JSON keeps members in the order they were parsed, so this list shows the order in the
  // text.
  for (const auto& kv : doc) keys.emplace_back(kv.key());
  // No host and no base path: Swagger 2.0 wants them left out rather than empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"schemes", "swagger", "info", "paths", "definitions",
                                            "securityDefinitions"}));
  // The [] operator adds a null member when the key is missing, which is why doc is not const. A
  // missing key would then read as null here and fail.
  EXPECT_EQ(bj::serialize(doc["schemes"]), "[]");
  EXPECT_EQ(doc["swagger"], "2.0");
  const bj::object& info = doc["info"].as_object();
  std::vector<std::string> info_keys;
  for (const auto& kv : info) info_keys.emplace_back(kv.key());
  EXPECT_EQ(info_keys, (std::vector<std::string>{"description", "title", "contact", "version"}));
  EXPECT_EQ(info.at("title"), "Nookery API");
  EXPECT_EQ(info.at("version"), "1.0");
  EXPECT_EQ(info.at("description"), "");
  EXPECT_TRUE(info.at("contact").as_object().empty());

  const bj::object& key = doc["securityDefinitions"].as_object().at("APIKey").as_object();
  EXPECT_EQ(key.at("type"), "apiKey");
  EXPECT_EQ(key.at("name"), "Authorization");
  EXPECT_EQ(key.at("in"), "header");
}

// Every reference points at a definition, every definition is used, and the reminder dates carry
// their format.
TEST(SwaggerDocument, DefinitionsAreTheDtoRecordsAndAllReferencesResolve) {
  bj::object doc = FilledDocument();
  const bj::object& defs = doc["definitions"].as_object();
  std::set<std::string> names;
  for (const auto& kv : defs) {
    names.emplace(kv.key());
    EXPECT_TRUE(kv.key().starts_with("dto.")) << kv.key();
    EXPECT_EQ(kv.value().as_object().at("type"), "object") << kv.key();
  }
  // The 29 records the operations name, and ThingsResponse, which the search answers.
  EXPECT_EQ(names.size(), 30u);
  EXPECT_TRUE(names.contains("dto.ThingsResponse"));

  std::set<std::string> referenced;
  // A walk with its own stack instead of recursion. It starts from the definitions as well as the
  // paths, so a record used only inside another record is found too. The stack holds pointers into
  // doc, which must not be changed until the walk is over.
  std::vector<const bj::value*> stack{&doc["paths"], &doc["definitions"]};
  while (!stack.empty()) {
    const bj::value* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      for (const auto& kv : v->as_object()) {
        // The value is pushed like any other afterwards; being a string, it adds nothing more.
        if (kv.key() == "$ref") referenced.emplace(std::string(kv.value().as_string()));
        stack.push_back(&kv.value());
      }
    } else if (v->is_array()) {
      for (const auto& e : v->as_array()) stack.push_back(&e);
    }
  }
  std::set<std::string> expected;
  // dto.PlaceTree, for example, is expected as #/definitions/dto.PlaceTree.
  for (const auto& n : names) expected.insert("#/definitions/" + n);
  // Equal sets prove both directions at once: a reference to nothing would be extra on the left,
  // an unused definition extra on the right.
  EXPECT_EQ(referenced, expected);

  for (const char* name : {"dto.AddThingNotificationRequest", "dto.UpdateThingNotificationRequest"}) {
    const bj::object& date = defs.at(name).as_object().at("properties").as_object().at("notification_date").as_object();
    EXPECT_EQ(date.at("format"), "date-time") << name;
  }
  const bj::object& tree = defs.at("dto.PlaceTree").as_object().at("properties").as_object();
  // The tree contains itself, which is how places nest to any depth. This reference alone would
  // count as a use in the check above.
  EXPECT_EQ(tree.at("nested").as_object().at("items").as_object().at("$ref"), "#/definitions/dto.PlaceTree");
  std::vector<std::string> ext;
  for (const auto& kv : defs.at("dto.ThingExtResponse").as_object().at("properties").as_object()) ext.emplace_back(kv.key());
  EXPECT_EQ(ext, (std::vector<std::string>{"id", "place_id", "title", "description", "created_at", "updated_at", "tags"}));
  // Compared as text, so the order of the names matters as well.
  EXPECT_EQ(bj::serialize(defs.at("dto.AddTagRequest").as_object().at("required")), R"(["style","title"])");
}

TEST(SwaggerDocument, OperationsShareTheirConventions) {
  bj::object doc = FilledDocument();
  int operations = 0;
  for (const auto& [path, item] : doc["paths"].as_object()) {
    for (const auto& [method, op_value] : item.as_object()) {
      ++operations;
      const bj::object& op = op_value.as_object();
      std::string where = std::string(method) + " " + std::string(path);
      EXPECT_EQ(bj::serialize(op.at("produces")), R"(["application/json"])") << where;
      // The image upload is the one path that takes a form; the others take JSON.
      bool upload = path == "/api/v1/images";
      EXPECT_EQ(bj::serialize(op.at("consumes")),
                upload ? R"(["multipart/form-data"])" : R"(["application/json"])")
          << where;
      // Login is where a caller has no token yet, so it alone must not ask for one.
      EXPECT_EQ(op.contains("security"), path != "/api/v1/auth/login") << where;
      EXPECT_FALSE(op.at("summary").as_string().empty()) << where;
      EXPECT_EQ(op.at("tags").as_array().size(), 1u) << where;
      // if_contains gives a null pointer when the member is absent, so operations without
      // parameters pass.
      if (const auto* params = op.if_contains("parameters")) {
        for (const auto& p : params->as_array()) {
          const bj::object& param = p.as_object();
          if (param.at("in") == "body") {
            EXPECT_EQ(param.at("name"), "data") << where;
            EXPECT_EQ(param.at("description"), "Request body") << where;
            EXPECT_EQ(param.at("required"), true) << where;
          }
        }
      }
      for (const auto& [status, response] : op.at("responses").as_object()) {
        // The keys must be numbers: std::stoi throws on a word such as "default", which would fail
        // the test.
        std::string_view phrase = ReasonPhrase(std::stoi(std::string(status)));
        EXPECT_EQ(response.as_object().at("description").as_string(), phrase) << where << " " << status;
      }
    }
  }
  // The exact count also shows that the loops really ran; an empty paths object would otherwise
  // pass every check above.
  EXPECT_EQ(operations, 35);
}

TEST(Fill, PutsEveryValueInItsPlaceAndEscapesTexts) {
  // The description holds a tab, quotes and a backslash, and the host a quote, so a value put in
  // unescaped would break the JSON.
  SwaggerInfo info{{"http", "https"}, "a\t\"b\"\\", "T", "2", "example.\"test", "/base"};
  // The host and base_path placeholders stand bare, without a key or comma around them: each is
  // replaced by a whole member with its trailing comma, or by nothing.
  const std::string_view text =
      R"({"s":{{schemes}},"d":"{{description}}","t":"{{title}}","v":"{{version}}",{{host}}{{base_path}}"p":{}})";
  auto out = Fill(text, info);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "{\"s\":[\"http\",\"https\"],\"d\":\"a\\t\\\"b\\\"\\\\\",\"t\":\"T\",\"v\":\"2\","
                  "\"host\": \"example.\\\"test\",\n  \"basePath\": \"/base\",\n  \"p\":{}}");
  // Empty, the two members are left out and the text stays JSON.
  info.host.clear();
  info.base_path.clear();
  out = Fill(text, info);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, R"({"s":["http","https"],"d":"a\t\"b\"\\","t":"T","v":"2","p":{}})");
}

TEST(Fill, FailsOnUnknownOrOpenPlaceholders) {
  // An unknown name, a placeholder that is never closed and an empty name.
  for (const char* text : {"{{nope}}", "x {{title", "{{}}"}) {
    EXPECT_FALSE(Fill(text, DefaultInfo()).has_value()) << text;
  }
  // Single braces are ordinary text, as JSON is full of them.
  EXPECT_EQ(*Fill("no placeholders {}", DefaultInfo()), "no placeholders {}");
}

TEST(ViewerPrefix, TakesOnlyPlainPaths) {
  struct Case {
    std::optional<std::string_view> header;
    std::string_view prefix;
  };
  // Trailing slashes are dropped, and a comma-separated list is joined in order: "/a/,/b//"
  // becomes /a/b. One bad part spoils the whole header, so "/a,//evil" falls back to /docs/ and
  // does not keep /a. Dots are allowed within a name, as in c.d, so the ".." step has to be
  // refused separately from the character check.
  const Case cases[] = {
      {std::nullopt, "/docs/"},
      {"", "/docs/"},
      {"/inventory/", "/inventory/docs/"},
      {"/inventory", "/inventory/docs/"},
      {"/a/,/b//", "/a/b/docs/"},
      {"/", "/docs/"},
      {"/a-b_c.d~e/F9", "/a-b_c.d~e/F9/docs/"},
      // Anything that could send the page's document request elsewhere, or break out of its text.
      {"https://evil.example", "/docs/"},
      {"//evil.example", "/docs/"},
      {"evil.example", "/docs/"},
      {"/a/../b", "/docs/"},
      {"/a\\b", "/docs/"},
      {"/a\"b", "/docs/"},
      {"/a'b", "/docs/"},
      {"/a<b", "/docs/"},
      {"/a b", "/docs/"},
      {"/a\tb", "/docs/"},
      {"/a?x=1", "/docs/"},
      {"/a#x", "/docs/"},
      {"/a,//evil", "/docs/"},
      {"/@evil.example:443", "/docs/"},
      {"/a:b@c", "/docs/"},
      {"/%2e%2e", "/docs/"},
      {"/a;b", "/docs/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViewerPrefix(c.header), c.prefix) << (c.header ? *c.header : "(none)");
  }
}

}  // namespace
}  // namespace nookery::docs
