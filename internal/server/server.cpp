#include "internal/server/server.hpp"

#include <exception>

#include "internal/core/deadline.hpp"
#include "internal/core/log.hpp"

namespace nookery::server {

namespace {

bool IsGetOrHead(const http::Request& r) { return r.method == "GET" || r.method == "HEAD"; }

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
  build(router_);
  for (const auto& observer : observers_) observer->Routes(router_.route_names());
}

void Application::Serve(http::Request& request, http::Response& response) {
  if (!IsKnownMethod(request.method)) {
    response.Send(400, "text/plain; charset=utf-8", "Invalid http method");
    return;
  }
  http::Context ctx(request, response);
  Complete(ctx, std::chrono::steady_clock::now());
}

void Application::Complete(http::Context& ctx, std::chrono::steady_clock::time_point start) {
  Walk walk;
  if (IsGetOrHead(ctx.request()) &&
      static_files_.Serve(ctx.request(), ctx.response(), false) == StaticFiles::Found::kServed) {
    walk.file_served = true;
  } else {
    Run(ctx, walk, From::kStart);
  }
  Observe(ctx, walk, start);
}

http::Deferred Application::ServeInline(http::Request& request, http::Response& response) {
  return Inline(request, response, nullptr);
}

http::Deferred Application::ServeInline(http::Request& request, http::Response& response, http::Parking& parking) {
  return Inline(request, response, &parking);
}

http::Deferred Application::Inline(http::Request& request, http::Response& response, http::Parking* parking) {
  const auto start = std::chrono::steady_clock::now();
  if (!IsKnownMethod(request.method)) {
    response.Send(400, "text/plain; charset=utf-8", "Invalid http method");
    return {};
  }
  http::Context ctx(request, response);
  Walk walk;
  walk.may_block = false;
  if (IsGetOrHead(request)) {
    switch (static_files_.Serve(request, response, true)) {
      case StaticFiles::Found::kServed:
        walk.file_served = true;
        Observe(ctx, walk, start);
        return {};
      case StaticFiles::Found::kMustRead:
        // Nothing has run yet: the worker serves the whole request.
        return [this, start, &request, &response] {
          http::Context worker_ctx(request, response);
          Complete(worker_ctx, start);
        };
      case StaticFiles::Found::kNoFile:
        break;
    }
  }
  if (parking != nullptr) walk.loop = &parking->loop();
  if (Run(ctx, walk, From::kStart)) {
    Observe(ctx, walk, start);
    return {};
  }
  // The verified token and the headers set so far go along.
  auto pending = std::make_shared<Pending>(Pending{std::move(ctx), std::move(walk), start, nullptr});
  if (pending->walk.deferral == Deferral::kRoute || pending->walk.deferral == Deferral::kStep) {
    return [this, pending] {
      pending->walk.may_block = true;
      Run(pending->ctx, pending->walk, From::kResume);
      Observe(pending->ctx, pending->walk, pending->start);
    };
  }
  pending->parked = parking->Park();
  GoOn(std::move(pending));
  return {};
}

void Application::GoOn(std::shared_ptr<Pending> pending) {
  Walk& walk = pending->walk;
  switch (walk.deferral) {
    case Deferral::kNone:
      return;
    case Deferral::kRoute:
    case Deferral::kStep:
      pending->parked->Hand([this, pending] {
        pending->walk.may_block = true;
        Run(pending->ctx, pending->walk, From::kResume);
        Observe(pending->ctx, pending->walk, pending->start);
      });
      return;
    case Deferral::kWait: {
      WaitFor read = std::move(walk.wait);
      walk.wait = nullptr;
      try {
        read(walk.loop, [this, pending](Result<bool> answer) mutable {
          pending->walk.waited = std::move(answer);
          if (!Run(pending->ctx, pending->walk, From::kContinue)) {
            GoOn(std::move(pending));
            return;
          }
          Observe(pending->ctx, pending->walk, pending->start);
          pending->parked->Send();
        });
      } catch (...) {
        Finish(pending, FromException(std::current_exception()));
      }
      return;
    }
    case Deferral::kLater:
      pending->ctx.SetLoop(walk.loop);
      try {
        router_.StartRoute(pending->ctx, walk,
                           [this, pending](MaybeError error) { Finish(pending, std::move(error)); });
      } catch (...) {
        // Thrown before the handler passed its reply on; should it answer after all, that is ignored.
        Finish(pending, FromException(std::current_exception()));
      }
      return;
  }
}

void Application::Finish(const std::shared_ptr<Pending>& pending, MaybeError error) {
  if (pending->answered) return;
  pending->answered = true;
  pending->ctx.SetLoop(nullptr);
  Settle(pending->ctx, std::move(error));
  Observe(pending->ctx, pending->walk, pending->start);
  pending->parked->Send();
}

void Application::Observe(http::Context& ctx, const Walk& walk, std::chrono::steady_clock::time_point start,
                          std::string_view label) {
  if (observers_.empty()) return;
  const http::Request& request = ctx.request();
  const http::Response& response = ctx.response();
  // The route the request reached, or would have reached had a layer not answered first.
  int index = walk.file_served ? -1 : walk.route;
  std::string_view route = http::kNoRoute;
  if (!label.empty()) {
    route = label;
  } else if (walk.file_served) {
    route = http::kStaticRoute;
  } else if (index >= 0) {
    route = router_.route_names()[static_cast<size_t>(index)].pattern;
  }
  const int status = response.status;
  const bool bodiless = request.method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
  http::FinishedRequest finished{
      request, response, index, route,
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start),
      bodiless ? 0 : response.BodySize()};
  for (const auto& observer : observers_) {
    try {
      observer->Finished(finished);
    } catch (...) {
      // What records a request never costs the request its answer.
    }
  }
}

