#include "internal/server/server.hpp"

#include <exception>

#include "internal/core/deadline.hpp"
#include "internal/core/log.hpp"

namespace nookery::server {

namespace {

bool IsGetOrHead(const http::Request& r) { return r.method == "GET" || r.method == "HEAD"; }

Error FromException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    return err;
  } catch (const std::exception& ex) {
    return Error(ex.what());
  } catch (...) {
    return Error("unknown panic");
  }
}

}  // namespace

http::Handler NewRecover() {
  return [](http::Context& ctx) -> MaybeError {
    try {
      return ctx.Next();
    } catch (...) {
      return FromException(std::current_exception());
    }
  };
}

Application::Application(ApplicationParts parts, const std::function<void(Router&)>& build)
    : alerts_(std::move(parts.alerts)),
      static_files_(std::move(parts.static_files)),
      error_handler_(std::move(parts.error_handler)),
      observers_(std::move(parts.observers)) {
  router_.UseStep(IsGetOrHead, [this](http::Context& ctx, Walk& walk) -> MaybeError {
    if (walk.no_file) return ctx.Next();
    switch (static_files_.Serve(ctx.request(), ctx.response(), walk.stop_before_blocking)) {
      case StaticFiles::Found::kServed:
        walk.file_served = true;
        return std::nullopt;
      case StaticFiles::Found::kMustRead:
        return Defer(walk);
      case StaticFiles::Found::kNoFile:
        break;
    }
    walk.no_file = true;
    return ctx.Next();
  });
  build(router_);
  for (const auto& observer : observers_) observer->Routes(router_.route_names());
}

void Application::Serve(http::Request& request, http::Response& response) {
  if (!IsKnownMethod(request.method)) {
    response.Send(400, "text/plain; charset=utf-8", "Invalid http method");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  http::Context ctx(request, response);
  Walk walk;
  Run(ctx, walk);
  Observe(ctx, walk, start);
}

http::Deferred Application::ServeInline(http::Request& request, http::Response& response) {
  const auto start = std::chrono::steady_clock::now();
  if (!IsKnownMethod(request.method)) {
    response.Send(400, "text/plain; charset=utf-8", "Invalid http method");
    return {};
  }
  http::Context ctx(request, response);
  Walk walk;
  walk.stop_before_blocking = true;
  if (Run(ctx, walk)) {
    Observe(ctx, walk, start);
    return {};
  }
  // The locals (the verified token among them) go along; the response starts afresh, as the
  // second walk sets again whatever the first had set.
  struct Rest {
    http::Context ctx;
    Walk walk;
  };
  walk.stop_before_blocking = false;
  walk.deferred = false;
  return [this, start, rest = std::make_unique<Rest>(Rest{std::move(ctx), walk})] {
    rest->ctx.response() = http::Response{};
    Run(rest->ctx, rest->walk);
    Observe(rest->ctx, rest->walk, start);
  };
}

void Application::Observe(http::Context& ctx, const Walk& walk, std::chrono::steady_clock::time_point start) {
  if (observers_.empty()) return;
  const http::Request& request = ctx.request();
  const http::Response& response = ctx.response();
  int index = walk.route;
  std::string_view route = kNoRoute;
  if (walk.file_served) {
    route = kStaticRoute;
  } else {
    if (index < 0) index = router_.FindRoute(request);
    if (index >= 0) route = router_.route_names()[static_cast<size_t>(index)].pattern;
  }
  const int status = response.status;
  const bool bodiless = request.method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
  FinishedRequest finished{request, response, index, route,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start),
                           bodiless ? 0 : static_cast<uint64_t>(response.body.size())};
  for (const auto& observer : observers_) {
    try {
      observer->Finished(finished);
    } catch (...) {
      // What records a request never costs the request its answer.
    }
  }
}

bool Application::Run(http::Context& ctx, Walk& walk) {
  MaybeError error;
  ClearDeadlineNote();
  try {
    error = router_.Handle(ctx, walk);
  } catch (...) {
    // Only the layers ahead of the recovery layer get here; the transport must never see it.
    error = FromException(std::current_exception());
  }
  if (walk.deferred) return false;
  // A failure that came from a wait running out of time is the database being slow or stuck,
  // not this request being wrong, whatever status the handler chose: the client may try again.
  if (error && DeadlineExceeded()) {
    LogLine("answered 503 to " + ctx.request().method + " " + ctx.request().path + ": " + error->message());
    error = HttpError(503, std::string(kDeadlineMessage));
  }
  if (error) Answer(ctx, *error);
  // A HEAD answer keeps the GET's body here: the transport sends its length but not the bytes.
  return true;
}

void Application::ServeError(const Error& error, http::Response& response) {
  http::Request request;
  http::Context ctx(request, response);
  Answer(ctx, error);
}

void Application::Answer(http::Context& ctx, const Error& error) {
  try {
    if (!error_handler_(ctx, error)) return;
  } catch (...) {
  }
  ctx.response().Send(500, "text/plain; charset=utf-8", std::string(ReasonPhrase(500)));
}

}  // namespace nookery::server
