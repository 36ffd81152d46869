#pragma once
// The chain every request walks: layers (middleware that may pass the request on) and routes,
// tried in the order they were added. Paths match without regard to letter case, one trailing
// slash is ignored, and path values are handed over exactly as written in the request.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/decimal.hpp"
#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/http/observer.hpp"

namespace nookery::server {

// The methods the service knows; any other is answered 400 before anything runs.
bool IsKnownMethod(std::string_view method);

// A route's path: fixed segments and ":name" / ":name<int>" parameter segments.
class Pattern {
 public:
  struct Segment {
    std::string text;  // fixed text (lower case) or the parameter's name
    bool param = false;
    bool int_constraint = false;
    bool wildcard = false;  // "*": the rest of the path, possibly empty
  };

  explicit Pattern(std::string_view pattern);

  // Path values of a match, in pattern order, or nothing when the path does not match.
  std::optional<std::vector<std::pair<std::string, std::string>>> Match(std::string_view path) const;

  const std::vector<Segment>& segments() const { return segments_; }

 private:
  std::vector<Segment> segments_;
};

// Why a walk stopped before its end.
enum class Deferral {
  kNone,   // it ran to its end: the request is answered
  kRoute,  // it reached its route, whose handler may block
  kStep,   // a layer needs to block (Defer)
  kLater,  // it reached its route, whose handler answers later on the loop (Router::StartRoute)
  kWait,   // a layer waits for a read on the loop (Wait), then the walk goes on from that layer
};

// A read a layer waits for on the loop: started with the loop (never null), it gives its answer
// (yes, no, or an error) to the callback, on the loop's thread.
using WaitFor = std::move_only_function<void(boost::asio::io_context*, std::move_only_function<void(Result<bool>)>)>;

// One request's walk through the chain. The route is found once, before the walk. On an I/O
// thread (may_block false) the walk stops at the first step that may block; a worker then goes on
// from there, so that no layer runs twice. With a loop, a step whose reads do not block stops the
// walk instead (kLater, kWait), and the walk goes on from there on the loop's thread.
struct Walk {
  bool may_block = true;
  // The I/O thread's loop, when reads that do not block may run on it.
  boost::asio::io_context* loop = nullptr;
  Deferral deferral = Deferral::kNone;
  size_t resume_at = 0;  // the entry a worker goes on from
  size_t at = 0;         // the entry running now
  int route = -1;  // index of the route the request reaches (Router::route_names), or -1
  uint16_t allowed = 0;  // the methods with a route for the path (bits of the known methods)
  bool file_served = false;  // the static files answered
  WaitFor wait;  // the read of a walk stopped with kWait
  // Its answer, for the layer that asked when the walk goes on from it (it runs again).
  std::optional<Result<bool>> waited;
};

// Stops the walk where it is, for a worker to go on; the layer returns what this returns.
MaybeError Defer(Walk& walk);
// Stops the walk where it is until the read has answered on the loop; the walk then goes on from
// this layer, which finds the answer in walk.waited. Only where walk.loop is set.
MaybeError Wait(Walk& walk, WaitFor read);

// The :name<int> constraint: a signed 64-bit decimal (optional sign, digits, no overflow).
using nookery::ParseInt64;

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A layer for every request whose method and path the predicate accepts.
  using Predicate = std::function<bool(const http::Request&)>;
  // A layer that sees the walk, to stop it (Defer) when it would have to block.
  using Step = std::function<MaybeError(http::Context&, Walk&)>;
  void Use(Predicate applies, http::Handler layer);
  void Use(http::Handler layer) { Use(nullptr, std::move(layer)); }
  void UseStep(Predicate applies, Step layer);

  // A route; a GET route also answers HEAD. Any route handler may block (database, bcrypt, files):
  // a walk that must not block stops before it, unless it has a loop and the handler is one that
  // answers later (http::Handler).
  void Add(std::string_view method, std::string_view pattern, http::Handler handler);

  // Walks the chain for one request. Errors come back unchanged; when nothing answers, a 404
  // ("Cannot GET /path") or a 405 with an Allow header naming the methods that have a route.
  MaybeError Handle(http::Context& ctx, Walk& walk) const;
  // Goes on with a walk that stopped (walk.deferral), where blocking is allowed.
  MaybeError Resume(http::Context& ctx, Walk& walk) const;
  // Goes on, on the loop's thread, with a walk that stopped for a wait (kWait); blocking stays
  // forbidden.
  MaybeError Continue(http::Context& ctx, Walk& walk) const;
  // Runs the handler of a walk that stopped at its route with kLater; it answers through `reply`.
  void StartRoute(http::Context& ctx, Walk& walk, http::Reply reply) const;

  // Method and full pattern of every route, in the order added; Walk::route indexes this.
  const std::vector<http::RouteName>& route_names() const { return route_names_; }

 private:
  struct Entry {
    bool route = false;
    Predicate applies;  // layers; empty: every request
    std::string method;  // routes
    std::optional<Pattern> pattern;
    int route_index = -1;
    http::Handler handler;  // routes
    Step step;
  };
  struct Cursor;
  struct Node;
  struct Found;

  Found Find(std::string_view method, std::string_view path) const;
  MaybeError WalkFrom(Cursor& cursor, size_t from) const;
  MaybeError NoRoute(http::Context& ctx, const Walk& walk) const;

  std::vector<Entry> entries_;
  std::vector<http::RouteName> route_names_;
  std::vector<size_t> route_entries_;  // entry of each route
  std::vector<uint16_t> route_methods_;  // the method bits each route answers
  // The routes by their segments, so that finding one costs a look-up per segment.
  std::unique_ptr<Node> tree_;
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

 private:
  Router& router_;
  std::string prefix_;
};

}  // namespace nookery::server
