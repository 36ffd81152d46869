#pragma once
// The HTTP/1.1 transport: accepts connections, reads requests within the limits below, lets the
// application answer on the I/O thread what needs no blocking work, hands the rest to a worker
// thread, and writes the answers in order.
// Only server.cpp knows the HTTP library; callers see the plain types of message.hpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::http {

// What ServeInline leaves for a worker thread: it finishes the answer in the response.
using Deferred = std::move_only_function<void()>;

// A request the application answers later on its I/O thread; used once, on that thread.
class Parked {
 public:
  virtual ~Parked() = default;
  // Sends the response as it stands.
  virtual void Send() = 0;
  // Hands the rest of the work to a worker thread, which then sends the response.
  virtual void Hand(Deferred rest) = 0;
};

// What the I/O thread offers the application for answering later without a worker: its event
// loop, where reads that do not block run, and a hold on the connection (with its request and
// response) until the answer is done. A request once parked is the application's to finish.
class Parking {
 public:
  virtual ~Parking() = default;
  virtual boost::asio::io_context& loop() = 0;
  virtual std::shared_ptr<Parked> Park() = 0;
};

// What the transport calls; implemented by the application (internal/server).
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // A request that was read in full, answered start to end. May block (database, bcrypt).
  virtual void Serve(Request& request, Response& response) = 0;
  // A request that could not be read: too large a body (413), too long a head (431), or
  // unreadable (400 with the parser's text). The answer goes through the error handler.
  virtual void ServeError(const Error& error, Response& response) = 0;
  // The same, with what is known of the request (the peer's address; nothing the parser refused),
  // so that the refusal is counted and logged like any answer. The default answers as ServeError.
  virtual void ServeRefused(const Error& error, const Request& request, Response& response) {
    (void)request;
    ServeError(error, response);
  }
  // Runs first, on the I/O thread, which must never block. Answers the request and returns
  // nothing when no blocking work lies on its way (a cached file, a refusal); otherwise returns
  // the rest of the work, which the transport runs on a worker thread. The request and the
  // response stay in place until the answer is written. The default leaves all of Serve to the
  // workers.
  virtual Deferred ServeInline(Request& request, Response& response) {
    return [this, &request, &response] { Serve(request, response); };
  }
  // What the transport calls: ServeInline, with the means to park the request (Parking::Park)
  // and answer it later on this thread. A parked request gets no Deferred run for it.
  virtual Deferred ServeInline(Request& request, Response& response, Parking& parking) {
    (void)parking;
    return ServeInline(request, response);
  }
};

struct ServerOptions {
  size_t max_body_bytes = 4 * 1024 * 1024;  // 413 above this
  size_t max_head_bytes = 4096;             // request line and headers together; 431 above this
  // A connection must deliver a complete request head within this time of opening, or of the
  // first byte of a later request, else it is closed; this ends both silent and dribbling clients.
  std::chrono::milliseconds head_timeout{10'000};
  // Longest wait for the rest of a body once the head has arrived.
  std::chrono::milliseconds body_timeout{30'000};
  // How long a keep-alive connection may sit without a byte after an answer.
  std::chrono::milliseconds idle_timeout{60'000};
  // Longest wait for a client to take an answer; a peer that stops reading is closed.
  std::chrono::milliseconds write_timeout{30'000};
  // 0: one per core.
  unsigned io_threads = 0;
  // Threads that run the application; 0: a bounded default.
  unsigned worker_threads = 0;
};

class Server {
 public:
  virtual ~Server() = default;
  // Serves until Stop; does not return before.
  virtual void Run() = 0;
  // Ends Run at once, cutting what is in flight (tests; the service drains first).
  virtual void Stop() = 0;
  // Stops accepting, closes the connections that wait for a request, and lets every other finish
  // the request it is reading or answering (then it closes). Returns once no connection is left,
  // or when `grace` has passed; true when none was left. Run goes on until Stop.
  virtual bool Drain(std::chrono::milliseconds grace) = 0;
  // The bound port, also when the system chose it.
  virtual uint16_t port() const = 0;
  // Connections open right now.
  virtual int64_t open_connections() const = 0;
};

// Binds ":"+port on every IPv4 address (empty port: the system chooses). On failure the error
// text is "failed to listen: " followed by the system's text.
Result<std::unique_ptr<Server>> Listen(std::string_view port, RequestHandler& handler,
                                       const ServerOptions& options = {});
// The same on one address: an address literal ("127.0.0.1", "::1", "[::1]") or a host name,
// bound at the first address it resolves to; an empty host is every IPv4 address, as above.
Result<std::unique_ptr<Server>> Listen(std::string_view host, std::string_view port, RequestHandler& handler,
                                       const ServerOptions& options = {});

}  // namespace nookery::http
