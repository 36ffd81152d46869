/*
 * Turns a request's method and path into at most one route and runs the layers in front of it.
 * Adding a route puts it both in an ordered entry list and in a segment tree. Handling a request
 * searches the tree once, stores the result in the walk, then steps through the entries, each
 * reaching the next through the context's Next. A walk that stops records its entry in resume_at,
 * and resuming, continuing or starting the route picks up there without a new search. Routes and
 * layers must be added in the order they should run.
 */
#include "internal/server/router.hpp"

#include <array>
#include <unordered_map>

namespace nookery::server {

namespace {

// A method's position here is its bit number in the uint16_t masks and its place in the Allow
// header, so the list can hold at most 16 names.
constexpr std::array<std::string_view, 9> kKnownMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                           "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// The path as routes see it: one trailing slash dropped ("/" stays "/").
std::string_view RoutingPath(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The bit of a known method, 0 for any other.
uint16_t MethodBit(std::string_view method) {
  for (size_t i = 0; i < kKnownMethods.size(); ++i) {
    if (kKnownMethods[i] == method) return static_cast<uint16_t>(1u << i);
  }
  return 0;
}

// The methods a route of this method answers: a GET route answers HEAD too.
uint16_t AnsweredMethods(std::string_view method) {
  uint16_t bits = MethodBit(method);
  // With GET as bit 0 and HEAD as bit 1, a GET route gets mask 3.
  if (method == "GET") bits |= MethodBit("HEAD");
  return bits;
}

}  // namespace

MaybeError Defer(Walk& walk) {
  walk.deferral = Deferral::kStep;
  // WalkFrom calls this same layer again on resuming, so whatever it did before deferring is done
  // a second time.
  walk.resume_at = walk.at;
  return std::nullopt;
}

MaybeError Wait(Walk& walk, WaitFor read) {
  walk.deferral = Deferral::kWait;
  walk.resume_at = walk.at;
  walk.wait = std::move(read);
  return std::nullopt;
}

bool IsKnownMethod(std::string_view method) { return MethodBit(method) != 0; }

Pattern::Pattern(std::string_view pattern) {
  std::string_view rest = RoutingPath(pattern);
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    Segment s;
    if (seg == "*") {
      s.wildcard = true;
      s.text = "*";
    } else if (!seg.empty() && seg.front() == ':') {
      s.param = true;
      seg.remove_prefix(1);
      constexpr std::string_view kInt = "<int>";
      // The strict comparison leaves at least one character for the name: ":<int>" is an
      // unconstrained parameter called "<int>".
      if (seg.size() > kInt.size() && seg.substr(seg.size() - kInt.size()) == kInt) {
        s.int_constraint = true;
        seg.remove_suffix(kInt.size());
      }
      s.text = std::string(seg);
    } else {
      s.text = http::ToLowerAscii(seg);
    }
    segments_.push_back(std::move(s));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

std::optional<std::vector<std::pair<std::string, std::string>>> Pattern::Match(std::string_view path) const {
  std::vector<std::pair<std::string, std::string>> params;
  std::string_view rest = RoutingPath(path);
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  // Kept apart from rest.empty() because an empty rest can still be one empty segment: "/a//"
  // loses one slash, and after "a" an empty segment remains, so the pattern "/a" does not match.
  bool exhausted = rest.empty();
  for (const Segment& s : segments_) {
    if (s.wildcard) {
      // Whatever is left, also nothing ("/docs" and "/docs/" reach "/docs/*").
      params.emplace_back("*", exhausted ? std::string() : std::string(rest));
      return params;
    }
    if (exhausted) return std::nullopt;
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
      exhausted = true;
      rest = {};
    } else {
      rest.remove_prefix(slash + 1);
    }
    if (s.param) {
      if (seg.empty()) return std::nullopt;
      int64_t ignored = 0;
      // The number is only checked; the handler gets the text as written, so "+07" stays "+07".
      if (s.int_constraint && !ParseInt64(seg, ignored)) return std::nullopt;
      params.emplace_back(s.text, std::string(seg));
    } else if (!http::EqualsIgnoreCase(seg, s.text)) {
      return std::nullopt;
    }
  }
  // Segments left over mean the path is longer than the pattern.
  if (!exhausted) return std::nullopt;
  return params;
}

// The routes as a tree of segments. A path's segments lead down from the root; at each level the
// fixed text (lower case), a parameter and an integer parameter are followed alike, so every
// route that matches is met, and the earliest one added wins.
struct Router::Node {
  std::unordered_map<std::string, std::unique_ptr<Node>> fixed;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> int_param;
  std::vector<int> ends;  // routes whose pattern ends here
  std::vector<int> rest;  // routes whose pattern has "*" here: the rest of the path, also none
};

struct Router::Found {
  int route = -1;
  uint16_t allowed = 0;
};

// What the rest of the chain needs; Next captures a pointer to it, small enough to be stored
// inside the std::function without an allocation.
struct Router::Cursor {
  const Router* router;
  http::Context* ctx;
  Walk* walk;
};

Router::Router() : tree_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::Use(Predicate applies, http::Handler layer) {
  UseStep(std::move(applies), [layer = std::move(layer)](http::Context& ctx, Walk&) { return layer(ctx); });
}

void Router::UseStep(Predicate applies, Step layer) {
  Entry e;
  e.applies = std::move(applies);
  e.step = std::move(layer);
  entries_.push_back(std::move(e));
}

void Router::Add(std::string_view method, std::string_view pattern, http::Handler handler) {
  Entry e;
  e.route = true;
  e.method = std::string(method);
  e.pattern.emplace(pattern);
  // Taken before route_names_ grows, so the index equals the route's position in route_names_,
  // route_entries_ and route_methods_, which must grow together.
  e.route_index = static_cast<int>(route_names_.size());
  Node* node = tree_.get();
  bool wildcard = false;
  for (const Pattern::Segment& seg : e.pattern->segments()) {
    if (seg.wildcard) {
      node->rest.push_back(e.route_index);
      wildcard = true;
      break;
    }
    // Parameter names are not part of the tree: "/a/:x" and "/a/:y" share a node, and Match
    // supplies the name later. For unseen fixed text the map creates an empty slot, filled below.
    std::unique_ptr<Node>* next = seg.param ? (seg.int_constraint ? &node->int_param : &node->param)
                                            : &node->fixed[seg.text];
    if (!*next) *next = std::make_unique<Node>();
    node = next->get();
  }
  if (!wildcard) node->ends.push_back(e.route_index);
  route_names_.push_back(http::RouteName{std::string(method), std::string(pattern)});
  // Must be read before the entry is pushed. A layer, a route, a layer and a route give {1, 3}.
  route_entries_.push_back(entries_.size());
  route_methods_.push_back(AnsweredMethods(method));
  e.handler = std::move(handler);
  // The handler is kept in the entry as well, since StartRoute calls it directly instead of
  // through the step.
  e.step = [handler = e.handler](http::Context& ctx, Walk&) { return handler(ctx); };
  entries_.push_back(std::move(e));
}

Router::Found Router::Find(std::string_view method, std::string_view path) const {
  Found found;
  path = RoutingPath(path);
  if (path.empty() || path.front() != '/') return found;
  path.remove_prefix(1);
  const uint16_t wanted = MethodBit(method);
  // Collects the methods of every matching route, also those that do not answer this one, for a
  // possible 405. The lowest index wins: with "/users/:id" added before "/users/me", both for GET,
  // "/users/me" reaches the parameter route.
  auto take = [&](const std::vector<int>& routes) {
    for (int r : routes) {
      const uint16_t bits = route_methods_[static_cast<size_t>(r)];
      found.allowed |= bits;
      if ((bits & wanted) != 0 && (found.route < 0 || r < found.route)) found.route = r;
    }
  };
  // Segments as Pattern::Match splits them: "/" has none, "a//b" has an empty one.
  std::string lower;
  auto visit = [&](auto&& self, const Node& node, std::string_view rest, bool exhausted) -> void {
    take(node.rest);
    if (exhausted) {
      take(node.ends);
      return;
    }
    const size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    const std::string_view after = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const bool last = slash == std::string_view::npos;
    if (!node.fixed.empty()) {
      lower.assign(seg);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // The look-up is over before the recursion overwrites the shared buffer.
      if (auto it = node.fixed.find(lower); it != node.fixed.end()) self(self, *it->second, after, last);
    }
    // As in Match, an empty segment can equal fixed text but cannot fill a parameter.
    if (seg.empty()) return;
    if (node.param) self(self, *node.param, after, last);
    int64_t ignored = 0;
    if (node.int_param && ParseInt64(seg, ignored)) self(self, *node.int_param, after, last);
  };
  visit(visit, *tree_, path, path.empty());
  return found;
}

MaybeError Router::Handle(http::Context& ctx, Walk& walk) const {
  const Found found = Find(ctx.request().method, ctx.request().path);
  walk.route = found.route;
  walk.allowed = found.allowed;
  // Next holds a pointer to this local, so it must not be called once Handle has returned; Resume
  // and Continue each make their own.
  Cursor cursor{this, &ctx, &walk};
  return WalkFrom(cursor, 0);
}

MaybeError Router::Resume(http::Context& ctx, Walk& walk) const {
  walk.may_block = true;
  // Cleared first, because a value left over would make a finished walk look stopped to the
  // caller.
  walk.deferral = Deferral::kNone;
  Cursor cursor{this, &ctx, &walk};
  return WalkFrom(cursor, walk.resume_at);
}

MaybeError Router::Continue(http::Context& ctx, Walk& walk) const {
  // may_block stays false, so the walk can stop again at a later layer or at the route.
  walk.deferral = Deferral::kNone;
  Cursor cursor{this, &ctx, &walk};
  return WalkFrom(cursor, walk.resume_at);
}

void Router::StartRoute(http::Context& ctx, Walk& walk, http::Reply reply) const {
  walk.deferral = Deferral::kNone;
  // For kLater, WalkFrom left the route's own entry in resume_at, with its path values not yet
  // set.
  walk.at = walk.resume_at;
  const Entry& e = entries_[walk.resume_at];
  auto params = e.pattern->Match(ctx.request().path);
  if (!params) {
    reply(NoRoute(ctx, walk));
    return;
  }
  ctx.SetParams(std::move(*params));
  e.handler.Start(ctx, std::move(reply));
}

MaybeError Router::WalkFrom(Cursor& cursor, size_t from) const {
  http::Context& ctx = *cursor.ctx;
  Walk& walk = *cursor.walk;
  // Only the route found is run; routes before it are passed over without a look.
  const size_t end = walk.route >= 0 ? route_entries_[static_cast<size_t>(walk.route)] + 1 : entries_.size();
  // With a route found, the loop ends just past its entry, so layers added after it do not run.
  // Without one, all applicable layers get their turn and every route is skipped, before the 404
  // or 405.
  for (size_t i = from; i < end; ++i) {
    const Entry& e = entries_[i];
    if (e.route) {
      if (e.route_index != walk.route) continue;
      // Stops before the path values are set and the handler runs, so resuming at this entry
      // repeats nothing. kLater needs both a loop and a handler that answers later; otherwise a
      // worker is needed.
      if (!walk.may_block) {
        walk.deferral = walk.loop != nullptr && e.handler.answers_later() ? Deferral::kLater : Deferral::kRoute;
        walk.resume_at = i;
        return std::nullopt;
      }
      auto params = e.pattern->Match(ctx.request().path);
      if (!params) break;
      ctx.SetParams(std::move(*params));
    } else if (e.applies && !e.applies(ctx.request())) {
      continue;
    }
    Cursor* c = &cursor;
    // A layer that returns without calling Next ends the chain there, and its result is the
    // request's.
    ctx.SetNext([c, i] { return c->router->WalkFrom(*c, i + 1); });
    // Defer and Wait copy this into resume_at. It is not restored when Next returns, so a layer
    // must stop the walk before calling Next, or a later entry would be resumed.
    walk.at = i;
    return e.step(ctx, walk);
  }
  return NoRoute(ctx, walk);
}

MaybeError Router::NoRoute(http::Context& ctx, const Walk& walk) const {
  // The path has routes, just none for this method: DELETE on a path with GET and POST routes gets
  // "GET, HEAD, POST".
  if (walk.allowed != 0) {
    std::string allow;
    for (size_t i = 0; i < kKnownMethods.size(); ++i) {
      if ((walk.allowed & (1u << i)) == 0) continue;
      if (!allow.empty()) allow += ", ";
      allow += kKnownMethods[i];
    }
    ctx.response().headers.Set("Allow", allow);
    return HttpError(405, "Method Not Allowed");
  }
  std::string message = "Cannot ";
  message += ctx.request().method;
  message += ' ';
  message += ctx.request().path;
  return HttpError(404, std::move(message));
}

void Group::Add(std::string_view method, std::string_view pattern, http::Handler handler) {
  std::string full = prefix_;
  // Plain joining adds no slash, so the pattern has to bring its own: "/api" and "users" would
  // give "/apiusers".
  full += pattern;
  router_.Add(method, full, std::move(handler));
}

}  // namespace nookery::server
