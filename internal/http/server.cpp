#include "internal/http/server.hpp"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "internal/http/http_date.hpp"

namespace nookery::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// After an answer that ends the connection, unread input is drained for at most this long so
// that closing with data still queued does not reset the connection before the client reads it.
constexpr std::chrono::milliseconds kLingerTime{1'000};
// Pause before accepting again when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
constexpr size_t kFirstReadSize = 4096;
// Reads into a body take up to this much at a time.
constexpr size_t kBodyReadSize = 64 * 1024;
// Between pipelined requests a buffer grown beyond this is given back (an idle connection gives
// back all of them).
constexpr size_t kKeptBufferBytes = 16 * 1024;
// After this many connections closed, and at least half of those open at the most, the memory
// they held is handed back to the system.
constexpr int64_t kTrimAfterClosed = 64;

constexpr size_t kJoinedBodyBytes = 16 * 1024;
// A streamed body goes out in pieces of this size; only one is held at a time.
constexpr size_t kPieceBytes = 64 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The Date header value, rendered once a second per thread.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = -1;
  thread_local char text[40];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::string formatted = FormatHTTPDate(now);
    length = formatted.copy(text, sizeof(text));
    cached_second = now;
  }
  return {text, length};
}

// Header text the application set may come from a client; a CR or LF in it would let that
// client add headers or a second answer of its own, so those bytes are dropped.
void AppendFieldText(std::string& out, std::string_view text) {
  if (text.find_first_of("\r\n", 0) == std::string_view::npos && text.find('\0') == std::string_view::npos) {
    out.append(text);
    return;
  }
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
}

bool IsFramingField(std::string_view name) {
  return EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding") ||
         EqualsIgnoreCase(name, "Connection") || EqualsIgnoreCase(name, "Date");
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The codings of every Transfer-Encoding field in order, lower-cased; empty items kept, so
// that "chunked," does not read as chunked.
std::vector<std::string> TransferCodings(const bhttp::request_parser<bhttp::string_body>::value_type& head) {
  std::vector<std::string> codings;
  auto [first, last] = head.equal_range(bhttp::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    std::string_view list = it->value();
    for (;;) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      codings.push_back(ToLowerAscii(item));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return codings;
}

// Refusals the parser does not make itself. A body framed by anything but a final "chunked"
// has no length a server can know, and reading it as empty would answer the client's body as a
// request of its own (RFC 9112 6.3); such a connection is closed after the 400.
MaybeError CheckHead(const bhttp::request_parser<bhttp::string_body>::value_type& head) {
  if (head.count(bhttp::field::transfer_encoding) > 0) {
    std::vector<std::string> codings = TransferCodings(head);
    bool last_chunked = !codings.empty() && codings.back() == "chunked";
    bool chunked_once = std::count(codings.begin(), codings.end(), "chunked") == 1;
    if (!last_chunked || !chunked_once || head.count(bhttp::field::content_length) > 0) {
      return HttpError(400, bhttp::make_error_code(bhttp::error::bad_transfer_encoding).message());
    }
  }
  // HTTP/1.1 requires a Host field.
  if (head.version() >= 11 && head.count(bhttp::field::host) == 0) return HttpError(400, "missing Host header");
  return std::nullopt;
}

// Empties the pair for the next request, keeping small buffers and dropping large ones.
void Recycle(Request& request, Response& response) {
  auto clear = [](std::string& s) {
    if (s.capacity() > kKeptBufferBytes) {
      std::string().swap(s);
    } else {
      s.clear();
    }
  };
  request.method.clear();
  request.target.clear();
  request.path.clear();
  request.query.clear();
  request.headers.Clear();
  clear(request.body);
  response.status = 200;
  response.headers.Clear();
  clear(response.body);
  response.stream.reset();
}

class ServerImpl;

class Connection final : public Parking, public Parked, public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerImpl& server, tcp::socket socket);
  ~Connection() override;
  void Start();

  // Parking: the application keeps the connection while a read that does not block runs.
  asio::io_context& loop() override { return static_cast<asio::io_context&>(socket_.get_executor().context()); }
  std::shared_ptr<Parked> Park() override {
    parked_ = true;
    return shared_from_this();
  }
  // Parked, on the I/O thread.
  void Send() override { Write(); }
  void Hand(Deferred rest) override;

 private:
  void WaitForRequest(bool fresh);
  void ReadFirst(bool fresh);
  void ReleaseBuffers();
  void Parse();
  void ReadMore();
  void OnReadError(error_code ec);
  void Dispatch();
  template <typename Work>
  void Guarded(Work&& work);
  void Fail(Error error);
  void Write();
  void Format();
  error_code SendSome();
  void Continue(error_code ec);
  void SendFromWorker();
  void OnWritten(error_code ec);
  void SendPiece();
  void Linger();
  void Drain();
  void Close();

 public:
  // During a drain: closes the connection when no byte of a next request is here yet.
  void CloseIfWaiting();

 private:
  bool NothingArrived();

  void SetDeadline(Clock::time_point deadline);
  void ArmTimer(Clock::time_point at);
  void OnTimer(error_code ec);

  ServerImpl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  Request request_;
  Response response_;
  std::string head_out_;
  // What is still to be sent of the current answer.
  std::array<asio::const_buffer, 2> out_{};
  // Bytes of a streamed body still to send after the head, and the piece being sent.
  std::uint64_t stream_left_ = 0;
  std::vector<char> piece_;
  bool head_request_ = false;
  bool http10_ = false;
  bool keep_alive_ = false;
  bool head_done_ = false;
  // Head bytes the parser has already taken from the buffer for the current request.
  size_t head_read_ = 0;
  // Set while the application holds the request: no deadline runs then.
  bool serving_ = false;
  // The application took the request to answer it later (Park).
  bool parked_ = false;
  bool closed_ = false;
  // Between requests, before a byte of the next one was read: a drain may close it.
  bool waiting_ = false;
  size_t context_index_ = 0;
  std::list<Connection*>::iterator registered_;
};

