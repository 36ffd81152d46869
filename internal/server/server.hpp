#pragma once
// The HTTP application: the static files first, then the chain of layers and routes, and where
// errors become answers. What the chain holds is decided by the app module (internal/app).
//
//   router.hpp        path patterns, the layer/route chain, the "/api" group
//   static_files.hpp  the web directory, first for every GET and HEAD
//   cors.hpp          GetCORSConfig and the cross-origin layer
//   guard.hpp         GetJWTConfig and the bearer-token guard
//   error_handler.hpp GetErrorHandler, where errors become answers

#include <chrono>
#include <functional>
#include <vector>
#include <memory>

#include "internal/http/message.hpp"
#include "internal/http/observer.hpp"
#include "internal/http/server.hpp"
#include "internal/server/error_handler.hpp"
#include "internal/server/router.hpp"
#include "internal/server/static_files.hpp"

namespace nookery::server {

// The error of a request whose database wait ran out of time, answered with 503.
inline constexpr std::string_view kDeadlineMessage =
    "The database did not answer in time; please try again in a moment.";
// The error of a request that met the database away (refused, lost, restarting), answered with 503.
inline constexpr std::string_view kDatabaseAwayMessage =
    "The database cannot be reached at the moment; please try again in a moment.";
// Both carry Retry-After with this many seconds.
inline constexpr int kDatabaseRetryAfterSeconds = 5;

struct ApplicationParts {
  StaticOptions static_files;
  ErrorHandler error_handler;
  // The sender the error handler queues alert mails with; may be empty.
  std::shared_ptr<AlertSender> alerts;
  // Told of every answered request (metrics, access log).
  std::vector<std::shared_ptr<http::RequestObserver>> observers;
};

class Application : public http::RequestHandler {
 public:
  // `build` fills the chain that follows the static files; the observers learn its routes after.
  Application(ApplicationParts parts, const std::function<void(Router&)>& build);

  void Serve(http::Request& request, http::Response& response) override;
  void ServeError(const Error& error, http::Response& response) override;
  // The transport's refusal of what it could not read, answered as ServeError and observed under
  // the route label "refused".
  void ServeRefused(const Error& error, const http::Request& request, http::Response& response) override;
  // On the I/O thread: the method check, a file from the cache (an absent one told by the index of
  // names), then the chain up to the first step that may block (the route's handler, the guard's
  // read of a token's user). A request that gets no further is answered here; otherwise a worker
  // goes on from that step, once. A file not yet read sends the whole request to a worker.
  http::Deferred ServeInline(http::Request& request, http::Response& response) override;
  // The same where the transport lets a request be parked: a route whose handler answers later,
  // and the guard's read of a token's user, then run on the I/O thread with reads that do not
  // block, and the chain goes on there when their answer arrives. Only what must block still goes
  // to a worker.
  http::Deferred ServeInline(http::Request& request, http::Response& response, http::Parking& parking) override;

  // The background sender of error alert mails.
  AlertSender& Alerts() const { return *alerts_; }

 private:
  // A request whose walk stopped on the I/O thread: what goes on with it, on a worker or on the
  // loop (parked then).
  struct Pending {
    http::Context ctx;
    Walk walk;
    std::chrono::steady_clock::time_point start;
    std::shared_ptr<http::Parked> parked;
    bool answered = false;
  };
  enum class From { kStart, kResume, kContinue };

  http::Deferred Inline(http::Request& request, http::Response& response, http::Parking* parking);
  // Serve after the method check, where blocking is allowed.
  void Complete(http::Context& ctx, std::chrono::steady_clock::time_point start);
  // The chain with the error handling of Serve, from its start, from where the walk stopped on a
  // worker (kResume) or on the loop (kContinue). False when the walk stopped again.
  bool Run(http::Context& ctx, Walk& walk, From from);
  // Where a parked walk that stopped goes on: a worker, the wait's read, the route's handler.
  void GoOn(std::shared_ptr<Pending> pending);
  // The answer of a route whose handler answered later.
  void Finish(const std::shared_ptr<Pending>& pending, MaybeError error);
  // A failure as the answer: 503 after a wait that ran out of time or with the database away,
  // else the error handler's.
  void Settle(http::Context& ctx, MaybeError error);
  void Answer(http::Context& ctx, const Error& error);
  void Observe(http::Context& ctx, const Walk& walk, std::chrono::steady_clock::time_point start,
               std::string_view label = {});

  std::shared_ptr<AlertSender> alerts_;
  StaticFiles static_files_;
  Router router_;
  ErrorHandler error_handler_;
  std::vector<std::shared_ptr<http::RequestObserver>> observers_;
};

// Panic recovery: an exception escaping later code becomes the request's error (its what()
// text; "unknown panic" for anything that is no exception), answered 500.
http::Handler NewRecover();

}  // namespace nookery::server
