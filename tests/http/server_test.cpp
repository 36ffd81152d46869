// The transport over real loopback sockets: limits, timeouts, keep-alive, pipelining and the
// shape of the answers.
#include "internal/http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace nookery::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

char PatternByte(uint64_t i) { return static_cast<char>((i * 131 + (i >> 16)) & 0xff); }

// A body made on the fly, byte i a function of i, so that what arrives is checked without a copy
// and what the transport has read so far is counted. It may end before the length it announced.
class PatternSource : public BodySource {
 public:
  PatternSource(uint64_t size, uint64_t ends_at, std::shared_ptr<std::atomic<uint64_t>> produced)
      : size_(size), ends_at_(ends_at), produced_(std::move(produced)) {}
  uint64_t size() const override { return size_; }
  Result<size_t> Read(char* into, size_t capacity) override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, ends_at_ - pos_));
    for (size_t i = 0; i < n; ++i) into[i] = PatternByte(pos_ + i);
    pos_ += n;
    produced_->fetch_add(n);
    return n;
  }

 private:
  uint64_t size_, ends_at_, pos_ = 0;
  std::shared_ptr<std::atomic<uint64_t>> produced_;
};

constexpr uint64_t kStreamBytes = 64ull << 20;

// Answers "<method> <path> <query>\n<body>"; a few paths behave differently.
class EchoHandler : public RequestHandler {
 public:
  void Serve(Request& request, Response& response) override {
    served.fetch_add(1);
    {
      std::lock_guard lock(mutex);
      last_method = request.method;
      last_headers = request.headers;
    }
    if (request.path == "/block") {
      std::unique_lock lock(mutex);
      blocked = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    } else if (request.path == "/slow") {
      std::this_thread::sleep_for(100ms);
    } else if (request.path == "/throw") {
      throw std::runtime_error("handler blew up");
    } else if (request.path == "/close") {
      response.headers.Set("Connection", "close");
    } else if (request.path == "/inject") {
      response.headers.Set("X-Echo", "a\r\nSet-Cookie: evil=1");
    } else if (request.path == "/nocontent") {
      response.status = 204;
      return;
    } else if (request.path == "/stream" || request.path == "/stream-short") {
      const uint64_t size = request.path == "/stream" ? kStreamBytes : 1 << 20;
      response.Send(200, "application/octet-stream", "");
      response.stream = std::make_shared<PatternSource>(size, request.path == "/stream" ? size : 256 << 10, streamed);
      return;
    }
    response.Send(200, "text/plain", request.method + " " + request.path + " " + request.query + "\n" + request.body);
  }

  // Cheap answers the I/O thread may give itself.
  Deferred ServeInline(Request& request, Response& response) override {
    if (!request.path.starts_with("/inline")) return RequestHandler::ServeInline(request, response);
    Serve(request, response);
    return {};
  }

  void ServeError(const Error& error, Response& response) override {
    errors.fetch_add(1);
    {
      std::lock_guard lock(mutex);
      last_error = error.message();
    }
    response.Send(error.is_http() ? error.http_status() : 500, "text/plain", error.message());
  }

  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
  bool WaitBlocked() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return blocked; });
  }
  std::string LastMethod() {
    std::lock_guard lock(mutex);
    return last_method;
  }
  std::string LastError() {
    std::lock_guard lock(mutex);
    return last_error;
  }

  std::atomic<int> served{0};
  std::atomic<int> errors{0};
  std::shared_ptr<std::atomic<uint64_t>> streamed = std::make_shared<std::atomic<uint64_t>>(0);
  std::mutex mutex;
  std::condition_variable cv;
  bool blocked = false;
  bool released = false;
  std::string last_method;
  std::string last_error;
  Headers last_headers;
};

struct Answer {
  int status = 0;
  std::string head;  // status line and fields
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;

  std::optional<std::string> Field(std::string_view name) const {
    for (const auto& [n, v] : fields) {
      if (EqualsIgnoreCase(n, name)) return v;
    }
    return std::nullopt;
  }
};

