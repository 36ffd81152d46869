/*
 * Checks route matching at three levels: the integer parser, a whole application whose handlers
 * echo the matched pattern and its values, and a bare router compared with a plain search. The
 * patterns come from the application's real route table, and the API document decides which of its
 * rows are the API's own. Order matters throughout, because the first matching route wins; the
 * helpers keep the table's order, and the tests compare route positions as well as answers.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "docs/docs.hpp"
#include "internal/server/router.hpp"
#include "internal/app/app.hpp"
#include "internal/app/route_table.hpp"
#include "internal/server/server.hpp"
#include "tests/server/fake_container.hpp"
#include "tests/server/test_token.hpp"

namespace nookery::server {
namespace {

using testing::FakeContainer;
using testing::MakeRequest;

TEST(ParseInt64, SignedDecimalWithinRange) {
  struct Case {
    std::string_view text;
    bool ok;
    int64_t value;
  };
  // The whole text must be a number: blanks, a second sign, a fraction or an exponent make it
  // fail. Range is judged by value and not by length, so a long run of zeros before 9 is still 9.
  // INT64_MIN is accepted although its digits without the sign would be one too large for
  // INT64_MAX.
  const Case cases[] = {
      {"0", true, 0},
      {"12", true, 12},
      {"007", true, 7},
      {"-3", true, -3},
      {"+5", true, 5},
      {"-0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"0000000000000000000000009", true, 9},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {" 1", false, 0},
      {"0x10", false, 0},
      {"abc", false, 0},
      {"+-1", false, 0},
  };
  for (const auto& c : cases) {
    // A start value that no row expects, so a call that reports success without storing a result
    // is noticed.
    int64_t v = -42;
    EXPECT_EQ(ParseInt64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// A route of the table as the API document writes it: the path with "{name}" for each value.
std::pair<std::string, std::string> DocumentKey(std::string_view method, std::string_view pattern) {
  // For example "/v1/places/:placeId<int>" becomes "/api/v1/places/{placeId}". The type in angle
  // brackets is dropped, so two patterns that differ only in it get the same key.
  std::string path = "/api";
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != ':') {
      path += pattern[i];
      continue;
    }
    // The name ends at its type or at the next slash. With neither, it runs to the end of the
    // pattern.
    size_t end = pattern.find_first_of("</", i);
    path += "{" + std::string(pattern.substr(i + 1, end == std::string_view::npos ? end : end - i - 1)) + "}";
    // Jumps over the rest of the segment, type included. The break is needed when the value is the
    // last segment: the loop's increment would turn npos into 0 and start the pattern again.
    // Otherwise the slash is added by hand, as the increment steps past it.
    i = pattern.find('/', i);
    if (i == std::string_view::npos) break;
    path += '/';
  }
  return {std::string(method), path};
}

// The operations of the API document (doc.json), which names exactly the API's own routes.
std::set<std::pair<std::string, std::string>> DocumentedRoutes() {
  auto text = docs::Fill(docs::Template(), docs::DefaultInfo());
  // ASSERT cannot be used in a function that returns a value. If filling the template fails, the
  // empty object parsed below has no "paths", and at() throws instead of returning an empty set.
  EXPECT_TRUE(text) << text.error().message();
  std::set<std::pair<std::string, std::string>> out;
  const boost::json::value document = boost::json::parse(text.value_or("{}"));
  for (const auto& path : document.at("paths").as_object()) {
    for (const auto& operation : path.value().as_object()) {
      std::string method(operation.key());
      // The document writes its methods in lower case and the table in upper case. The cast to
      // unsigned char is needed because toupper is undefined for negative char values.
      for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out.emplace(method, path.key());
    }
  }
  return out;
}

// The API's routes as the route table holds them, in its order, each answering with its pattern
// and path values in the test, so that matching is checked against the real shape of the table.
const std::vector<std::pair<std::string, std::string>>& ApiRoutes() {
  // Built on the first call and kept for the life of the program, so the document is parsed for
  // this list only once and the returned reference stays valid.
  static const auto routes = [] {
    const auto documented = DocumentedRoutes();
    std::vector<std::pair<std::string, std::string>> out;
    for (const app::RouteEntry& route : app::RouteTable()) {
      // Rows that the document does not name are left out; the others keep the table's order, on
      // which the choice between overlapping patterns depends.
      if (documented.contains(DocumentKey(route.method, route.pattern))) out.emplace_back(route.method, route.pattern);
    }
    return out;
  }();
  return routes;
}

// Registers the real patterns with echoing handlers in place of the table's own factories, so a
// test sees which route was chosen and with what values, without running application logic.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    container_->env.jwt_key = "router-key";
    app::Options options;
    options.static_files.root = "/nonexistent-web-dir-for-tests";
    options.routes = [](Group& group, const auto&) {
      for (const auto& [method, pattern] : ApiRoutes()) {
        // The handler outlives this loop, so it keeps its own copies of the method and the
        // pattern. A request for "/api/v1/places/12" is answered with "GET
        // /v1/places/:placeId<int> placeId=12".
        group.Add(method, pattern, [m = method, p = pattern](http::Context& ctx) -> MaybeError {
          std::string body = m + " " + p;
          for (const auto& [k, v] : ctx.params()) body += " " + k + "=" + v;
          ctx.response().headers.Set("X-Route", p);
          ctx.response().Send(200, "text/plain", body);
          return std::nullopt;
        });
      }
    };
    app_ = app::Init(container_, std::move(options));
    token_ = testing::ValidToken("router-key");
  }

  http::Response Call(const std::string& method, const std::string& target) {
    // Every request carries a valid token, because the guard would otherwise answer 403 before the
    // router is reached.
    auto req = MakeRequest(method, target, {{"Authorization", "Bearer " + token_}});
    http::Response res;
    app_->Serve(req, res);
    return res;
  }

  std::shared_ptr<FakeContainer> container_ = std::make_shared<FakeContainer>();
  std::unique_ptr<Application> app_;
  std::string token_;
};

TEST_F(RouterTest, MatchesAsTheTableDemands) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // for 200: route and values; otherwise the JSON error
  };
  // Twenty digits, too large for an int64. The value then does not fit <int>, so the route does
  // not match and the answer is a 404, as for a word.
  const std::string big = "99999999999999999999";
  // The rows fix the matching rules. Fixed text ignores letter case and one trailing slash is
  // allowed, but a doubled slash or an extra segment is not. A value is handed over exactly as
  // written: "007" keeps its zeros and "Dr%20ill" stays encoded. An empty value does not match,
  // which makes "/things/search/" a 404. A path that matches only under another method gets 405
  // instead.
  const Case cases[] = {
      {"GET", "/api/v1/places/12", 200, "GET /v1/places/:placeId<int> placeId=12"},
      {"GET", "/api/v1/places/-3", 200, "GET /v1/places/:placeId<int> placeId=-3"},
      {"GET", "/api/v1/places/007", 200, "GET /v1/places/:placeId<int> placeId=007"},
      {"GET", "/api/v1/places/abc", 404, R"({"error":"Cannot GET /api/v1/places/abc"})"},
      {"GET", "/api/v1/places/1.5", 404, R"({"error":"Cannot GET /api/v1/places/1.5"})"},
      {"GET", "/api/v1/places/" + big, 404, R"({"error":"Cannot GET /api/v1/places/)" + big + R"("})"},
      {"GET", "/API/V1/PLACES/", 200, "GET /v1/places"},
      {"GET", "/api/v1/places/tree", 200, "GET /v1/places/tree"},
      {"GET", "/api/v1/places/5/nested", 200, "GET /v1/places/:parentPlaceId<int>/nested parentPlaceId=5"},
      {"GET", "/api/v1/places/5/NESTED/", 200, "GET /v1/places/:parentPlaceId<int>/nested parentPlaceId=5"},
      {"GET", "/api/v1/things/notifications/expired", 200, "GET /v1/things/notifications/expired"},
      {"GET", "/api/v1/things/notifications/5", 200,
       "GET /v1/things/notifications/:thingId<int> thingId=5"},
      {"GET", "/api/v1/things/search/Drill", 200, "GET /v1/things/search/:search search=Drill"},
      {"GET", "/api/v1/things/search/Dr%20ill", 200, "GET /v1/things/search/:search search=Dr%20ill"},
      {"GET", "/api/v1/things/search/", 404, R"({"error":"Cannot GET /api/v1/things/search/"})"},
      {"POST", "/api/v1/tags/1/thing/2", 200, "POST /v1/tags/:tagId<int>/thing/:thingId<int> tagId=1 thingId=2"},
      {"GET", "/api/v1/places//12", 404, R"({"error":"Cannot GET /api/v1/places//12"})"},
      {"GET", "/api/v1/places/12/extra", 404, R"({"error":"Cannot GET /api/v1/places/12/extra"})"},
      {"GET", "/api/v1/nothing", 404, R"({"error":"Cannot GET /api/v1/nothing"})"},
      {"GET", "/apixyz", 404, R"({"error":"Cannot GET /apixyz"})"},
      {"GET", "/somewhere/else", 404, R"({"error":"Cannot GET /somewhere/else"})"},
      {"DELETE", "/api/v1/users", 405, R"({"error":"Method Not Allowed"})"},
      {"PATCH", "/api/v1/places", 405, R"({"error":"Method Not Allowed"})"},
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.target);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
    if (c.status != 200) {
      EXPECT_EQ(res.headers.Get("Content-Type"), "application/json") << c.target;
    }
  }
}

TEST_F(RouterTest, WrongMethodNamesTheMethodsThatHaveARoute) {
  struct Case {
    std::string method, target, allow;
  };
  // The order within Allow is fixed and is compared as text. HEAD is listed wherever GET is,
  // although the routes are registered for GET only. The last row shows that a trailing slash is
  // tolerated here too.
  const Case cases[] = {
      {"DELETE", "/api/v1/users", "POST, PUT"},
      {"PATCH", "/api/v1/places", "GET, HEAD, POST"},
      {"POST", "/api/v1/places/3", "GET, HEAD, PUT, DELETE"},
      {"GET", "/api/v1/auth/login/", "POST"},
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.target);
    EXPECT_EQ(res.status, 405) << c.target;
    EXPECT_EQ(res.headers.Get("Allow"), c.allow) << c.method << " " << c.target;
  }
}

TEST_F(RouterTest, HeadRunsTheGetRoute) {
  // The body stays for the transport to count; it sends only the length.
  auto get = Call("GET", "/api/v1/places/4");
  auto head = Call("HEAD", "/api/v1/places/4");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, get.body);
  // The header set by the GET handler proves that this very route ran for HEAD.
  EXPECT_EQ(head.headers.Get("X-Route"), "/v1/places/:placeId<int>");
  EXPECT_EQ(Call("HEAD", "/api/v1/places/x").status, 404);
  // This path has only POST and PUT, so there is no GET route for HEAD to use and the answer is
  // 405. The line above it fails on the value, so there the path itself is unknown.
  EXPECT_EQ(Call("HEAD", "/api/v1/users").status, 405);
}

TEST_F(RouterTest, UnknownMethodIsPlainText400) {
  // Method names are case-sensitive, so "get" is as unknown as an invented word or an empty
  // string. The answer is plain text, unlike the JSON errors of the other tests.
  for (std::string method : {"BREW", "get", "PROPFIND", ""}) {
    auto res = Call(method, "/api/v1/places");
    EXPECT_EQ(res.status, 400) << method;
    EXPECT_EQ(res.body, "Invalid http method") << method;
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    // Not even the cross-origin layer ran.
    EXPECT_FALSE(res.headers.Has("Vary"));
  }
}

TEST(RouteTable, TheAPIsRoutesComeFirstEachOnceAndEveryRowIsReachable) {
  // The API document's operations are the first rows, each once; routes added beside the API's
  // come after all of them, each once.
  const auto documented = DocumentedRoutes();
  // Pins the size of the document, so adding or removing an operation means changing this number
  // too. It must hold before the loop, which uses the size as the border between the API's rows
  // and the rest.
  ASSERT_EQ(documented.size(), 35u);
  std::set<std::pair<std::string, std::string>> seen;
  size_t row = 0;
  for (const app::RouteEntry& route : app::RouteTable()) {
    EXPECT_NE(route.factory, nullptr) << route.name;
    const auto key = DocumentKey(route.method, route.pattern);
    // The key leaves out the type of a value, so a second row with the same method and path but
    // another type also counts as a repeat.
    EXPECT_TRUE(seen.insert(key).second) << "repeated: " << route.method << " " << route.pattern;
    // Both directions in one comparison: with 35 operations, rows 0 to 34 must be in the document,
    // and row 35 and later must not be.
    EXPECT_EQ(documented.contains(key), row < documented.size())
        << "out of place: " << route.method << " " << route.pattern;
    ++row;
  }
  // With the checks above this makes the match complete: a documented operation without a row is
  // reported by name.
  for (const auto& key : documented) EXPECT_TRUE(seen.contains(key)) << "missing: " << key.first << " " << key.second;

  // An earlier route wins, so order decides what is reachable: a path made from each row's own
  // pattern (its values as integers or as words) reaches that row.
  Router router;
  const auto table = app::RouteTable();
  for (size_t i = 0; i < table.size(); ++i) {
    // Rows are added in table order and nothing else is registered, so a route's number in the
    // router equals its row in the table.
    router.Add(table[i].method, "/api" + std::string(table[i].pattern), [](http::Context&) -> MaybeError {
      return std::nullopt;
    });
  }
  for (size_t i = 0; i < table.size(); ++i) {
    bool reached = false;
    // One value that reaches the row is enough. "7" fits an integer as well as a free value, while
    // "x" fits only the free one; a free value that loses "7" to an earlier integer pattern can
    // still be reached with "x".
    for (std::string value : {"7", "x"}) {
      std::string path = "/api";
      const std::string pattern(table[i].pattern);
      for (size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != ':') {
          path += pattern[at];
          continue;
        }
        path += value;
        // Skips the name and type that the value replaces. As in DocumentKey, the search must stop
        // at npos before the loop increments it.
        at = pattern.find('/', at);
        if (at == std::string::npos) break;
        path += '/';
      }
      http::Request request = MakeRequest(std::string(table[i].method), path);
      http::Response response;
      http::Context ctx(request, response);
      // A fresh walk for each path, since the route number is read from it afterwards. The error
      // that Handle may return is not needed: a path that reaches no row, or another one, simply
      // fails the comparison.
      Walk walk;
      router.Handle(ctx, walk);
      reached = reached || walk.route == static_cast<int>(i);
    }
    EXPECT_TRUE(reached) << "shadowed by an earlier row: " << table[i].method << " " << table[i].pattern;
  }
}

// The router finds its route through an index of the patterns' segments; whatever the path, it
// must pick what trying every route in order would pick, and name the same methods in a 405.
TEST(RouteIndex, PicksWhatTryingEveryRouteInOrderPicks) {
  // Four routes outside the table come first, so that a wildcard and a value outside "/api" are
  // tested too. They take the numbers 0 to 3, and the table's first row is number 4.
  std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/docs/*"}, {"GET", "/metrics"}, {"GET", "/calendar/:feed"}, {"GET", "/healthz"}};
  for (const app::RouteEntry& route : app::RouteTable()) {
    routes.emplace_back(route.method, "/api" + std::string(route.pattern));
  }
  Router router;
  for (size_t i = 0; i < routes.size(); ++i) {
    // The handler answers with its own number followed by the values, so the body shows both which
    // route ran and what it was given.
    router.Add(routes[i].first, routes[i].second, [i](http::Context& ctx) -> MaybeError {
      std::string body = std::to_string(i);
      for (const auto& [k, v] : ctx.params()) body += " " + k + "=" + v;
      ctx.response().body = body;
      return std::nullopt;
    });
  }
  // Each pattern made into paths: its values as integers, as words, empty; its text in upper
  // case, with a trailing slash, shortened and lengthened.
  std::vector<std::string> paths = {"/", "", "//", "/api", "/api/", "/docs", "/docs/", "/DOCS/a/b", "/docsx"};
  for (const auto& [method, pattern] : routes) {
    // The values cover the ways in which a segment can fit or miss: an integer, a negative one, a
    // word, nothing, and a number too large for an int64.
    for (std::string value : {"7", "-2", "x", "", "99999999999999999999"}) {
      std::string path;
      size_t from = 0;
      // Cuts the pattern into pieces that keep their leading slash: "/api/v1/places/:placeId<int>"
      // gives "/api", "/v1", "/places" and "/:placeId<int>". The search starts one past the slash
      // that opens the piece, or it would find that same slash again.
      while (from < pattern.size()) {
        size_t slash = pattern.find('/', from + 1);
        std::string seg = pattern.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // A colon right after the slash marks a value. With the empty value the piece becomes a
        // bare "/", which produces paths with a doubled or trailing slash.
        path += seg.size() > 1 && seg[1] == ':' ? "/" + value : seg;
        if (slash == std::string::npos) break;
        from = slash;
      }
      paths.push_back(path);
      paths.push_back(path + "/");
      paths.push_back(path + "/extra");
      std::string upper = path;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      paths.push_back(upper);
      // Drops the last segment, giving the parent path, which may belong to another route or to
      // none.
      paths.push_back(path.substr(0, path.rfind('/')));
    }
  }
  const std::vector<std::string> methods = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
  for (const std::string& path : paths) {
    for (const std::string& method : methods) {
      SCOPED_TRACE(method + " " + path);
      // The reference: every route in order.
      int want = -1;
      std::vector<std::string> allowed;
      // The outer loop runs over the methods, so the list comes out in the order that the Allow
      // header uses, whatever the order of the routes. The break adds a method once even if
      // several routes match it.
      for (std::string m : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"}) {
        for (const auto& [rm, rp] : routes) {
          if ((rm == m || (m == "HEAD" && rm == "GET")) && Pattern(rp).Match(path)) {
            allowed.push_back(m);
            break;
          }
        }
      }
      std::string want_body;
      // Stops at the first match, which is the rule the index has to reproduce. HEAD accepts GET
      // routes at their place in the order, so an earlier GET route is taken before a later one
      // for HEAD.
      for (size_t i = 0; i < routes.size() && want < 0; ++i) {
        if (routes[i].first != method && !(method == "HEAD" && routes[i].first == "GET")) continue;
        // Each pattern is matched by itself, without the router, so the expected result does not
        // depend on the index under test.
        if (auto params = Pattern(routes[i].second).Match(path)) {
          want = static_cast<int>(i);
          want_body = std::to_string(i);
          for (const auto& [k, v] : *params) want_body += " " + k + "=" + v;
        }
      }
      http::Request request = MakeRequest(method, path);
      http::Response response;
      http::Context ctx(request, response);
      Walk walk;
      MaybeError error = router.Handle(ctx, walk);
      // Covers the misses as well: with no matching route, the walk's number must be -1.
      EXPECT_EQ(walk.route, want);
      if (want >= 0) {
        EXPECT_FALSE(error.has_value());
        EXPECT_EQ(response.body, want_body);
      } else if (!allowed.empty()) {
        // The error is dereferenced on the next line, so the test must stop here if there is none.
        // This branch is for a path that some route matches, but not under the requested method.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->http_status(), 405);
        std::string allow;
        for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        // Compared as a whole string, so a missing, extra or misplaced method fails.
        EXPECT_EQ(response.headers.Get("Allow"), allow);
      } else {
        ASSERT_TRUE(error.has_value());
        // No method has a route for this path, which is what separates a 404 from the 405 above.
        EXPECT_EQ(error->http_status(), 404);
      }
    }
  }
}

}  // namespace
}  // namespace nookery::server
