#include "internal/server/router.hpp"

#include <array>

namespace nookery::server {

namespace {

constexpr std::array<std::string_view, 9> kKnownMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                           "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// The path as routes see it: one trailing slash dropped ("/" stays "/").
std::string_view RoutingPath(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

constexpr std::string_view kDeferred = "deferred to a worker thread";

}  // namespace

Error Defer(Walk& walk) {
  walk.deferred = true;
  return Error(std::string(kDeferred));
}

bool IsKnownMethod(std::string_view method) {
  for (auto m : kKnownMethods) {
    if (m == method) return true;
  }
  return false;
}


Pattern::Pattern(std::string_view pattern) : text_(pattern) {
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
      if (s.int_constraint && !ParseInt64(seg, ignored)) return std::nullopt;
      params.emplace_back(s.text, std::string(seg));
    } else if (!http::EqualsIgnoreCase(seg, s.text)) {
      return std::nullopt;
    }
  }
  if (!exhausted) return std::nullopt;
  return params;
}

// What the rest of the chain needs; Next captures a pointer to it, small enough to be stored
// inside the std::function without an allocation.
struct Router::Cursor {
  const Router* router;
  http::Context* ctx;
  Walk* walk;
  std::string_view path;
};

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
  e.route_index = static_cast<int>(route_names_.size());
  route_names_.push_back(RouteName{std::string(method), std::string(pattern)});
  e.step = [handler = std::move(handler)](http::Context& ctx, Walk&) { return handler(ctx); };
  entries_.push_back(std::move(e));
}

MaybeError Router::Handle(http::Context& ctx) const {
  Walk walk;
  return Handle(ctx, walk);
}

MaybeError Router::Handle(http::Context& ctx, Walk& walk) const {
  Cursor cursor{this, &ctx, &walk, ctx.request().path};
  return WalkFrom(cursor, 0);
}

MaybeError Router::WalkFrom(Cursor& cursor, size_t from) const {
  http::Context& ctx = *cursor.ctx;
  const std::string& method = ctx.request().method;
  for (size_t i = from; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.route) {
      if (e.method != method && !(method == "HEAD" && e.method == "GET")) continue;
      auto params = e.pattern->Match(cursor.path);
      if (!params) continue;
      cursor.walk->route = e.route_index;
      if (cursor.walk->stop_before_blocking) return Defer(*cursor.walk);
      ctx.SetParams(std::move(*params));
    } else if (e.applies && !e.applies(ctx.request())) {
      continue;
    }
    Cursor* c = &cursor;
    ctx.SetNext([c, i] { return c->router->WalkFrom(*c, i + 1); });
    return e.step(ctx, *cursor.walk);
  }
  return NoRoute(ctx, cursor.path);
}

int Router::FindRoute(const http::Request& request) const {
  std::string_view path = request.path;
  for (const Entry& e : entries_) {
    if (!e.route) continue;
    if (e.method != request.method && !(request.method == "HEAD" && e.method == "GET")) continue;
    if (e.pattern->Match(path)) return e.route_index;
  }
  return -1;
}

MaybeError Router::NoRoute(http::Context& ctx, std::string_view path) const {
  std::string allow;
  for (auto m : kKnownMethods) {
    for (const Entry& e : entries_) {
      if (!e.route) continue;
      if (e.method != m && !(m == "HEAD" && e.method == "GET")) continue;
      if (!e.pattern->Match(path)) continue;
      if (!allow.empty()) allow += ", ";
      allow += m;
      break;
    }
  }
  if (!allow.empty()) {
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
  full += pattern;
  router_.Add(method, full, std::move(handler));
}

}  // namespace nookery::server