class ServerImpl final : public Server {
 public:
  ServerImpl(RequestHandler& handler, const ServerOptions& options)
      : handler_(handler),
        options_(options),
        timer_step_(std::max<Clock::duration>(
            std::chrono::milliseconds(1),
            std::min({options.head_timeout, options.body_timeout, options.idle_timeout, options.write_timeout}))) {
    unsigned io = options_.io_threads ? options_.io_threads : UsableCores();
    unsigned workers = options_.worker_threads ? options_.worker_threads : std::max(4u, 2 * UsableCores());
    for (unsigned i = 0; i < io; ++i) {
      contexts_.push_back(std::make_unique<asio::io_context>(1));
      guards_.emplace_back(contexts_.back()->get_executor());
    }
    registries_ = std::vector<Registry>(io);
    acceptor_.emplace(*contexts_[0]);
    retry_timer_.emplace(*contexts_[0]);
    workers_.emplace(workers);
  }

  ~ServerImpl() override {
    Stop();
    // Queued application calls hold connections; drop them while every context still exists.
    workers_->join();
    workers_.reset();
    retry_timer_.reset();
    acceptor_.reset();
    // Destroying a context destroys the handlers it holds, and with them the last connections.
    for (auto& context : contexts_) context.reset();
  }

  // An empty host binds every IPv4 address; otherwise an address literal (IPv6 with or without
  // brackets) or a name, bound at its first address.
  MaybeError Bind(std::string_view host_text, std::string_view port_text) {
    const std::string where = host_text.empty() ? "tcp4 :" + std::string(port_text)
                                                : "tcp " + std::string(host_text) + ":" + std::string(port_text);
    auto fail_text = [&](std::string_view op, std::string text) {
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return Error("failed to listen: listen " + where + ": " + std::string(op) + (op.empty() ? "" : ": ") + text);
    };
    auto fail = [&](std::string_view op, const error_code& ec) { return fail_text(op, ec.message()); };
    unsigned port = 0;
    if (!port_text.empty()) {
      auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
      if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
        return fail_text("", "invalid port");
      }
    }
    error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<uint16_t>(port));
    if (!host_text.empty()) {
      std::string host(host_text);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      asio::ip::address address = asio::ip::make_address(host, ec);
      if (ec) {
        asio::io_context resolving;
        tcp::resolver resolver(resolving);
        auto found = resolver.resolve(host, "", tcp::resolver::passive | tcp::resolver::numeric_service, ec);
        if (ec || found.empty()) return fail_text("lookup " + host, ec ? ec.message() : "no address");
        address = found.begin()->endpoint().address();
      }
      endpoint = tcp::endpoint(address, static_cast<uint16_t>(port));
    }
    acceptor_->open(endpoint.protocol(), ec);
    if (ec) return fail("socket", ec);
    acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail("setsockopt", ec);
    acceptor_->bind(endpoint, ec);
    if (ec) return fail("bind", ec);
    acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    port_ = acceptor_->local_endpoint(ec).port();
    if (ec) return fail("getsockname", ec);
    Accept();
    return std::nullopt;
  }

  void Run() override {
    {
      std::lock_guard lock(run_mutex_);
      if (stopped_) return;
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < contexts_.size(); ++i) {
      threads.emplace_back([context = contexts_[i].get()] { context->run(); });
    }
    contexts_[0]->run();
    for (auto& t : threads) t.join();
  }

  void Stop() override {
    std::lock_guard lock(run_mutex_);
    if (stopped_) return;
    stopped_ = true;
    asio::post(*contexts_[0], [this] {
      error_code ignored;
      acceptor_->close(ignored);
      retry_timer_->cancel();
    });
    for (auto& guard : guards_) guard.reset();
    for (auto& context : contexts_) context->stop();
  }

  bool Drain(std::chrono::milliseconds grace) override {
    draining_.store(true, std::memory_order_relaxed);
    asio::post(*contexts_[0], [this] {
      error_code ignored;
      acceptor_->close(ignored);
      retry_timer_->cancel();
    });
    for (size_t i = 0; i < contexts_.size(); ++i) {
      asio::post(*contexts_[i], [this, i] { CloseWaiting(i); });
    }
    std::unique_lock lock(drain_mutex_);
    return drained_.wait_for(lock, grace, [this] { return open_.load(std::memory_order_relaxed) == 0; });
  }

  uint16_t port() const override { return port_; }
  int64_t open_connections() const override { return open_.load(std::memory_order_relaxed); }
  bool draining() const { return draining_.load(std::memory_order_relaxed); }

  // Connections are registered with the context that runs them; only a drain walks the list.
  std::list<Connection*>::iterator Register(size_t context_index, Connection* connection) {
    Registry& r = registries_[context_index];
    std::lock_guard lock(r.mutex);
    return r.connections.insert(r.connections.end(), connection);
  }
  void Unregister(size_t context_index, std::list<Connection*>::iterator at) {
    Registry& r = registries_[context_index];
    std::lock_guard lock(r.mutex);
    r.connections.erase(at);
  }
  size_t ContextIndexOf(const asio::any_io_executor& executor) const {
    for (size_t i = 0; i < contexts_.size(); ++i) {
      if (&executor.context() == contexts_[i].get()) return i;
    }
    return 0;
  }

  RequestHandler& handler() { return handler_; }
  const ServerOptions& options() const { return options_; }
  Clock::duration timer_step() const { return timer_step_; }
  asio::thread_pool& workers() { return *workers_; }
  void ConnectionOpened() {
    const int64_t open = open_.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t peak = peak_.load(std::memory_order_relaxed);
    while (open > peak && !peak_.compare_exchange_weak(peak, open, std::memory_order_relaxed)) {
    }
  }
  // The allocator keeps what closed connections freed for later use; after many close (a wave of
  // clients gone) it is given back, on a worker, as the walk over the heap takes a while.
  void ConnectionClosed() {
    const int64_t open = open_.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (draining()) {
      // Taken and let go, so that a drain between its check and its wait cannot miss this.
      { std::lock_guard lock(drain_mutex_); }
      drained_.notify_all();
    }
    int64_t peak = peak_.load(std::memory_order_relaxed);
    if (peak - open < kTrimAfterClosed || (open > peak / 2 && open != 0)) return;
    if (!peak_.compare_exchange_strong(peak, open, std::memory_order_relaxed)) return;
    if (workers_) asio::post(*workers_, [] { ::malloc_trim(0); });
  }

 private:
  struct Registry {
    std::mutex mutex;
    std::list<Connection*> connections;
  };

  // On the context's own thread, the only one that touches its connections' waiting state.
  void CloseWaiting(size_t context_index) {
    std::vector<std::shared_ptr<Connection>> connections;
    {
      Registry& r = registries_[context_index];
      std::lock_guard lock(r.mutex);
      for (Connection* c : r.connections) {
        // One being destroyed elsewhere is gone already.
        if (auto held = c->weak_from_this().lock()) connections.push_back(std::move(held));
      }
    }
    for (auto& c : connections) c->CloseIfWaiting();
  }

  void Accept() {
    asio::io_context& target = *contexts_[next_context_];
    next_context_ = (next_context_ + 1) % contexts_.size();
    acceptor_->async_accept(target, [this](error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_->is_open()) return;
      if (ec) {
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec.value() == ENFILE) {
          retry_timer_->expires_after(kAcceptRetryDelay);
          retry_timer_->async_wait([this](error_code wait_ec) {
            if (!wait_ec && acceptor_->is_open()) Accept();
          });
          return;
        }
        Accept();
        return;
      }
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // The connection's own context makes and starts it, so all of its work runs on that one
      // thread, and its memory comes from that thread's part of the heap rather than lying among
      // what the accepting thread keeps.
      auto executor = socket.get_executor();
      asio::post(executor, [this, socket = std::move(socket)]() mutable {
        std::make_shared<Connection>(*this, std::move(socket))->Start();
      });
      Accept();
    });
  }

  RequestHandler& handler_;
  ServerOptions options_;
  Clock::duration timer_step_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> retry_timer_;
  std::optional<asio::thread_pool> workers_;
  size_t next_context_ = 0;
  uint16_t port_ = 0;
  std::atomic<int64_t> open_{0};
  std::atomic<int64_t> peak_{0};  // most connections open since memory was last given back
  std::mutex run_mutex_;
  bool stopped_ = false;
  std::vector<Registry> registries_;
  std::atomic<bool> draining_{false};
  std::mutex drain_mutex_;
  std::condition_variable drained_;
};

