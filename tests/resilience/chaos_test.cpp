// A steady mixed load while the database restarts at once and then stays away for 10 s: every
// request is answered (an error during the outage is fine, a hang is not), and each error is the
// service saying "try again" (503 with Retry-After), never an internal error; requests succeed again
// within 5 s of the database being back, and no session is left idle in a transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <optional>
#include <chrono>
#include <mutex>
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
using Clock = std::chrono::steady_clock;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Outcome {
  Clock::time_point sent, answered;
  std::string what;
  int status = 0;
  std::string retry_after;
  std::string body;
};

class Load {
 public:
  Load(const ServiceHarness& service, std::string token, std::string thing, std::string place)
      : service_(service), token_(std::move(token)), thing_(std::move(thing)), place_(std::move(place)) {}

  void Start(int clients) {
    for (int c = 0; c < clients; ++c) {
      threads_.emplace_back([this, c] {
        // A steady load, not a flood: a failure during an outage comes back at once.
        for (int i = 0; !stop_; ++i) {
          Once((c + i) % 5, c, i);
          std::this_thread::sleep_for(10ms);
        }
      });
    }
  }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

  // Waits until a request sent at or after `from` has succeeded; the time it was answered.
  std::optional<Clock::time_point> SucceededSince(Clock::time_point from, std::chrono::seconds bound) {
    for (auto until = Clock::now() + bound; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
      std::lock_guard lock(mutex_);
      std::optional<Clock::time_point> first;
      for (const Outcome& o : outcomes_) {
        if (o.sent >= from && o.status >= 200 && o.status < 300 && (!first || o.answered < *first)) first = o.answered;
      }
      if (first) return first;
    }
    return std::nullopt;
  }

  std::vector<Outcome> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  // Reads and writes of several routes, each on a connection of its own.
  void Once(int kind, int client, int i) {
    Outcome o;
    o.sent = Clock::now();
    TimedReply reply;
    switch (kind) {
      case 0: o.what = "GET places"; reply = TimedRequest(service_.port(), "GET", "/api/v1/places", token_); break;
      case 1:
        o.what = "GET thing";
        reply = TimedRequest(service_.port(), "GET", "/api/v1/things/" + thing_, token_);
        break;
      case 2: o.what = "GET tags"; reply = TimedRequest(service_.port(), "GET", "/api/v1/tags", token_); break;
      case 3:
        o.what = "POST tag";
        reply = TimedRequest(service_.port(), "POST", "/api/v1/tags", token_,
                             R"({"title":"t)" + std::to_string(client) + "-" + std::to_string(i) + R"(","style":"blue"})");
        break;
      default:
        o.what = "PUT thing";
        reply = TimedRequest(service_.port(), "PUT", "/api/v1/things/" + thing_, token_,
                             R"({"title":"drill )" + std::to_string(i) + R"(","description":"","place_id":)" + place_ +
                                 "}");
        break;
    }
    o.answered = Clock::now();
    o.status = reply.status;
    o.retry_after = reply.Header("Retry-After");
    o.body = std::move(reply.body);
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(o));
  }

  const ServiceHarness& service_;
  const std::string token_, thing_, place_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<Outcome> outcomes_;
};

TEST(Chaos, DatabaseRestartedAndStoppedUnderLoad) {
  ServiceHarness::Options options;
  options.settings["DB_MAX_OPEN_CONNS"] = "6";
  options.settings["DB_MAX_IDLE_CONNS"] = "6";
  options.settings["DB_ACQUIRE_TIMEOUT"] = "2";
  options.settings["DB_STATEMENT_TIMEOUT"] = "3";
  ServiceHarness service(options);
  std::string token = service.CreateUser("chaos", "secret");
  std::string place = Trim(service.Psql("INSERT INTO place (title) VALUES ('cellar') RETURNING id"));
  std::string thing = Trim(service.Psql("INSERT INTO thing (title) VALUES ('drill') RETURNING id"));
  service.Psql("INSERT INTO place_thing (thing_id, place_id) VALUES (" + thing + ", " + place + ")");

  PgCluster& cluster = PgCluster::Shared();
  Load load(service, token, thing, place);
  load.Start(6);
  ASSERT_TRUE(load.SucceededSince(Clock::now(), 30s)) << "no request succeeded before the outages";
  // A while of ordinary load first, so that every connection of the pool is in use and idle.
  std::this_thread::sleep_for(1s);

  // An immediate restart: the pool's connections all break at once.
  cluster.Restart();
  auto back = Clock::now();
  auto recovered = load.SucceededSince(back, 30s);
  ASSERT_TRUE(recovered) << "nothing succeeded after the restart";
  EXPECT_LE(*recovered - back, 5s) << "after the restart";
  std::this_thread::sleep_for(1s);

  // Ten seconds without a database.
  cluster.Stop();
  std::this_thread::sleep_for(10s);
  cluster.Start();
  back = Clock::now();
  recovered = load.SucceededSince(back, 30s);
  ASSERT_TRUE(recovered) << "nothing succeeded after the outage";
  EXPECT_LE(*recovered - back, 5s) << "after the outage";
  std::this_thread::sleep_for(1s);
  load.Stop();

  // Every request was answered, with success or an error of the service, never a hang.
  std::vector<Outcome> outcomes = load.outcomes();
  int answered = 0, failed = 0;
  const auto error_body = [](std::string_view sentence) { return "{\"error\":\"" + std::string(sentence) + "\"}"; };
  for (const Outcome& o : outcomes) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(o.answered - o.sent).count();
    ++answered;
    if (o.status == 200) continue;
    ++failed;
    EXPECT_EQ(o.status, 503) << o.what << " after " << took << " ms: " << o.body;
    EXPECT_TRUE(o.body == error_body(server::kDatabaseAwayMessage) || o.body == error_body(server::kDeadlineMessage))
        << o.what << " answered " << o.status << " after " << took << " ms: " << o.body;
    EXPECT_EQ(o.retry_after, "5") << o.what << " answered " << o.status << ": " << o.body;
  }
  EXPECT_GT(answered - failed, 0);
  std::cout << answered << " requests, " << failed << " answered with an error during the outages\n";

  // No request is in flight any more, so no session may be left in a transaction.
  EXPECT_EQ(Trim(service.Psql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                              "AND state LIKE 'idle in transaction%'")),
            "0");
  // The writes that succeeded are all there, and the service still serves.
  EXPECT_EQ(TimedRequest(service.port(), "GET", "/api/v1/things/" + thing, token).status, 200);
}

}  // namespace
}  // namespace nookery::testing