// A blocking loopback client; every read gives up after a bound so that a fault fails the test
// instead of hanging it.
class Client {
 public:
  // A receive buffer set before connecting stays that size (the kernel does not grow it).
  explicit Client(uint16_t port, std::chrono::milliseconds read_bound = 10s, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    timeval tv{};
    tv.tv_sec = read_bound.count() / 1000;
    tv.tv_usec = (read_bound.count() % 1000) * 1000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~Client() { CloseSocket(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void CloseSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one answer; head_only for the answer to HEAD. Nothing when the connection ended first.
  std::optional<Answer> Read(bool head_only = false) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    Answer answer;
    answer.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    size_t line_end = answer.head.find("\r\n");
    std::string status_line = answer.head.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    answer.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? answer.head.size() : line_end + 2;
    while (pos < answer.head.size()) {
      size_t next = answer.head.find("\r\n", pos);
      if (next == std::string::npos) next = answer.head.size();
      std::string line = answer.head.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      answer.fields.emplace_back(line.substr(0, colon), value);
      pos = next + 2;
    }
    size_t length = 0;
    if (auto cl = answer.Field("Content-Length")) length = std::stoul(*cl);
    if (head_only || answer.status == 100) return answer;
    while (buffer_.size() < length) {
      if (!Fill()) return std::nullopt;
    }
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
  }

  // True when the peer closed (or reset) the connection, false when the read bound passed first.
  bool WaitClosed() {
    while (true) {
      char c[4096];
      ssize_t n = ::recv(fd_, c, sizeof(c), 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
      buffer_.append(c, static_cast<size_t>(n));
    }
  }

  const std::string& pending() const { return buffer_; }

  // What has arrived beyond the last answer read, at least one read's worth; empty once closed.
  std::string TakeSome() {
    if (buffer_.empty() && !Fill()) return {};
    return std::exchange(buffer_, {});
  }

 private:
  bool Fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    if (options.io_threads == 0) options.io_threads = 2;
    if (options.worker_threads == 0) options.worker_threads = 4;
    auto listening = Listen("", handler_, options);
    ASSERT_TRUE(listening.has_value()) << listening.error().message();
    server_ = std::move(*listening);
    runner_ = std::thread([this] { server_->Run(); });
  }

  void TearDown() override {
    handler_.Release();
    if (server_) server_->Stop();
    if (runner_.joinable()) runner_.join();
    server_.reset();
  }

  uint16_t port() const { return server_->port(); }

  bool WaitOpenConnections(int64_t n) {
    auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      if (server_->open_connections() == n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  EchoHandler handler_;
  std::unique_ptr<Server> server_;
  std::thread runner_;
};

std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

TEST_F(ServerTest, ServesRequestAndShapesAnswer) {
  Start();
  EXPECT_NE(port(), 0);
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("POST /things/7?x=1&y=2 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nX-Mixed: A\r\n\r\nhello"));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "POST /things/7 x=1&y=2\nhello");
  EXPECT_TRUE(answer->head.starts_with("HTTP/1.1 200 OK\r\n")) << answer->head;
  EXPECT_EQ(answer->Field("Content-Length"), std::to_string(answer->body.size()));
  EXPECT_EQ(answer->Field("Content-Type"), "text/plain");
  auto date = answer->Field("Date");
  ASSERT_TRUE(date);
  EXPECT_TRUE(date->ends_with(" GMT")) << *date;
  EXPECT_EQ(date->size(), std::string_view("Mon, 02 Jan 2006 15:04:05 GMT").size());
  EXPECT_FALSE(answer->Field("Server"));
  EXPECT_FALSE(answer->Field("ETag"));
  EXPECT_FALSE(answer->Field("Connection"));
  {
    std::lock_guard lock(handler_.mutex);
    EXPECT_EQ(handler_.last_headers.Get("x-mixed"), "A");
    EXPECT_EQ(handler_.last_headers.Get("Host"), "x");
  }

  // The connection stays open for the next request, and a 204 carries neither length nor body.
  ASSERT_TRUE(client.Send(Get("/nocontent") + Get("/after")));
  auto empty = client.Read();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_FALSE(empty->Field("Content-Length"));
  auto after = client.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "GET /after \n");
}

TEST_F(ServerTest, HeadAnswersWithLengthButNoBody) {
  Start();
  Client client(port());
  // The GET right behind the HEAD is read correctly only if the HEAD answer sent no body bytes.
  ASSERT_TRUE(client.Send("HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/file")));
  auto head = client.Read(/*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Field("Content-Length"), std::to_string(std::string("HEAD /file \n").size()));
  auto get = client.Read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "GET /file \n");
  EXPECT_TRUE(client.pending().empty());
}

// A large body from a source goes out as the client takes it: the transport reads the next piece
// only once the last is sent, so what it holds stays small however large the body and however
// slow the reader. HEAD sends none of it, and a source that ends early closes the connection.
TEST_F(ServerTest, StreamedBodyIsReadOnlyAsFastAsTheClientTakesIt) {
  Start();
  Client client(port(), 10s, 256 << 10);
  ASSERT_TRUE(client.Send(Get("/stream")));
  auto head = client.Read(/*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Field("Content-Length"), std::to_string(kStreamBytes));
  uint64_t received = 0, most_ahead = 0;
  bool intact = true;
  while (received < kStreamBytes) {
    const std::string piece = client.TakeSome();
    ASSERT_FALSE(piece.empty()) << "closed after " << received << " bytes";
    for (size_t i = 0; i < piece.size() && intact; ++i) intact = piece[i] == PatternByte(received + i);
    received += piece.size();
    most_ahead = std::max(most_ahead, handler_.streamed->load() - received);
  }
  EXPECT_TRUE(intact);
  EXPECT_EQ(received, kStreamBytes);
  // The kernel's buffers on both sides (a few MiB) and one piece; a body held whole would be 64 MiB.
  EXPECT_LT(most_ahead, 16ull << 20);

  ASSERT_TRUE(client.Send("HEAD /stream HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/after")));
  auto head_only = client.Read(/*head_only=*/true);
  ASSERT_TRUE(head_only);
  EXPECT_EQ(head_only->Field("Content-Length"), std::to_string(kStreamBytes));
  auto after = client.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "GET /after \n");

  Client short_client(port());
  ASSERT_TRUE(short_client.Send(Get("/stream-short")));
  auto cut = short_client.Read(/*head_only=*/true);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Field("Content-Length"), std::to_string(1 << 20));
  EXPECT_TRUE(short_client.WaitClosed());
  EXPECT_EQ(short_client.pending().size(), 256u << 10);
}