Connection::Connection(ServerImpl& server, tcp::socket socket)
    : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {
  server_.ConnectionOpened();
  context_index_ = server_.ContextIndexOf(socket_.get_executor());
  registered_ = server_.Register(context_index_, this);
}

Connection::~Connection() {
  server_.Unregister(context_index_, registered_);
  server_.ConnectionClosed();
}

bool Connection::NothingArrived() {
  if (buffer_.size() > 0) return false;
  error_code ec;
  return socket_.available(ec) == 0 || ec;
}

void Connection::CloseIfWaiting() {
  if (waiting_ && NothingArrived()) Close();
}

void Connection::Start() {
  // Writes are tried at once and must not wait for room in the send buffer.
  error_code ignored;
  socket_.non_blocking(true, ignored);
  // Kept for every request of the connection (Recycle leaves it alone).
  auto peer = socket_.remote_endpoint(ignored);
  if (!ignored) {
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    request_.remote_address = address.to_string();
  }
  deadline_ = Clock::now() + server_.options().head_timeout;
  ArmTimer(deadline_);
  WaitForRequest(true);
}

// One timer per connection carries the current deadline. Moving the deadline later costs
// nothing: the timer wakes at the old time, sees the new one and sleeps again.
void Connection::SetDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  if (deadline < timer_.expiry()) ArmTimer(deadline);
}

