#pragma once
// Plain request/response types that every layer above the transport sees.
// The transport (server.cpp) is the only code that knows the HTTP library; everything else
// reads a Request and fills a Response through a Context.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"

// The request's zone is only pointed at here; the time-zone layer looks it up.
namespace date {
class time_zone;
}

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace nookery::http {

// ASCII case-insensitive comparison, as header names and route paths are matched.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);

// Header fields in the order received or set; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // Value of the last field with this name, as the time-zone layer and the guard read it.
  std::optional<std::string_view> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  // Replaces every field of this name with one field.
  void Set(std::string_view name, std::string_view value);
  // Adds a field, keeping those already there.
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  // Adds a token to a comma-separated list field such as Vary, unless it is already listed.
  void AppendToList(std::string_view name, std::string_view token);
  void Clear() { fields_.clear(); }

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // the request target as received: path and query
  std::string path;    // the target up to '?', not percent-decoded
  std::string query;   // after '?', without it
  Headers headers;
  std::string body;
  // The connection's peer address ("127.0.0.1"); empty when the request came from no socket.
  std::string remote_address;
};

// A body too large to hold in memory (an archive already written to a file): the transport sends
// it after the head one piece at a time, reading the next piece once the last one is out.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The whole length, sent as Content-Length.
  virtual std::uint64_t size() const = 0;
  // Fills up to `capacity` bytes with the next piece; 0 at the end. An error, or an end before
  // size() bytes, closes the connection: the head has promised the length.
  virtual Result<std::size_t> Read(char* into, std::size_t capacity) = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body comes from here instead of `body`.
  std::shared_ptr<BodySource> stream;

  std::uint64_t BodySize() const { return stream ? stream->size() : body.size(); }

  // Sets status, content type and body in one go.
  void Send(int status_code, std::string_view content_type, std::string body_text);
  // Back to 200 with no body and no content type, as a layer that passes the request on leaves it.
  void Reset();
};

// What the token guard read from the request's verified bearer token.
struct VerifiedToken {
  // The "name" claim; absent when the token carries none or it is not a text.
  std::optional<std::string> name;
  // The "uid" claim when the token carries one (0, which no user has, when it is no whole number).
  std::optional<std::int64_t> uid;
};

class Context;

// How a handler that answers later answers: nothing when it has written its response, or the
// error to answer. Called once.
using Reply = std::move_only_function<void(MaybeError)>;

// A route handler or a layer, one of two kinds, told apart by the function it is made from:
//   MaybeError(Context&)   answers before it returns: nothing when it has written its response,
//                          or the error to answer;
//   void(Context&, Reply)  starts reads that do not block (ctx.loop(), see internal/db/async.hpp)
//                          and answers through the Reply when they are done. A route of this kind
//                          runs on the I/O thread. Called as the first kind (on a worker, where
//                          ctx.loop() is null), its reads block and it answers before it returns.
class Handler {
 public:
  using Now = std::function<MaybeError(Context&)>;
  using Later = std::function<void(Context&, Reply)>;

  Handler() = default;
  Handler(std::nullptr_t) {}
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Handler> && std::is_invocable_r_v<MaybeError, F&, Context&>)
  Handler(F f) : now_(std::move(f)) {}
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Handler> && !std::is_invocable_v<F&, Context&> &&
             std::is_invocable_v<F&, Context&, Reply>)
  Handler(F f) : later_(std::move(f)) {}

  explicit operator bool() const { return now_ || later_; }
  bool answers_later() const { return static_cast<bool>(later_); }

  MaybeError operator()(Context& ctx) const;
  // Starts a handler of the second kind (the first answers at once).
  void Start(Context& ctx, Reply reply) const;

 private:
  Now now_;
  Later later_;
};

class Context {
 public:
  Context(Request& request, Response& response) : request_(request), response_(response) {}

  Request& request() { return request_; }
  const Request& request() const { return request_; }
  Response& response() { return response_; }

  // Path values of the matched route, exactly as written in the request path.
  std::string_view Param(std::string_view name) const;
  void SetParams(std::vector<std::pair<std::string, std::string>> params) { params_ = std::move(params); }
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }

  // The token the guard verified; null where the guard did not run or let the request pass without one.
  const VerifiedToken* verified_token() const { return verified_token_ ? &*verified_token_ : nullptr; }
  void SetVerifiedToken(VerifiedToken token) { verified_token_ = std::move(token); }
  // The caller's name from the verified token; fails when there is no token or it carries no name.
  Result<std::string_view> caller_name() const;

  // The zone name the Timezone header carried, unchecked and exactly as received; absent without it.
  const std::optional<std::string>& zone_name() const { return zone_name_; }
  void SetZoneName(std::string name) { zone_name_ = std::move(name); }
  // The zone that name names, looked up once by the time-zone layer; null without a header or when
  // the name is unknown or refused, and then dates are written as stored.
  const date::time_zone* zone() const { return zone_; }
  void SetZone(const date::time_zone* zone) { zone_ = zone; }

  // The event loop of the I/O thread serving the request, for reads that do not block; null
  // where blocking is allowed (a worker, a test).
  boost::asio::io_context* loop() const { return loop_; }
  void SetLoop(boost::asio::io_context* loop) { loop_ = loop; }

  // Writes a JSON body with the given status; the text must already be JSON.
  void Json(int status, std::string json_text);

  // Runs the rest of the layer chain; set by the chain that calls a middleware.
  MaybeError Next();
  void SetNext(std::function<MaybeError()> next) { next_ = std::move(next); }

 private:
  Request& request_;
  Response& response_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::optional<VerifiedToken> verified_token_;
  std::optional<std::string> zone_name_;
  const date::time_zone* zone_ = nullptr;
  boost::asio::io_context* loop_ = nullptr;
  std::function<MaybeError()> next_;
};

}  // namespace nookery::http