TEST_F(ServerTest, UnknownMethodReachesHandler) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send("BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "BREW /pot \n");
  EXPECT_EQ(handler_.LastMethod(), "BREW");
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrder) {
  Start();
  Client client(port());
  // The first one is slow, so answers written as they finish would come out of order.
  // The third is answered on the I/O thread, which must still wait for the slow one before it.
  std::string batch = Get("/slow") + "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" + Get("/inline") +
                      "HEAD /four HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/five");
  ASSERT_TRUE(client.Send(batch));
  std::vector<std::string> bodies;
  for (int i = 0; i < 5; ++i) {
    auto answer = client.Read(/*head_only=*/i == 3);
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 200);
    bodies.push_back(answer->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"GET /slow \n", "POST /two \nabc", "GET /inline \n", "", "GET /five \n"}));
}

// Answers too large for one send finish asynchronously, and a long pipeline is answered in
// order without the stack growing with it.
TEST_F(ServerTest, LargeInlineAnswersAndLongPipelines) {
  Start();
  Client client(port());
  std::string big(3 * 1024 * 1024, 'b');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  std::string batch = "POST /inline-big HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) +
                      "\r\n\r\n" + big;
  ASSERT_TRUE(client.Send(batch));
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "POST /inline-big \n" + big);
  constexpr int kPipelined = 3000;
  batch.clear();
  for (int i = 0; i < kPipelined; ++i) batch += Get("/inline/" + std::to_string(i));
  ASSERT_TRUE(client.Send(batch));
  for (int i = 0; i < kPipelined; ++i) {
    auto answer = client.Read();
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->body, "GET /inline/" + std::to_string(i) + " \n") << i;
  }
}