void Connection::ArmTimer(Clock::time_point at) {
  // Never further ahead than the shortest timeout: then a new deadline is never earlier than
  // the timer, and a request costs no cancelled wait.
  timer_.expires_at(std::min(at, Clock::now() + server_.timer_step()));
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->OnTimer(ec); });
}

void Connection::OnTimer(error_code ec) {
  if (ec == asio::error::operation_aborted || closed_) return;
  Clock::time_point now = Clock::now();
  if (serving_) {
    ArmTimer(now + server_.options().head_timeout);
  } else if (now >= deadline_) {
    Close();
  } else {
    ArmTimer(deadline_);
  }
}

void Connection::WaitForRequest(bool fresh) {
  const ServerOptions& options = server_.options();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(options.max_head_bytes, UINT32_MAX)));
  parser_->body_limit(static_cast<std::uint64_t>(options.max_body_bytes));
  head_done_ = false;
  head_read_ = 0;
  if (buffer_.size() > 0) {
    // A pipelined request is already here. Posted, so that a long pipeline does not deepen the
    // stack with each answer.
    SetDeadline(Clock::now() + options.head_timeout);
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->closed_) self->Parse();
    });
    return;
  }
  if (server_.draining() && NothingArrived()) {
    Close();
    return;
  }
  if (!fresh) SetDeadline(Clock::now() + options.idle_timeout);
  waiting_ = true;
  // An idle connection holds no buffer: it waits for the socket to become readable and only then
  // takes one. The first bytes are awaited on their own, so that the head's deadline starts with them.
  ReleaseBuffers();
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), fresh](error_code ec) {
    if (ec) {
      self->Close();
      return;
    }
    self->ReadFirst(fresh);
  });
}

