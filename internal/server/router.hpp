#pragma once
// The chain every request walks: layers (middleware that may pass the request on) and routes,
// tried in the order they were added. Paths match without regard to letter case, one trailing
// slash is ignored, and path values are handed over exactly as written in the request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/decimal.hpp"
#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/server/observer.hpp"

namespace nookery::server {

// The methods the service knows; any other is answered 400 before anything runs.
bool IsKnownMethod(std::string_view method);

// A route's path: fixed segments and ":name" / ":name<int>" parameter segments.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern);

  // Path values of a match, in pattern order, or nothing when the path does not match.
  std::optional<std::vector<std::pair<std::string, std::string>>> Match(std::string_view path) const;

  const std::string& text() const { return text_; }

 private:
  struct Segment {
    std::string text;  // fixed text (lower case) or the parameter's name
    bool param = false;
    bool int_constraint = false;
    bool wildcard = false;  // "*": the rest of the path, possibly empty
  };
  std::string text_;
  std::vector<Segment> segments_;
};

// One request's walk through the chain. A walk on an I/O thread stops before the first step that
// may block and asks for a second walk on a worker thread; what the first walk learnt at a cost
// is kept here so that the second does not pay it again.
struct Walk {
  bool stop_before_blocking = false;
  bool deferred = false;  // the walk stopped: walk again where blocking is allowed
  bool no_file = false;   // the static layer looked and found no file
  bool token_verified = false;  // the guard passed the token; "user" is in the locals
  bool file_served = false;  // the static layer answered with a file
  int route = -1;  // index of the route that took the request (Router::route_patterns), or -1
};

// Stops the walk for a second one on a worker thread. The error it returns only carries the
// walk back through the layers; the caller looks at walk.deferred.
Error Defer(Walk& walk);

// The :name<int> constraint: a signed 64-bit decimal (optional sign, digits, no overflow).
using nookery::ParseInt64;

class Router {
 public:
  // A layer for every request whose method and path the predicate accepts.
  using Predicate = std::function<bool(const http::Request&)>;
  // A layer that sees the walk, to skip work an earlier walk did or to stop the walk.
  using Step = std::function<MaybeError(http::Context&, Walk&)>;
  void Use(Predicate applies, http::Handler layer);
  void Use(http::Handler layer) { Use(nullptr, std::move(layer)); }
  void UseStep(Predicate applies, Step layer);

  // A route; a GET route also answers HEAD. Any route handler may block (database, bcrypt, files):
  // a walk that must not block stops before it.
  void Add(std::string_view method, std::string_view pattern, http::Handler handler);

  // Walks the chain for one request. Errors come back unchanged; when nothing answers, a 404
  // ("Cannot GET /path") or a 405 with an Allow header naming the methods that have a route.
  MaybeError Handle(http::Context& ctx) const;
  MaybeError Handle(http::Context& ctx, Walk& walk) const;

  // Method and full pattern of every route, in the order added; Walk::route indexes this.
  const std::vector<RouteName>& route_names() const { return route_names_; }
  // The route the request would reach, for requests that a layer answered before any route ran
  // (a refused token): -1 when none matches.
  int FindRoute(const http::Request& request) const;

 private:
  struct Entry {
    bool route = false;
    Predicate applies;  // layers; empty: every request
    std::string method;           // routes
    std::optional<Pattern> pattern;
    int route_index = -1;
    Step step;
  };
  struct Cursor;

  MaybeError WalkFrom(Cursor& cursor, size_t from) const;
  MaybeError NoRoute(http::Context& ctx, std::string_view path) const;

  std::vector<Entry> entries_;
  std::vector<RouteName> route_names_;
};

// The "/api" group: routes added here get the group's prefix.
class Group {
 public:
  Group(Router& router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}

  void Add(std::string_view method, std::string_view pattern, http::Handler handler);
  void Get(std::string_view pattern, http::Handler h) { Add("GET", pattern, std::move(h)); }
  void Post(std::string_view pattern, http::Handler h) { Add("POST", pattern, std::move(h)); }
  void Put(std::string_view pattern, http::Handler h) { Add("PUT", pattern, std::move(h)); }
  void Delete(std::string_view pattern, http::Handler h) { Add("DELETE", pattern, std::move(h)); }
  void Patch(std::string_view pattern, http::Handler h) { Add("PATCH", pattern, std::move(h)); }

  const std::string& prefix() const { return prefix_; }

 private:
  Router& router_;
  std::string prefix_;
};

}  // namespace nookery::server
