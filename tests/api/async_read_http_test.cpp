// Answers whose database read waits on the I/O thread: a client that leaves while its read waits,
// and a connection lost under a waiting read, leave the service serving and the pool whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "internal/service_provider/service_provider.hpp"
#include "internal/services/db/db.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::testing {
namespace {

using namespace std::chrono_literals;

class AsyncReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    token_ = service_.CreateUser("ann", "secret-pw");
    ASSERT_EQ(service_.Get("/api/v1/places", token_).status, 200);
    auto holder = db::OpenPool({.conninfo = PgCluster::Shared().ConnectionString(service_.dbname())});
    ASSERT_TRUE(holder) << holder.error().message();
    holder_ = *holder;
  }

  // Holds every read of the place table back until the returned transaction ends.
  db::Transaction LockPlaces() {
    auto tx = holder_->Begin(db::IsolationLevel::ReadCommitted);
    EXPECT_TRUE(tx) << tx.error().message();
    EXPECT_TRUE(tx->Query("LOCK TABLE place IN ACCESS EXCLUSIVE MODE", {}));
    return std::move(*tx);
  }

  int LockWaits() {
    return std::stoi(service_.Psql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'"));
  }

  void AwaitLockWait() {
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         LockWaits() == 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(LockWaits(), 0);
  }

  void AwaitPoolIdle() {
    auto in_use = [&] { return service_provider::GetPoolStats(service_.container())->in_use; };
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         in_use() != 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(in_use(), 0);
  }

  ServiceHarness service_;
  std::shared_ptr<db::Pool> holder_;
  std::string token_;
};

TEST_F(AsyncReadTest, AClientThatLeavesWhileItsReadWaitsCostsNothing) {
  db::Transaction lock = LockPlaces();
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(service_.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
  const std::string request =
      "GET /api/v1/places/tree HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token_ + "\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  AwaitLockWait();
  // While that read waits, reads of other tables are answered.
  EXPECT_EQ(service_.Get("/api/v1/auth/check", token_).status, 200);
  ::close(client);
  EXPECT_FALSE(lock.Commit());

  AwaitPoolIdle();
  EXPECT_EQ(service_.Get("/api/v1/places/tree", token_).status, 200);
  EXPECT_EQ(service_.Get("/api/v1/places/1", token_).status, 404);
  AwaitPoolIdle();
}

TEST_F(AsyncReadTest, AConnectionLostUnderAWaitingReadIsAnsweredAndReplaced) {
  db::Transaction lock = LockPlaces();
  const uint16_t port = service_.port();
  auto answer = std::async(std::launch::async, [&] { return SendHttp(port, "GET", "/api/v1/places", {}, {{"Authorization", "Bearer " + token_}}); });
  AwaitLockWait();
  // Ended under the read, the read answers; should it go again on another connection, that one is
  // ended as well.
  while (answer.wait_for(20ms) != std::future_status::ready) {
    service_.Psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'");
  }
  HttpReply lost = answer.get();
  // The database went away under it: the client may try again, and is told when.
  EXPECT_EQ(lost.status, 503) << lost.body;
  EXPECT_EQ(lost.Header("Retry-After").value_or(""), "5");
  EXPECT_FALSE(lock.Commit());

  AwaitPoolIdle();
  auto again = service_.Get("/api/v1/places", token_);
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, R"({"places":[]})");
}

}  // namespace
}  // namespace nookery::testing