void Connection::ReadFirst(bool fresh) {
  error_code ec;
  const size_t n = socket_.read_some(buffer_.prepare(kFirstReadSize), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), fresh](error_code wait_ec) {
      if (wait_ec) {
        self->Close();
        return;
      }
      self->ReadFirst(fresh);
    });
    return;
  }
  if (ec) {
    Close();
    return;
  }
  waiting_ = false;
  buffer_.commit(n);
  if (!fresh) SetDeadline(Clock::now() + server_.options().head_timeout);
  Parse();
}

// Everything an answered request left, given back while the connection waits; the peer address
// stays for the connection's next requests.
void Connection::ReleaseBuffers() {
  buffer_ = beast::flat_buffer();
  std::string().swap(head_out_);
  std::string peer = std::move(request_.remote_address);
  request_ = Request{};
  request_.remote_address = std::move(peer);
  response_ = Response{};
}

// The parser is fed here, on the read's own completion: a request that has arrived whole is
// answered without another pass through the event loop.
void Connection::Parse() {
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) {
      ReadMore();
      return;
    }
    error_code ec;
    size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (!head_done_) {
      // The parser measures its limit from where it resumes, and it resumes after the lines it
      // has taken already: the whole head is held to the limit here, however it was split.
      head_read_ += used;
      const size_t limit = server_.options().max_head_bytes;
      bool over = parser_->is_header_done() ? head_read_ > limit
                                            : (!ec || ec == bhttp::error::need_more) && head_read_ + buffer_.size() >= limit;
      if (over) {
        OnReadError(bhttp::error::header_limit);
        return;
      }
    }
    if (ec) {
      if (ec == bhttp::error::need_more) {
        ReadMore();
      } else {
        OnReadError(ec);
      }
      return;
    }
    // No progress without more bytes.
    if (used == 0 && !parser_->is_done() && (head_done_ || !parser_->is_header_done())) {
      ReadMore();
      return;
    }
    if (!head_done_ && parser_->is_header_done()) {
      head_done_ = true;
      if (auto refused = CheckHead(parser_->get())) {
        Fail(std::move(*refused));
        return;
      }
      if (parser_->is_done()) break;
      SetDeadline(Clock::now() + server_.options().body_timeout);
      const auto& head = parser_->get();
      auto expect = head.find(bhttp::field::expect);
      if (expect != head.end() && head.version() >= 11 && EqualsIgnoreCase(expect->value(), "100-continue")) {
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](error_code write_ec, size_t) {
                            if (write_ec) {
                              self->Close();
                              return;
                            }
                            self->Parse();
                          });
        return;
      }
    }
  }
  Dispatch();
}

void Connection::ReadMore() {
  // The parser refuses a head over its limit, so a head never needs more than a first read.
  const size_t size = head_done_ ? kBodyReadSize : kFirstReadSize;
  socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this()](error_code ec, size_t n) {
    if (ec) {
      // The peer left mid-request, the socket failed, or a deadline closed it: nobody to answer.
      self->Close();
      return;
    }
    self->buffer_.commit(n);
    self->Parse();
  });
}

void Connection::OnReadError(error_code ec) {
  if (closed_) return;
  if (ec == bhttp::error::header_limit) {
    Fail(HttpError(431, "Request Header Fields Too Large"));
  } else if (ec == bhttp::error::body_limit) {
    Fail(HttpError(413, "Request Entity Too Large"));
  } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
             ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    Fail(HttpError(400, ec.message()));
  } else {
    // The peer left, the socket failed, or a deadline closed it: nobody to answer.
    Close();
  }
}