TEST_F(ServerTest, OversizedHeadIs431AndCloses) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/", "X-Big: " + std::string(5000, 'a') + "\r\n")));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 431);
  EXPECT_EQ(answer->body, "Request Header Fields Too Large");
  EXPECT_EQ(answer->Field("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(handler_.served.load(), 0);

  // A head just under the bound is read.
  Client fits(port());
  ASSERT_TRUE(fits.Send(Get("/", "X-Big: " + std::string(3900, 'a') + "\r\n")));
  auto ok = fits.Read();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// The limit covers the whole head, however it arrives: the request line the parser has already
// taken from an earlier read counts too.
TEST_F(ServerTest, HeadLimitIsExactAcrossReads) {
  Start();
  // A request whose head is exactly `size` bytes, blank line included.
  auto head_of = [](size_t size) {
    std::string start = "GET /h HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    std::string head = start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
    EXPECT_EQ(head.size(), size);
    return head;
  };
  struct Case {
    size_t size;
    int status;
  };
  for (Case c : {Case{4096, 200}, Case{4097, 431}, Case{4100, 431}, Case{6000, 431}}) {
    // Whole, and in pieces that leave the request line, then most of the fields, to earlier reads.
    for (size_t first_piece : {size_t{0}, size_t{20}, size_t{4000}}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, first piece " + std::to_string(first_piece));
      std::string head = head_of(c.size);
      Client client(port());
      if (first_piece > 0) {
        ASSERT_TRUE(client.Send(std::string_view(head).substr(0, first_piece)));
        // The rest follows once the server has had the chance to read the first piece alone.
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_TRUE(client.Send(std::string_view(head).substr(first_piece)));
      auto answer = client.Read();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, c.status);
      if (c.status == 431) {
        EXPECT_EQ(answer->body, "Request Header Fields Too Large");
        EXPECT_TRUE(client.WaitClosed());
      }
    }
  }
}

// A body whose framing the server cannot know is refused, and what follows it is never read as a
// request of its own.
TEST_F(ServerTest, UnframedTransferEncodingIs400AndCloses) {
  Start();
  const std::string smuggled = Get("/smuggled");
  const std::vector<std::string> framings = {
      "Transfer-Encoding: gzip\r\n",
      "Transfer-Encoding: xchunked\r\n",
      "Transfer-Encoding: chunked, identity\r\n",
      "Transfer-Encoding: chunked,\r\n",
      "Transfer-Encoding: chunked, chunked\r\n",
      "Transfer-Encoding: \r\n",
      "Transfer-Encoding: gzip\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n",
      "Content-Length: " + std::to_string(smuggled.size()) + "\r\nTransfer-Encoding: gzip\r\n",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n",
  };
  for (const auto& framing : framings) {
    SCOPED_TRACE(framing);
    Client client(port());
    ASSERT_TRUE(client.Send("POST /first HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n" + smuggled));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(answer->Field("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_EQ(client.pending().find("HTTP/1.1"), std::string::npos) << client.pending();
  }
  EXPECT_EQ(handler_.served.load(), 0);

  // Chunked as the last coding is read as before.
  Client chunked(port());
  ASSERT_TRUE(chunked.Send("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
  auto answer = chunked.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "POST /c \nabc");
}

TEST_F(ServerTest, Http11RequestNeedsAHost) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\n\r\n" + Get("/after")));
  auto refused = client.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "missing Host header");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(handler_.served.load(), 0);
  // HTTP/1.0 has no such rule.
  Client old(port());
  ASSERT_TRUE(old.Send("GET /a HTTP/1.0\r\n\r\n"));
  auto answer = old.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(ServerTest, BodyLimit) {
  Start();
  const size_t limit = 4 * 1024 * 1024;
  struct Case {
    const char* name;
    std::string head;
    std::string body;  // sent from a second thread while the answer is read
    int status;
  };
  auto chunked = [](size_t total) {
    std::string out;
    const size_t piece = 64 * 1024;
    char size_line[32];
    for (size_t sent = 0; sent < total; sent += piece) {
      size_t n = std::min(piece, total - sent);
      std::snprintf(size_line, sizeof(size_line), "%zx\r\n", n);
      out += size_line;
      out.append(n, 'c');
      out += "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  std::vector<Case> cases = {
      {"length over the limit, body never sent", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5242880\r\n\r\n", "",
       413},
      {"length over the limit, body sent anyway", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5242880\r\n\r\n",
       std::string(5 * 1024 * 1024, 'b'), 413},
      {"chunked over the limit", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked(limit + 1), 413},
      {"exactly the limit", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n", std::string(limit, 'e'),
       200},
      {"chunked exactly the limit", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunked(limit), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int served_before = handler_.served.load();
    Client client(port());
    ASSERT_TRUE(client.Send(c.head));
    std::thread writer([&] { client.Send(c.body); });
    auto answer = client.Read();
    writer.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 413) {
      EXPECT_EQ(answer->body, "Request Entity Too Large");
      EXPECT_EQ(handler_.served.load(), served_before);
      EXPECT_EQ(answer->Field("Connection"), "close");
      EXPECT_TRUE(client.WaitClosed());
    } else {
      EXPECT_EQ(handler_.served.load(), served_before + 1);
      EXPECT_EQ(answer->body.size(), std::string("POST /up \n").size() + limit);
    }
  }
}

TEST_F(ServerTest, UnreadableRequestIs400WithParserText) {
  Start();
  const std::vector<std::string> requests = {
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
      "GET / HTTP/9.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nBad Field: x\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    Client client(port());
    ASSERT_TRUE(client.Send(request));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_FALSE(answer->body.empty());
    EXPECT_EQ(answer->body, handler_.LastError());
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(handler_.served.load(), 0);
}

TEST_F(ServerTest, HandlerExceptionBecomesError) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/throw") + Get("/next")));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "handler blew up");
  auto next = client.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "GET /next \n");
}

TEST_F(ServerTest, HeaderValuesCannotSplitTheAnswer) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/inject")));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->Field("Set-Cookie"));
  EXPECT_EQ(answer->Field("X-Echo"), "aSet-Cookie: evil=1");
}

TEST_F(ServerTest, ConnectionPersistence) {
  Start();
  struct Case {
    const char* name;
    std::string request;
    bool stays_open;
    std::optional<std::string> connection_field;
  };
  const std::vector<Case> cases = {
      {"1.1 default", Get("/a"), true, std::nullopt},
      {"1.1 close", Get("/a", "Connection: close\r\n"), false, "close"},
      {"1.1 close among tokens", Get("/a", "Connection: foo, Close\r\n"), false, "close"},
      {"answer asks to close", Get("/close"), false, "close"},
      {"1.0 default", "GET /a HTTP/1.0\r\n\r\n", false, "close"},
      {"1.0 keep-alive", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port());
    ASSERT_TRUE(client.Send(c.request));
    auto answer = client.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->Field("Connection"), c.connection_field);
    if (c.stays_open) {
      ASSERT_TRUE(client.Send(c.request));
      auto second = client.Read();
      ASSERT_TRUE(second);
      EXPECT_EQ(second->status, 200);
    } else {
      EXPECT_TRUE(client.WaitClosed());
    }
  }
}

TEST_F(ServerTest, ExpectContinue) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send("PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.Send("data"));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "PUT /x \ndata");
}

TEST_F(ServerTest, BlockingHandlerDoesNotStallOtherConnections) {
  ServerOptions options;
  options.io_threads = 1;
  options.worker_threads = 2;
  Start(options);
  Client blocked(port());
  ASSERT_TRUE(blocked.Send(Get("/block")));
  ASSERT_TRUE(handler_.WaitBlocked());
  Client other(port());
  ASSERT_TRUE(other.Send(Get("/free")));
  auto answer = other.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "GET /free \n");
  handler_.Release();
  auto late = blocked.Read();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "GET /block \n");
}

