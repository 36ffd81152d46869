// Database waits have deadlines at the service's edge: deletions never hold one connection while
// waiting for another, and a request stuck behind a locked table is answered 503 in time while
// the routes that do not need that table keep answering.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/server/server.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/resilience/timed_http.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::testing {
namespace {

using namespace std::chrono_literals;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Things, each in one place, made straight in the tables; their ids.
std::vector<std::string> MakeThings(const ServiceHarness& service, int count) {
  std::string place = Trim(service.Psql("INSERT INTO place (title) VALUES ('shed') RETURNING id"));
  std::string ids = service.Psql(
      "WITH made AS (INSERT INTO thing (title) SELECT 'thing ' || n FROM generate_series(1, " +
      std::to_string(count) + ") AS n RETURNING id), linked AS (INSERT INTO place_thing (thing_id, place_id) "
      "SELECT id, " + place + " FROM made RETURNING thing_id) SELECT thing_id FROM linked ORDER BY 1");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < ids.size()) {
    size_t end = ids.find('\n', start);
    if (end == std::string::npos) end = ids.size();
    if (end > start) out.push_back(ids.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(Deadlines, ManyConcurrentDeletionsFinishWithASmallPool) {
  constexpr int kPool = 2;
  ServiceHarness::Options options;
  options.settings["DB_MAX_OPEN_CONNS"] = std::to_string(kPool);
  options.settings["DB_MAX_IDLE_CONNS"] = std::to_string(kPool);
  ServiceHarness service(options);
  std::string token = service.CreateUser("mover", "secret");
  // Four times the pool at once, in several rounds so that many of them meet a full pool.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> ids = MakeThings(service, 4 * kPool);
    std::vector<std::future<TimedReply>> replies;
    for (const std::string& id : ids) {
      replies.push_back(std::async(std::launch::async, [&, id] {
        return TimedRequest(service.port(), "DELETE", "/api/v1/things/" + id, token);
      }));
    }
    for (size_t i = 0; i < replies.size(); ++i) {
      TimedReply reply = replies[i].get();
      EXPECT_EQ(reply.status, 200) << "thing " << ids[i] << ": " << reply.body;
    }
    EXPECT_EQ(Trim(service.Psql("SELECT count(*) FROM thing")), "0");
  }
}

// A session of its own holds a lock, as an administrator's open transaction would.
class LockingSession {
 public:
  LockingSession(const std::string& dbname, const std::string& lock_sql) {
    conn_ = PQconnectdb(PgCluster::Shared().ConnectionString(dbname).c_str());
    ok_ = PQstatus(conn_) == CONNECTION_OK && Exec("BEGIN") && Exec(lock_sql);
  }
  ~LockingSession() { PQfinish(conn_); }
  bool ok() const { return ok_; }
  void Release() { Exec("ROLLBACK"); }

 private:
  bool Exec(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  }
  PGconn* conn_ = nullptr;
  bool ok_ = false;
};

TEST(Deadlines, RequestOnALockedTableIs503WhileOtherRoutesAnswer) {
  ServiceHarness::Options options;
  options.settings["DB_STATEMENT_TIMEOUT"] = "2";
  ServiceHarness service(options);
  std::string token = service.CreateUser("reader", "secret");
  std::string id = MakeThings(service, 1).at(0);
  ASSERT_EQ(TimedRequest(service.port(), "GET", "/api/v1/things/" + id, token).status, 200);

  LockingSession lock(service.dbname(), "LOCK TABLE thing IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(lock.ok());
  std::atomic<bool> stuck_answered{false};
  auto start = std::chrono::steady_clock::now();
  auto stuck = std::async(std::launch::async, [&] {
    TimedReply reply = TimedRequest(service.port(), "GET", "/api/v1/things/" + id, token);
    stuck_answered = true;
    return reply;
  });
  // Once the service's statement waits for the lock, a route on other tables still answers.
  const std::string waiting_sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND wait_event_type = 'Lock'";
  for (auto until = std::chrono::steady_clock::now() + 30s;
       Trim(service.Psql(waiting_sql)) == "0" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  TimedReply other = TimedRequest(service.port(), "GET", "/api/v1/tags", token);
  EXPECT_EQ(other.status, 200) << other.body;
  EXPECT_FALSE(stuck_answered.load()) << "the locked request was answered before the lock was seen";

  TimedReply reply = stuck.get();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply.status, 503) << reply.body;
  EXPECT_EQ(reply.body, "{\"error\":\"" + std::string(server::kDeadlineMessage) + "\"}");
  // Answered at the deadline, with the lock still held: never as late as the lock.
  EXPECT_LT(took, 20s);
  lock.Release();

  // The connection that was cancelled serves the next request.
  EXPECT_EQ(TimedRequest(service.port(), "GET", "/api/v1/things/" + id, token).status, 200);
  EXPECT_EQ(Trim(service.Psql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                              "AND state = 'idle in transaction'")),
            "0");
}

// With every connection held by requests stuck on the lock, the next request waits a bounded time
// for a free one and is answered 503 too.
TEST(Deadlines, FullPoolAnswers503AfterTheAcquireTimeout) {
  ServiceHarness::Options options;
  options.settings["DB_MAX_OPEN_CONNS"] = "1";
  options.settings["DB_ACQUIRE_TIMEOUT"] = "1";
  options.settings["DB_STATEMENT_TIMEOUT"] = "30";
  ServiceHarness service(options);
  std::string token = service.CreateUser("reader", "secret");
  std::string id = MakeThings(service, 1).at(0);

  LockingSession lock(service.dbname(), "LOCK TABLE thing IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(lock.ok());
  auto stuck = std::async(std::launch::async,
                          [&] { return TimedRequest(service.port(), "GET", "/api/v1/things/" + id, token); });
  const std::string waiting_sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND wait_event_type = 'Lock'";
  for (auto until = std::chrono::steady_clock::now() + 30s;
       Trim(service.Psql(waiting_sql)) == "0" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  TimedReply starved = TimedRequest(service.port(), "GET", "/api/v1/tags", token);
  EXPECT_EQ(starved.status, 503) << starved.body;
  EXPECT_EQ(starved.body, "{\"error\":\"" + std::string(server::kDeadlineMessage) + "\"}");
  EXPECT_EQ(starved.Header("Retry-After"), "5");
  lock.Release();
  EXPECT_EQ(stuck.get().status, 200);
  EXPECT_EQ(TimedRequest(service.port(), "GET", "/api/v1/tags", token).status, 200);
}

}  // namespace
}  // namespace nookery::testing