bool Application::Run(http::Context& ctx, Walk& walk, From from) {
  MaybeError error;
  // Going on after a wait, the note is that read's (set as its answer came).
  if (from != From::kContinue) ClearDeadlineNote();
  try {
    switch (from) {
      case From::kStart:
        error = router_.Handle(ctx, walk);
        break;
      case From::kResume:
        error = router_.Resume(ctx, walk);
        break;
      case From::kContinue:
        error = router_.Continue(ctx, walk);
        break;
    }
  } catch (...) {
    // The layers ahead of the recovery layer get here, and a walk that a worker goes on with,
    // past that layer already; the transport must never see it.
    error = FromException(std::current_exception());
  }
  if (walk.deferral != Deferral::kNone) return false;
  Settle(ctx, std::move(error));
  // A HEAD answer keeps the GET's body here: the transport sends its length but not the bytes.
  return true;
}

void Application::Settle(http::Context& ctx, MaybeError error) {
  // A failure that came from a wait running out of time, or from the database being away, is
  // not this request being wrong, whatever status the handler chose: the client may try again.
  // Neither is an internal error, so neither is mailed.
  const bool late = error && DeadlineExceeded();
  if (error && (late || DatabaseUnavailable() || error->is_unavailable())) {
    LogLine("answered 503 to " + ctx.request().method + " " + ctx.request().path + ": " + error->message());
    error = HttpError(503, std::string(late ? kDeadlineMessage : kDatabaseAwayMessage));
    ctx.response().headers.Set("Retry-After", std::to_string(kDatabaseRetryAfterSeconds));
  }
  if (error) Answer(ctx, *error);
}

void Application::ServeError(const Error& error, http::Response& response) {
  http::Request request;
  http::Context ctx(request, response);
  Answer(ctx, error);
}

void Application::ServeRefused(const Error& error, const http::Request& request, http::Response& response) {
  const auto start = std::chrono::steady_clock::now();
  http::Request known;
  known.remote_address = request.remote_address;
  http::Context ctx(known, response);
  Answer(ctx, error);
  Observe(ctx, Walk{}, start, http::kRefusedRoute);
}

void Application::Answer(http::Context& ctx, const Error& error) {
  try {
    if (!error_handler_(ctx, error)) return;
  } catch (...) {
  }
  ctx.response().Send(500, "text/plain; charset=utf-8", std::string(ReasonPhrase(500)));
}

}  // namespace nookery::server