TEST_F(ServerTest, CountsOpenConnections) {
  Start();
  {
    Client a(port()), b(port()), c(port());
    ASSERT_TRUE(a.Send(Get("/")));
    ASSERT_TRUE(a.Read());
    EXPECT_TRUE(WaitOpenConnections(3));
  }
  EXPECT_TRUE(WaitOpenConnections(0));
}

// Only a lower bound on the time is asserted (the server may not close earlier); the upper
// bound is the client's generous read bound, which turns a connection that never closes into a
// failure rather than a hang. The slack covers the client starting its clock a little after the
// server started its own.
constexpr auto kSlack = 50ms;

class TimeoutTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.head_timeout = 300ms;
    options.body_timeout = 400ms;
    // Well above the head bound, so the idle connection below outlives the head bound on a busy machine too.
    options.idle_timeout = 2s;
    options.write_timeout = 1s;
    Start(options);
  }
};

TEST_F(TimeoutTest, SilentConnectionClosedAfterHeadTimeout) {
  Client client(port());
  auto begin = Clock::now();
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_GE(Clock::now() - begin, 300ms - kSlack);
  EXPECT_TRUE(client.pending().empty());
}

TEST_F(TimeoutTest, DribblingClientClosed) {
  Client client(port());
  std::atomic<bool> done{false};
  // One byte every 40 ms keeps the connection busy but never completes the head.
  std::thread dribbler([&] {
    std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(1000, 'a');
    for (char c : head) {
      if (done || !client.Send(std::string_view(&c, 1))) return;
      std::this_thread::sleep_for(40ms);
    }
  });
  auto begin = Clock::now();
  bool closed = client.WaitClosed();
  done = true;
  dribbler.join();
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - begin, 300ms - kSlack);
  EXPECT_EQ(handler_.served.load(), 0);
}

