// Reads that wait for the database on an event loop instead of a thread: answered on the loop's
// thread and never before the call returns, bounded like the blocking ones, and the pool whole
// after connections are lost under them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <thread>

#include "internal/core/deadline.hpp"
#include "internal/services/db/db.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::db {
namespace {

using nookery::testing::PgCluster;
using namespace std::chrono_literals;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Answer {
  Result<Rows> rows = std::unexpected(Error("no answer"));
  bool on_loop = false;
  bool after_return = false;
  bool deadline = false;
  bool unavailable = false;  // the thread's note that the database was away
};

// A loop of its own on its own thread; destroyed when the test lets go of it, after its reads
// (or at once, with whatever is still open on it, after Stop).
struct OtherLoop {
  boost::asio::io_context loop;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
      boost::asio::make_work_guard(loop)};
  std::thread runner{[this] { loop.run(); }};
  void Stop() { loop.stop(); }
  // Stopped, and its thread gone: what is posted to it now waits, unrun, until it is destroyed.
  void Halt() {
    loop.stop();
    runner.join();
  }
  ~OtherLoop() {
    guard.reset();
    if (runner.joinable()) runner.join();
  }
};

// A server on loopback that takes connections and never says a word: a connection to it stays
// in the making until the client gives up.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  std::string Conninfo() const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=silent user=silent sslmode=disable";
  }
  // The next client's connection; -1 when none came within a minute (the test then fails).
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 60'000) != 1) return -1;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) accepted_.push_back(c);
    return c;
  }
  // Whether the client closed `c` (it reads the end after the startup message it sent).
  static bool ClosedByClient(int c) {
    char buf[512];
    for (;;) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 60'000) != 1) return false;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
};

class AsyncPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster_.Start();  // in case an earlier test left it stopped
    dbname_ = cluster_.CreateDatabase(false);
    runner_ = std::thread([this] { loop_.run(); });
  }
  void TearDown() override {
    guard_.reset();
    runner_.join();
  }

  std::shared_ptr<Pool> Open(int64_t max_open, std::chrono::milliseconds acquire = 5s,
                             std::chrono::milliseconds statement = 10s) {
    return OpenOn(cluster_.ConnectionString(dbname_), max_open, acquire, statement);
  }

  std::shared_ptr<Pool> OpenOn(std::string conninfo, int64_t max_open, std::chrono::milliseconds acquire,
                               std::chrono::milliseconds statement = 10s) {
    PoolSettings settings;
    settings.conninfo = std::move(conninfo);
    settings.max_open = max_open;
    settings.max_idle = max_open;
    settings.acquire_timeout = acquire;
    settings.statement_timeout = statement;
    auto pool = OpenPool(settings);
    EXPECT_TRUE(pool) << pool.error().message();
    return pool ? *pool : nullptr;
  }

  // Starts a read on `loop` that must never be answered (its loop goes first).
  static void Unanswered(Pool& pool, boost::asio::io_context& loop) {
    boost::asio::post(loop, [&pool, &loop] {
      pool.QueryPreparedAsync(&loop, "SELECT 1", {}, [](Result<Rows> rows) {
        ADD_FAILURE() << "answered after its loop went: " << (rows ? "rows" : rows.error().message());
      });
    });
  }

  // Starts the read on the loop; the future has its answer and where it came.
  std::future<Answer> Read(Pool& pool, std::string sql, std::vector<Param> params = {}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    boost::asio::post(loop_, [this, &pool, promise, sql = std::move(sql), params = std::move(params)]() mutable {
      auto returned = std::make_shared<bool>(false);
      pool.QueryPreparedAsync(&loop_, std::move(sql), std::move(params), [this, promise, returned](Result<Rows> rows) {
        promise->set_value(Answer{std::move(rows), std::this_thread::get_id() == runner_.get_id(), *returned,
                                  DeadlineExceeded(), DatabaseUnavailable()});
      });
      *returned = true;
    });
    return answered;
  }

  // Starts the reads in one turn of the loop, as the requests of one round of events would.
  std::vector<std::future<Answer>> ReadTogether(Pool& pool, std::vector<std::pair<std::string, std::vector<Param>>> reads) {
    std::vector<std::shared_ptr<std::promise<Answer>>> promises;
    std::vector<std::future<Answer>> answers;
    for (size_t i = 0; i < reads.size(); ++i) {
      promises.push_back(std::make_shared<std::promise<Answer>>());
      answers.push_back(promises.back()->get_future());
    }
    boost::asio::post(loop_, [this, &pool, promises, reads = std::move(reads)]() mutable {
      auto returned = std::make_shared<bool>(false);
      for (size_t i = 0; i < reads.size(); ++i) {
        pool.QueryPreparedAsync(&loop_, std::move(reads[i].first), std::move(reads[i].second),
                                [this, promise = promises[i], returned](Result<Rows> rows) {
                                  promise->set_value(Answer{std::move(rows), std::this_thread::get_id() == runner_.get_id(),
                                                            *returned, DeadlineExceeded(),
                                                            DatabaseUnavailable()});
                                });
      }
      *returned = true;
    });
    return answers;
  }

  Answer Get(std::future<Answer> answer) {
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready);
    return answer.get();
  }

  int Sessions(const std::string& condition) {
    return std::stoi(Trim(cluster_.Psql(
        dbname_, "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + dbname_ + "' AND " + condition)));
  }

  // Waits (on the database's view) until `n` sessions match.
  void AwaitSessions(const std::string& condition, int n) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         Sessions(condition) != n && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(Sessions(condition), n) << condition;
  }

  static int64_t Pid(const Answer& a) { return a.rows ? *(*a.rows)[0].Int(0) : -1; }

  PgCluster& cluster_ = PgCluster::Shared();
  std::string dbname_;
  boost::asio::io_context loop_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{
      boost::asio::make_work_guard(loop_)};
  std::thread runner_;
};

constexpr std::string_view kSelf =
    "SELECT pg_backend_pid(), (SELECT count(*) FROM pg_prepared_statements), $1::bigint + 1, "
    "'2023-03-07 15:05:09.123456+00'::timestamptz";

TEST_F(AsyncPoolTest, PreparedOncePerConnectionAndAgainAfterARestart) {
  auto pool = Open(2);
  ASSERT_TRUE(pool);
  auto ask = [&](int64_t n) {
    Answer a = Get(Read(*pool, std::string(kSelf), {Param::Int(n)}));
    EXPECT_TRUE(a.rows) << a.rows.error().message();
    EXPECT_TRUE(a.on_loop);
    EXPECT_TRUE(a.after_return);
    if (a.rows) {
      EXPECT_EQ(*(*a.rows)[0].Int(2), n + 1);
      using namespace std::chrono;
      EXPECT_EQ((*a.rows)[0].Timestamp(3)->utc(), SysMicros(sys_days(2023y / March / 7) + 15h + 5min + 9s + 123456us));
    }
    return a;
  };
  Answer first = ask(1);
  ASSERT_TRUE(first.rows);
  EXPECT_EQ(*(*first.rows)[0].Int(1), 1);
  Answer again = ask(-9'000'000'000);
  ASSERT_TRUE(again.rows);
  EXPECT_EQ(Pid(again), Pid(first));
  EXPECT_EQ(*(*again.rows)[0].Int(1), 1);  // not prepared a second time
  // The blocking path shares the connection and its statements.
  Param one[] = {Param::Int(1)};
  auto blocking = pool->QueryPrepared(kSelf, one);
  ASSERT_TRUE(blocking) << blocking.error().message();
  EXPECT_EQ(*(*blocking)[0].Int(1), 1);

  cluster_.Restart();
  // The first read after the restart meets the closed connection and goes again on a new one.
  Answer after = ask(41);
  ASSERT_TRUE(after.rows);
  EXPECT_NE(Pid(after), Pid(first));
  EXPECT_EQ(*(*after.rows)[0].Int(1), 1);
  EXPECT_EQ(pool->GetStats().in_use, 0);
}

// A connection's socket stays registered with the loop that last read on it: another loop's read
// takes it over, and neither a loop destroyed with the connection idle in the pool nor the pool
// closing that connection afterwards touches the dead loop (the sanitizer run would tell).
TEST_F(AsyncPoolTest, AConnectionMovesBetweenLoopsAndOutlivesThem) {
  auto pool = Open(1);
  ASSERT_TRUE(pool);
  auto read_on = [&](boost::asio::io_context& loop) {
    std::promise<Result<Rows>> promise;
    auto answered = promise.get_future();
    boost::asio::post(loop, [&] {
      pool->QueryPreparedAsync(&loop, std::string(kSelf), {Param::Int(1)},
                               [&](Result<Rows> rows) { promise.set_value(std::move(rows)); });
    });
    EXPECT_EQ(answered.wait_for(30s), std::future_status::ready);
    Result<Rows> rows = answered.get();
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *(*rows)[0].Int(0) : -1;
  };

  const int64_t pid = Pid(Get(Read(*pool, std::string(kSelf), {Param::Int(1)})));
  ASSERT_GT(pid, 0);
  {
    OtherLoop other;
    EXPECT_EQ(read_on(other.loop), pid);
    Param one[] = {Param::Int(1)};
    auto blocking = pool->QueryPrepared(kSelf, one);  // a worker's read on the watched connection
    ASSERT_TRUE(blocking) << blocking.error().message();
    EXPECT_EQ(read_on(other.loop), pid);
  }  // destroyed with the connection idle and watched by it
  EXPECT_EQ(Pid(Get(Read(*pool, std::string(kSelf), {Param::Int(1)}))), pid);
  {
    OtherLoop last;
    EXPECT_EQ(read_on(last.loop), pid);
  }
  EXPECT_EQ(pool->GetStats().in_use, 0);
  pool.reset();  // closes the connection last watched by a loop that is gone
  AwaitSessions("pid = " + std::to_string(pid), 0);
}

// Reads of statements known to answer one row, started in the same turn, go on one connection as
// one pipeline: each gets its own answer; one that fails gets its error, and those behind it in the
// pipeline (skipped by the server) go again alone.
TEST_F(AsyncPoolTest, OneTurnsOneRowReadsShareAPipeline) {
  auto pool = Open(4);
  ASSERT_TRUE(pool);
  constexpr std::string_view kDivide = "SELECT 10 / $1::bigint";
  // Learned first: until a statement has answered, its reads go alone.
  ASSERT_TRUE(Get(Read(*pool, std::string(kSelf), {Param::Int(0)})).rows);
  ASSERT_TRUE(Get(Read(*pool, std::string(kDivide), {Param::Int(5)})).rows);

  auto together = ReadTogether(*pool, {{std::string(kSelf), {Param::Int(1)}},
                                       {std::string(kSelf), {Param::Int(2)}},
                                       {std::string(kDivide), {Param::Int(2)}},
                                       {std::string(kSelf), {Param::Int(3)}}});
  std::vector<Answer> answers;
  for (auto& f : together) answers.push_back(Get(std::move(f)));
  for (const Answer& a : answers) {
    ASSERT_TRUE(a.rows) << a.rows.error().message();
    EXPECT_TRUE(a.on_loop);
    EXPECT_TRUE(a.after_return);
  }
  EXPECT_EQ(*(*answers[0].rows)[0].Int(2), 2);
  EXPECT_EQ(*(*answers[1].rows)[0].Int(2), 3);
  EXPECT_EQ(*(*answers[2].rows)[0].Int(0), 5);
  EXPECT_EQ(*(*answers[3].rows)[0].Int(2), 4);
  // One backend answered them all, with kSelf prepared there once.
  EXPECT_EQ(Pid(answers[1]), Pid(answers[0]));
  EXPECT_EQ(Pid(answers[3]), Pid(answers[0]));
  EXPECT_LE(*(*answers[3].rows)[0].Int(1), 2);

  auto failing = ReadTogether(*pool, {{std::string(kSelf), {Param::Int(1)}},
                                      {std::string(kDivide), {Param::Int(0)}},
                                      {std::string(kSelf), {Param::Int(7)}}});
  Answer before = Get(std::move(failing[0]));
  Answer failed = Get(std::move(failing[1]));
  Answer behind = Get(std::move(failing[2]));
  ASSERT_TRUE(before.rows) << before.rows.error().message();
  ASSERT_FALSE(failed.rows);
  EXPECT_EQ(failed.rows.error().sqlstate(), "22012");
  ASSERT_TRUE(behind.rows) << behind.rows.error().message();
  EXPECT_EQ(*(*behind.rows)[0].Int(2), 8);
  EXPECT_EQ(pool->GetStats().in_use, 0);
}

// A pipeline meets the failures a single read meets: the statement timeout (the read that ran too
// long gets it, noted as a deadline; the one behind goes again), a plan the server can no longer
// use (prepared afresh), and its connection killed in the middle (every read goes again alone).
TEST_F(AsyncPoolTest, APipelineSurvivesTimeoutsOutdatedPlansAndALostConnection) {
  cluster_.Psql(dbname_, "CREATE TABLE held (id integer); INSERT INTO held VALUES (1)");
  auto pool = Open(2, 5s, 300ms);
  ASSERT_TRUE(pool);
  const std::string sleepy = "SELECT 1 FROM pg_sleep($1)";
  const std::string first = "SELECT id FROM held LIMIT 1";
  ASSERT_TRUE(Get(Read(*pool, sleepy, {Param::Text("0")})).rows);
  ASSERT_TRUE(Get(Read(*pool, first)).rows);
  ASSERT_TRUE(Get(Read(*pool, std::string(kSelf), {Param::Int(0)})).rows);

  auto slow = ReadTogether(*pool, {{sleepy, {Param::Text("2")}}, {std::string(kSelf), {Param::Int(1)}}});
  Answer cancelled = Get(std::move(slow[0]));
  Answer after = Get(std::move(slow[1]));
  ASSERT_FALSE(cancelled.rows);
  EXPECT_EQ(cancelled.rows.error().sqlstate(), "57014");
  EXPECT_TRUE(cancelled.deadline);
  ASSERT_TRUE(after.rows) << after.rows.error().message();
  EXPECT_FALSE(after.deadline);

  // Both connections have `first` prepared for an integer column; it becomes bigint.
  auto warm = ReadTogether(*pool, {{first, {}}, {first, {}}});
  for (auto& f : warm) ASSERT_TRUE(Get(std::move(f)).rows);
  cluster_.Psql(dbname_, "ALTER TABLE held ALTER COLUMN id TYPE bigint");
  auto replanned = ReadTogether(*pool, {{first, {}}, {first, {}}});
  for (auto& f : replanned) {
    Answer a = Get(std::move(f));
    ASSERT_TRUE(a.rows) << a.rows.error().message();
    EXPECT_EQ(*(*a.rows)[0].Int(0), 1);
  }

  // Reads that wait on a lock until the test lets go of it: their pool's statement timeout is as
  // long as the test waits for an answer, so that how fast the test sees them wait (a psql per
  // look, slow on a busy machine) cannot decide the outcome.
  auto waiting = Open(2, 5s, 60s);
  ASSERT_TRUE(waiting);
  for (auto& f : ReadTogether(*waiting, {{first, {}}, {first, {}}})) ASSERT_TRUE(Get(std::move(f)).rows);
  auto holder = Open(1);
  auto lock = holder->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->Query("LOCK TABLE held IN ACCESS EXCLUSIVE MODE", {}));
  auto blocked = ReadTogether(*waiting, {{first, {}}, {std::string(kSelf), {Param::Int(4)}}});
  AwaitSessions("wait_event_type = 'Lock'", 1);
  cluster_.Psql(dbname_, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
  Answer unblocked_self = Get(std::move(blocked[1]));
  ASSERT_TRUE(unblocked_self.rows) << unblocked_self.rows.error().message();
  EXPECT_EQ(*(*unblocked_self.rows)[0].Int(2), 5);
  AwaitSessions("wait_event_type = 'Lock'", 1);  // the blocked read, again alone
  ASSERT_FALSE(lock->Commit());
  Answer unblocked = Get(std::move(blocked[0]));
  ASSERT_TRUE(unblocked.rows) << unblocked.rows.error().message();
  EXPECT_EQ(*(*unblocked.rows)[0].Int(0), 1);
  EXPECT_EQ(pool->GetStats().in_use, 0);
  EXPECT_EQ(waiting->GetStats().in_use, 0);
}

// A loop destroyed with reads still open on it (the service stopping): a read alone and a
// pipeline waiting in the server. Their connections are closed, not reused, their callbacks are
// dropped unanswered, and the pool goes on serving the other loops.
TEST_F(AsyncPoolTest, ALoopDestroyedUnderOpenReadsLeavesThePoolWhole) {
  auto pool = Open(4);
  ASSERT_TRUE(pool);
  const std::string sleepy = "SELECT 1 FROM pg_sleep($1)";
  {
    OtherLoop other;
    std::promise<bool> learned;
    boost::asio::post(other.loop, [&] {
      pool->QueryPreparedAsync(&other.loop, sleepy, {Param::Text("0")},
                               [&](Result<Rows> rows) { learned.set_value(rows.has_value()); });
    });
    ASSERT_TRUE(learned.get_future().get());
    boost::asio::post(other.loop, [&] {
      for (const char* statement : {"SELECT 1 FROM pg_sleep($1)", "SELECT 1 FROM pg_sleep($1)", "SELECT 2 FROM pg_sleep($1)"}) {
        pool->QueryPreparedAsync(&other.loop, statement, {Param::Text("5")}, [](Result<Rows>) { ADD_FAILURE(); });
      }
    });
    AwaitSessions("state = 'active' AND query LIKE '%pg_sleep%' AND pid <> pg_backend_pid()", 2);
    other.Stop();
  }
  EXPECT_EQ(pool->GetStats().in_use, 0);
  Answer after = Get(Read(*pool, std::string(kSelf), {Param::Int(1)}));
  ASSERT_TRUE(after.rows) << after.rows.error().message();
}

// A new connection is made on the loop that waits for it, with no thread of its own: a loop
// destroyed while the server has not yet answered the connection's start closes that connection
// there and then, gives its place back (to the read queued on another loop, which then makes its
// own), and leaves nothing behind that could touch the dead loop (the sanitizer run would tell).
TEST_F(AsyncPoolTest, ALoopDestroyedWhileAConnectionIsMadeGivesItsPlaceOn) {
  SilentServer silent;
  auto pool = OpenOn(silent.Conninfo(), 1, 60s);
  ASSERT_TRUE(pool);
  std::optional<OtherLoop> first(std::in_place);
  Unanswered(*pool, first->loop);
  const int first_connection = silent.Accept();
  ASSERT_GE(first_connection, 0) << "the read did not start a connection";
  EXPECT_EQ(pool->GetStats().open, 1);

  OtherLoop second;
  Unanswered(*pool, second.loop);
  for (auto until = std::chrono::steady_clock::now() + 30s;
       pool->GetStats().waits == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(pool->GetStats().waits, 1u) << "the second read did not queue for the only place";

  first->Stop();
  first.reset();
  EXPECT_TRUE(SilentServer::ClosedByClient(first_connection));
  const int second_connection = silent.Accept();
  ASSERT_GE(second_connection, 0) << "the place did not pass to the queued read";
  second.Stop();
}

// A connection the server never answers is given up at the connect deadline (the acquire
// timeout, at least libpq's shortest connect_timeout), noted as a deadline, its place given back.
TEST_F(AsyncPoolTest, AConnectionNeverAnsweredIsGivenUpAtItsDeadline) {
  SilentServer silent;
  auto pool = OpenOn(silent.Conninfo(), 1, 100ms);
  ASSERT_TRUE(pool);
  Answer given_up = Get(Read(*pool, "SELECT 1"));
  ASSERT_FALSE(given_up.rows);
  EXPECT_EQ(given_up.rows.error().message(), "could not connect to the database in time");
  EXPECT_TRUE(given_up.deadline);
  EXPECT_TRUE(given_up.rows.error().is_unavailable());
  EXPECT_TRUE(given_up.on_loop);
  EXPECT_TRUE(given_up.after_return);
  EXPECT_EQ(pool->GetStats().open, 0);
}

// A connection handed to a read whose loop has stopped waits in that loop's queue; destroyed
// there unrun, it comes back to the pool and goes to the next read waiting, on a loop that runs.
TEST_F(AsyncPoolTest, AConnectionHandedToADeadLoopGoesToTheNextRead) {
  auto pool = Open(1, 60s);
  ASSERT_TRUE(pool);
  auto held = pool->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(held);
  auto await_waits = [&](uint64_t n) {
    for (auto until = std::chrono::steady_clock::now() + 30s;
         pool->GetStats().waits < n && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(pool->GetStats().waits, n);
  };
  std::optional<OtherLoop> halted(std::in_place);
  Unanswered(*pool, halted->loop);
  await_waits(1);
  auto next = Read(*pool, std::string(kSelf), {Param::Int(1)});
  await_waits(2);
  halted->Halt();
  EXPECT_FALSE(held->Commit());  // an empty transaction commits; this only gives the connection back
  EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);  // handed to the halted loop first
  halted.reset();
  Answer a = Get(std::move(next));
  ASSERT_TRUE(a.rows) << a.rows.error().message();
  EXPECT_TRUE(a.on_loop);
  EXPECT_EQ(pool->GetStats().open, 1);
  EXPECT_EQ(pool->GetStats().in_use, 0);
}

// Failures that are the database being away are marked so, and noted on the thread as the answer
// is given, on the loop as on a worker; an error of the statement itself is neither.
TEST_F(AsyncPoolTest, TheDatabaseAwayIsToldApartFromAFaultyStatement) {
  auto pool = Open(2);
  ASSERT_TRUE(pool);
  Answer faulty = Get(Read(*pool, "SELECT 1 / $1::bigint", {Param::Int(0)}));
  ASSERT_FALSE(faulty.rows);
  EXPECT_EQ(faulty.rows.error().sqlstate(), "22012");
  EXPECT_FALSE(faulty.rows.error().is_unavailable());
  EXPECT_FALSE(faulty.unavailable);

  cluster_.Stop();
  Answer refused = Get(Read(*pool, "SELECT 1"));
  Param none[] = {Param::Int(0)};
  ClearDeadlineNote();
  auto blocking = pool->QueryPrepared("SELECT $1::bigint", none);
  const bool blocking_noted = DatabaseUnavailable();
  cluster_.Start();
  ASSERT_FALSE(refused.rows);
  EXPECT_TRUE(refused.rows.error().is_unavailable()) << refused.rows.error().message();
  EXPECT_TRUE(refused.unavailable);
  EXPECT_FALSE(refused.deadline);
  ASSERT_FALSE(blocking);
  EXPECT_TRUE(blocking.error().is_unavailable()) << blocking.error().message();
  EXPECT_TRUE(blocking_noted);
  EXPECT_EQ(pool->GetStats().open, 0);

  Answer back = Get(Read(*pool, "SELECT 1"));
  ASSERT_TRUE(back.rows) << back.rows.error().message();
  EXPECT_FALSE(back.unavailable);
}

TEST_F(AsyncPoolTest, ManySlowReadsAtOnceShareASmallPool) {
  auto pool = Open(2);
  ASSERT_TRUE(pool);
  // A blocking reader waits among them for the same connections.
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 24; ++i) answers.push_back(Read(*pool, "SELECT $1::bigint FROM pg_sleep(0.02)", {Param::Int(i)}));
  Param seven[] = {Param::Int(7)};
  auto blocking = std::async(std::launch::async, [&] { return pool->QueryPrepared("SELECT $1::bigint", seven); });
  for (int i = 0; i < 24; ++i) {
    Answer a = Get(std::move(answers[static_cast<size_t>(i)]));
    ASSERT_TRUE(a.rows) << a.rows.error().message();
    EXPECT_EQ(*(*a.rows)[0].Int(0), i);
    EXPECT_TRUE(a.on_loop);
  }
  auto rows = blocking.get();
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*(*rows)[0].Int(0), 7);
  auto stats = pool->GetStats();
  EXPECT_LE(stats.open, 2);
  EXPECT_EQ(stats.in_use, 0);
  EXPECT_GT(stats.waits, 0u);
}

// The lock the test holds keeps the read waiting in the server; the waiting session is then ended
// under it. The read answers with the error, and the pool goes on with a new connection.
TEST_F(AsyncPoolTest, AConnectionLostUnderAWaitingReadAnswersAndThePoolRecovers) {
  cluster_.Psql(dbname_, "CREATE TABLE held (id bigint)");
  auto holder = Open(1);
  auto pool = Open(1);
  ASSERT_TRUE(holder && pool);
  auto lock = holder->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->Query("LOCK TABLE held IN ACCESS EXCLUSIVE MODE", {}));

  auto waiting = Read(*pool, "SELECT count(*) FROM held");
  AwaitSessions("wait_event_type = 'Lock'", 1);
  cluster_.Psql(dbname_, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
  Answer lost = Get(std::move(waiting));
  ASSERT_FALSE(lost.rows);
  EXPECT_FALSE(lost.rows.error().message().empty());
  EXPECT_TRUE(lost.rows.error().is_unavailable()) << lost.rows.error().message();
  EXPECT_TRUE(lost.unavailable);
  EXPECT_EQ(pool->GetStats().in_use, 0);

  EXPECT_FALSE(lock->Commit());
  Answer next = Get(Read(*pool, "SELECT count(*) FROM held"));
  ASSERT_TRUE(next.rows) << next.rows.error().message();
  EXPECT_EQ(*(*next.rows)[0].Int(0), 0);
  EXPECT_EQ(pool->GetStats().in_use, 0);
}

TEST_F(AsyncPoolTest, WaitsAreBoundedAndNotedAsDeadlines) {
  // No connection comes free within the acquire timeout.
  auto pool = Open(1, 1s, 1s);
  ASSERT_TRUE(pool);
  auto held = pool->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(held);
  Answer refused = Get(Read(*pool, "SELECT 1"));
  ASSERT_FALSE(refused.rows);
  EXPECT_EQ(refused.rows.error().message(), "no database connection came free within 1000 ms (all 1 in use)");
  EXPECT_TRUE(refused.deadline);
  EXPECT_FALSE(held->Commit());
  EXPECT_EQ(pool->GetStats().waits, 1u);

  // The server cancels at the statement timeout; the connection stays.
  Answer first = Get(Read(*pool, "SELECT pg_backend_pid()"));
  ASSERT_TRUE(first.rows);
  EXPECT_FALSE(first.deadline);
  Answer cancelled = Get(Read(*pool, "SELECT pg_sleep(60)"));
  ASSERT_FALSE(cancelled.rows);
  EXPECT_EQ(cancelled.rows.error().sqlstate(), "57014");
  EXPECT_TRUE(cancelled.deadline);

  // A server that says nothing at all is given up after the grace, its connection closed.
  const int64_t pid = Pid(first);
  EXPECT_EQ(Pid(Get(Read(*pool, "SELECT pg_backend_pid()"))), pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  Answer silent = Get(Read(*pool, "SELECT pg_backend_pid()"));
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_FALSE(silent.rows);
  EXPECT_EQ(silent.rows.error().message(), "the database did not answer within 3000 ms");
  EXPECT_TRUE(silent.deadline);
  EXPECT_EQ(pool->GetStats().open, 0);
  Answer replaced = Get(Read(*pool, "SELECT pg_backend_pid()"));
  ASSERT_TRUE(replaced.rows) << replaced.rows.error().message();
  EXPECT_NE(Pid(replaced), pid);
}

}  // namespace
}  // namespace nookery::db