void Connection::Dispatch() {
  auto message = parser_->release();
  parser_.reset();
  keep_alive_ = message.keep_alive();
  head_request_ = message.method() == bhttp::verb::head;
  http10_ = message.version() < 11;

  request_.method.assign(message.method_string());
  request_.target.assign(message.target());
  std::string_view target = request_.target;
  size_t question = target.find('?');
  request_.path.assign(target.substr(0, question));
  if (question == std::string_view::npos) {
    request_.query.clear();
  } else {
    request_.query.assign(target.substr(question + 1));
  }
  request_.headers.Clear();
  for (const auto& field : message) request_.headers.Add(field.name_string(), field.value());
  request_.body = std::move(message.body());

  serving_ = true;
  parked_ = false;
  Deferred rest;
  Guarded([&] { rest = server_.handler().ServeInline(request_, response_, *this); });
  if (parked_) return;  // the application sends it (Send) or hands it to a worker (Hand)
  if (!rest) {
    Write();
    return;
  }
  Hand(std::move(rest));
}

void Connection::Hand(Deferred rest) {
  asio::post(server_.workers(), [self = shared_from_this(), rest = std::move(rest)]() mutable {
    self->Guarded(rest);
    self->SendFromWorker();
  });
}

// An exception out of the application becomes an answer of the error handler.
template <typename Work>
void Connection::Guarded(Work&& work) {
  RequestHandler& handler = server_.handler();
  try {
    work();
    return;
  } catch (const std::exception& e) {
    response_ = Response{};
    handler.ServeError(Error(e.what()), response_);
  } catch (...) {
    response_ = Response{};
    handler.ServeError(Error("unknown exception"), response_);
  }
}

void Connection::Fail(Error error) {
  parser_.reset();
  keep_alive_ = false;
  head_request_ = false;
  serving_ = true;
  asio::post(server_.workers(), [self = shared_from_this(), error = std::move(error)] {
    try {
      self->server_.handler().ServeRefused(error, self->request_, self->response_);
    } catch (...) {
      self->response_.Send(error.http_status(), "text/plain; charset=utf-8", error.message());
    }
    self->SendFromWorker();
  });
}

void Connection::Write() {
  if (closed_) {
    serving_ = false;
    return;
  }
  Format();
  Continue(SendSome());
}

// The worker that made the answer sends it itself, so the client does not wait for the I/O
// thread to wake first; only what follows the send goes back to that thread. While serving_
// is set the I/O thread leaves the socket and the answer alone, so the worker has them.
void Connection::SendFromWorker() {
  Format();
  error_code ec = SendSome();
  asio::post(socket_.get_executor(), [self = shared_from_this(), ec] { self->Continue(ec); });
}