TEST_F(TimeoutTest, StalledBodyClosedAfterBodyTimeout) {
  Client client(port());
  ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
  auto begin = Clock::now();
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_GE(Clock::now() - begin, 400ms - kSlack);
  EXPECT_EQ(handler_.served.load(), 0);
}

TEST_F(TimeoutTest, KeepAliveIdleAndNextHead) {
  // After an answer the connection may idle longer than the head bound, up to the idle bound.
  Client idle(port());
  ASSERT_TRUE(idle.Send(Get("/")));
  ASSERT_TRUE(idle.Read());
  auto begin = Clock::now();
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_GE(Clock::now() - begin, 2s - kSlack);

  // Still open after the head bound has passed: the next request is served.
  Client reused(port());
  ASSERT_TRUE(reused.Send(Get("/")));
  ASSERT_TRUE(reused.Read());
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(reused.Send(Get("/again")));
  auto again = reused.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "GET /again \n");

  // Once a later request has begun, its head must be complete within the head bound.
  Client partial(port());
  ASSERT_TRUE(partial.Send(Get("/")));
  ASSERT_TRUE(partial.Read());
  ASSERT_TRUE(partial.Send("GET /half HTTP/1.1\r\n"));
  begin = Clock::now();
  EXPECT_TRUE(partial.WaitClosed());
  EXPECT_GE(Clock::now() - begin, 300ms - kSlack);
}

TEST(ListenTest, BindsIpv4AndReportsTakenPort) {
  EchoHandler handler;
  auto first = Listen("", handler, ServerOptions{.io_threads = 1, .worker_threads = 1});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  uint16_t port = (*first)->port();
  ASSERT_NE(port, 0);

  auto second = Listen(std::to_string(port), handler, ServerOptions{.io_threads = 1, .worker_threads = 1});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "failed to listen: listen tcp4 :" + std::to_string(port) + ": bind: address already in use");

  auto bad = Listen("http", handler);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("failed to listen: ")) << bad.error().message();

  // Bound on IPv4 only: the IPv6 loopback finds nobody on this port.
  int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd6 >= 0) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    EXPECT_NE(::connect(fd6, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd6);
  }

  std::thread runner([&] { (*first)->Run(); });
  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Get("/v4")));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "GET /v4 \n");
  (*first)->Stop();
  runner.join();
}

TEST(ListenTest, BindsTheGivenHost) {
  EchoHandler handler;
  auto v4 = Listen("127.0.0.1", "", handler, ServerOptions{.io_threads = 1, .worker_threads = 1});
  ASSERT_TRUE(v4.has_value()) << v4.error().message();
  std::thread runner([&] { (*v4)->Run(); });
  Client client((*v4)->port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Get("/local")));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "GET /local \n");
  (*v4)->Stop();
  runner.join();

  // An address this machine does not have, and a name that resolves to nothing, fail with the
  // host in the text.
  auto foreign = Listen("192.0.2.1", "", handler, ServerOptions{.io_threads = 1, .worker_threads = 1});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(foreign.error().message().starts_with("failed to listen: listen tcp 192.0.2.1:: bind: "))
      << foreign.error().message();
  auto unknown = Listen("no-such-host.invalid", "", handler, ServerOptions{.io_threads = 1, .worker_threads = 1});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().message().starts_with("failed to listen: listen tcp no-such-host.invalid:: lookup "))
      << unknown.error().message();

  // IPv6 loopback, bracketed as in an address, when this machine has it.
  auto v6 = Listen("[::1]", "", handler, ServerOptions{.io_threads = 1, .worker_threads = 1});
  if (v6.has_value()) {
    int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd6, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons((*v6)->port());
    addr.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::connect(fd6, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd6);
  }
}

TEST(ListenTest, StopBeforeRunReturnsAtOnce) {
  EchoHandler handler;
  auto server = Listen("", handler, ServerOptions{.io_threads = 2, .worker_threads = 1});
  ASSERT_TRUE(server.has_value());
  (*server)->Stop();
  (*server)->Run();
}

}  // namespace
}  // namespace nookery::http
