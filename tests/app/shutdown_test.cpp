// SIGTERM as systemctl stop and restart send it: nothing new is accepted, what is in flight is
// answered, /healthz says the service is going, and the process ends with status 0.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/harness/process.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
using nookery::testing::BuiltProgram;
using nookery::testing::Child;
using nookery::testing::FreePort;
using nookery::testing::PgCluster;
using nookery::testing::PortAnswers;

namespace {

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Everything the service sends until it closes the connection.
std::string ReadToClose(int fd) {
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

}  // namespace

TEST(Shutdown, SigtermFinishesWhatIsInFlightThenExitsZero) {
  std::string pattern = (fs::temp_directory_path() / "nookery-stop-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "cmd" / "app");
  const uint16_t port = FreePort();
  {
    PgCluster& pg = PgCluster::Shared();
    std::ofstream out(dir / ".env");
    out << "APP_PORT=" << port << "\nDB_HOST=127.0.0.1\nDB_PORT=" << pg.port() << "\nDB_NAME=postgres\nDB_USER="
        << pg.user() << "\nDB_PASSWORD='" << pg.password() << "'\nJWT_SECRET_KEY=k\nSMTP_HOST=\n";
  }
  Child child({.cwd = dir / "cmd" / "app", .argv = {BuiltProgram("nookery")}, .err = dir / "stderr.txt"});
  ASSERT_EQ(child.Await(port, std::chrono::seconds(20)), Child::State::kListening);

  // An upload half sent, a health check whose head is not complete yet, and a connection that
  // waits between requests.
  const std::string body = R"({"username":"nobody","password":"not the password"})";
  int upload = Connect(port);
  SendAll(upload, "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
  int health = Connect(port);
  SendAll(health, "GET /healthz HTTP/1.1\r\nHost: x\r\n");
  int idle = Connect(port);
  SendAll(idle, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  char first[512];
  ASSERT_GT(::recv(idle, first, sizeof first, 0), 0);
  EXPECT_EQ(std::string(first, 12), "HTTP/1.1 200");

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  // The waiting connection is closed and nothing new is taken; the two in flight stay.
  EXPECT_EQ(ReadToClose(idle), "");
  while (PortAnswers(port)) {
    ASSERT_TRUE(child.Running()) << "the service ended with requests in flight";
  }

  SendAll(health, "\r\n");
  std::string draining = ReadToClose(health);
  EXPECT_EQ(draining.rfind("HTTP/1.1 503", 0), 0u) << draining;
  EXPECT_NE(draining.find("Connection: close\r\n"), std::string::npos) << draining;
  EXPECT_NE(draining.find(R"({"status":"draining"})"), std::string::npos) << draining;

  SendAll(upload, body.substr(10));
  std::string answered = ReadToClose(upload);
  EXPECT_EQ(answered.rfind("HTTP/1.1 403", 0), 0u) << answered;
  EXPECT_NE(answered.find("Connection: close\r\n"), std::string::npos) << answered;

  EXPECT_EQ(child.Wait(), 0);
  std::ifstream err(dir / "stderr.txt");
  const std::string log((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(log.find("SIGTERM: finishing the requests in flight"), std::string::npos) << log;
  fs::remove_all(dir);
}
