// Error alerts end to end: every 500 is logged, and a mail server that accepts connections and
// never answers holds up no request (the alert waits on the background sender instead).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Accepts every connection on a loopback port and never sends a byte.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        accepted_.push_back(fd);
      }
    });
  }
  ~SilentServer() { Close(); }

  uint16_t port() const { return port_; }

  std::vector<int> Accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

  // Whether the peer of an accepted connection is still connected (it gave up otherwise).
  static bool PeerStillThere(int fd) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 0) == 0) return true;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
  }

  void Close() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
    acceptor_.join();
    for (int fd : Accepted()) ::close(fd);
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> accepted_;
};

class AlertHttpTest : public ApiTest {
 protected:
  void Configure(services::env::EnvSettings& settings) override {
    settings.smtp_host = "127.0.0.1";
    settings.smtp_port = std::to_string(silent_.port());
    settings.smtp_user = "alerts@example.com";
    settings.smtp_password = "mail password";
    settings.errors_email = errors_email_;
  }

  std::string errors_email_ = "ops@example.com";
  SilentServer silent_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(AlertHttpTest, ASilentMailServerHoldsUpNoRequest) {
  AddUser("alice", "alice's password");
  const std::string token = Login("alice", "alice's password");
  ASSERT_FALSE(token.empty());
  // A storage failure on every tag list from here on.
  Sql("DROP TABLE thing_tag; DROP TABLE tag");

  ::testing::internal::CaptureStderr();
  std::string message;
  for (int i = 0; i < 30; ++i) {
    auto reply = Get("/api/v1/tags", token);
    ASSERT_EQ(reply.status, 500) << reply.body;
    message = std::string(boost::json::parse(reply.body).as_object().at("error").as_string());
  }
  auto check = Get("/api/v1/auth/check", token);
  // Every answer came while the first alert still waits for the server's greeting: one
  // connection, and the service has not given up on it.
  const std::vector<int> connections = silent_.Accepted();
  const bool still_waiting = connections.size() == 1 && SilentServer::PeerStillThere(connections[0]);
  silent_.Close();
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(check.status, 200) << check.body;
  EXPECT_TRUE(still_waiting) << connections.size() << " connections";
  int logged = 0;
  for (const std::string& line : Lines(log)) {
    if (line.size() > 20 && line.substr(20) == message) ++logged;
  }
  EXPECT_EQ(logged, 30) << log;
}

class AlertWithoutAddressTest : public AlertHttpTest {
 protected:
  void Configure(services::env::EnvSettings& settings) override {
    errors_email_.clear();
    AlertHttpTest::Configure(settings);
  }
};

TEST_F(AlertWithoutAddressTest, A500IsLoggedAndNotMailed) {
  AddUser("alice", "alice's password");
  const std::string token = Login("alice", "alice's password");
  Sql("DROP TABLE thing_tag; DROP TABLE tag");

  ::testing::internal::CaptureStderr();
  auto reply = Get("/api/v1/tags", token);
  ASSERT_TRUE(app_->Alerts().WaitIdle());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(reply.status, 500);
  const std::string message(boost::json::parse(reply.body).as_object().at("error").as_string());
  const auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_EQ(lines[0].substr(20), message);
  EXPECT_TRUE(silent_.Accepted().empty());
}

}  // namespace
}  // namespace nookery::api::testing