// Renders the head (and a small body) of response_ into out_.
void Connection::Format() {
  const Response& res = response_;
  if (const auto connection = res.headers.Get("Connection"); connection && HasToken(*connection, "close")) {
    keep_alive_ = false;
  }
  // Draining: this answer is the connection's last.
  if (server_.draining()) keep_alive_ = false;
  const int status = res.status;
  // These answers never carry a body, so they carry no length either.
  const bool bodiless_status = (status >= 100 && status < 200) || status == 204 || status == 304;
  const bool send_body = !head_request_ && !bodiless_status;

  std::string& out = head_out_;
  out.clear();
  out.append("HTTP/1.1 ");
  char digits[8];
  auto [end, ignored] = std::to_chars(digits, digits + sizeof(digits), status);
  out.append(digits, end);
  out.push_back(' ');
  out.append(ReasonPhrase(status));
  out.append("\r\n");
  for (const auto& field : res.headers.fields()) {
    if (IsFramingField(field.name)) continue;
    AppendFieldText(out, field.name);
    out.append(": ");
    AppendFieldText(out, field.value);
    out.append("\r\n");
  }
  if (!bodiless_status) {
    out.append("Content-Length: ");
    auto [len_end, len_ignored] = std::to_chars(digits, digits + sizeof(digits), res.BodySize());
    if (len_ignored == std::errc()) {
      out.append(digits, len_end);
    } else {
      out.append(std::to_string(res.BodySize()));
    }
    out.append("\r\n");
  }
  out.append("Date: ");
  out.append(HttpDate());
  out.append("\r\n");
  if (!keep_alive_) {
    out.append("Connection: close\r\n");
  } else if (http10_) {
    // An HTTP/1.0 client keeps the connection only when told so.
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");

  stream_left_ = send_body && res.stream ? res.stream->size() : 0;
  if (res.stream) {
    out_ = {asio::buffer(out), asio::const_buffer()};
    return;
  }
  // A small body joins the head so the answer leaves in one plain send.
  const bool join_body = send_body && res.body.size() <= kJoinedBodyBytes;
  if (join_body) out.append(res.body);
  out_ = {asio::buffer(out), send_body && !join_body ? asio::buffer(res.body) : asio::const_buffer()};
}

// Most answers fit the socket's send buffer: written at once, they need no pass through the
// event loop. A full buffer is no error; Continue sends the rest asynchronously.
error_code Connection::SendSome() {
  error_code ec;
  size_t written = socket_.write_some(out_, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
  if (ec) return ec;
  for (auto& b : out_) {
    size_t n = std::min(written, b.size());
    b += n;
    written -= n;
  }
  return {};
}

// On the I/O thread, after the first send of an answer.
void Connection::Continue(error_code ec) {
  serving_ = false;
  if (closed_) return;
  if (ec) {
    Close();
    return;
  }
  if (out_[0].size() == 0 && out_[1].size() == 0) {
    OnWritten({});
    return;
  }
  SetDeadline(Clock::now() + server_.options().write_timeout);
  asio::async_write(socket_, out_,
                    [self = shared_from_this()](error_code write_ec, size_t) { self->OnWritten(write_ec); });
}

void Connection::OnWritten(error_code ec) {
  if (ec) {
    Close();
    return;
  }
  if (stream_left_ > 0) {
    SendPiece();
    return;
  }
  if (piece_.capacity() > 0) std::vector<char>().swap(piece_);
  Recycle(request_, response_);
  if (!keep_alive_) {
    Linger();
    return;
  }
  WaitForRequest(false);
}

// The next piece of a streamed body, read once the previous one is out, so a slow client holds
// one piece of memory however large the body.
void Connection::SendPiece() {
  piece_.resize(static_cast<size_t>(std::min<std::uint64_t>(kPieceBytes, stream_left_)));
  auto n = response_.stream->Read(piece_.data(), piece_.size());
  if (!n || *n == 0 || *n > piece_.size()) {
    // The head promised more than can be sent: only closing tells the client.
    Close();
    return;
  }
  stream_left_ -= *n;
  SetDeadline(Clock::now() + server_.options().write_timeout);
  asio::async_write(socket_, asio::buffer(piece_.data(), *n),
                    [self = shared_from_this()](error_code write_ec, size_t) { self->OnWritten(write_ec); });
}

void Connection::Linger() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  SetDeadline(Clock::now() + kLingerTime);
  buffer_.clear();
  Drain();
}

void Connection::Drain() {
  socket_.async_read_some(buffer_.prepare(kFirstReadSize), [self = shared_from_this()](error_code ec, size_t) {
    if (ec) {
      self->Close();
      return;
    }
    self->buffer_.clear();
    self->Drain();
  });
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  timer_.cancel();
}

}  // namespace

namespace {

// Answers of a few hundred kilobytes (a tree of a thousand places, its rows and its body) are
// built and freed on every request. With the allocator's defaults each such block is mapped
// afresh or handed back to the kernel as it is freed, and its pages fault in again for the next
// answer: a tenth of the service's time on the tree. Blocks up to these sizes stay in the heap;
// ConnectionClosed still gives the heap back after a wave of clients has gone.
void KeepAnswerSizedBlocks() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
}

}  // namespace

Result<std::unique_ptr<Server>> Listen(std::string_view host, std::string_view port, RequestHandler& handler,
                                       const ServerOptions& options) {
  KeepAnswerSizedBlocks();
  auto server = std::make_unique<ServerImpl>(handler, options);
  if (auto error = server->Bind(host, port)) return std::unexpected(std::move(*error));
  return std::unique_ptr<Server>(std::move(server));
}

Result<std::unique_ptr<Server>> Listen(std::string_view port, RequestHandler& handler, const ServerOptions& options) {
  return Listen("", port, handler, options);
}

}  // namespace nookery::http
