// The pool against a real cluster: connection strings, bounds, lifetimes, transactions,
// reading rows, and recovery when the server goes away.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "internal/core/deadline.hpp"
#include "internal/services/db/db.hpp"
#include "internal/services/db/env_settings.hpp"
#include "internal/services/db/probe.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery::db {
namespace {

using nookery::testing::PgCluster;
using namespace std::chrono_literals;

// Settings filled in by hand for one test. The getters hand out references into this object, so it
// must outlive any use of them. It is plain data and can be copied, which lets a test alter a copy
// and leave the fixture's own settings alone.
class TestEnv : public interfaces::Env {
 public:
  std::string host = "127.0.0.1", port, name, user, password;
  // Zero leaves a setting to the pool's default: with both bounds at 0 a test below opens four
  // connections and sees two kept. The times are whole seconds: an acquire_timeout of 1 is
  // reported as 1000 ms, and a statement_timeout of 1 shows as "1s".
  int64_t max_open = 0, max_idle = 0, lifetime = 0, idle_lifetime = 0, acquire_timeout = 0, statement_timeout = 0;
  // Settings the pool tests have no use for still have to return a reference, so they share this
  // member. A temporary string would be gone before the caller read it.
  std::string empty;

  const std::string& GetAppPort() const override { return empty; }
  const std::string& GetDBHost() const override { return host; }
  const std::string& GetDBPort() const override { return port; }
  const std::string& GetDBName() const override { return name; }
  const std::string& GetDBUser() const override { return user; }
  const std::string& GetDBPassword() const override { return password; }
  int64_t GetDBMaxOpenConns() const override { return max_open; }
  int64_t GetDBMaxIdleConns() const override { return max_idle; }
  int64_t GetDBMaxConnLifetime() const override { return lifetime; }
  int64_t GetDBMaxIdleConnLifetime() const override { return idle_lifetime; }
  const std::string& GetCORSAllowOrigins() const override { return empty; }
  const std::string& GetCORSAllowMethods() const override { return empty; }
  const std::string& GetJWTSecretKey() const override { return empty; }
  int64_t GetJWTLifetime() const override { return 0; }
  const std::string& GetBasicAuthUser() const override { return empty; }
  const std::string& GetBasicAuthPassword() const override { return empty; }
  const std::string& GetSMTPHost() const override { return empty; }
  const std::string& GetSMTPPort() const override { return empty; }
  const std::string& GetSMTPUser() const override { return empty; }
  const std::string& GetSMTPPassword() const override { return empty; }
  const std::string& GetErrorsEmail() const override { return empty; }
  int64_t GetDBAcquireTimeout() const override { return acquire_timeout; }
  int64_t GetDBStatementTimeout() const override { return statement_timeout; }
};

// Cuts only trailing newlines and blanks, as psql ends its output with a newline: "3\n" becomes
// "3". Leading blanks stay, and an empty string comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The cluster is shared between tests, while the database is created for each one. A test may
// therefore stop the server or create a table named t without upsetting the next, as SetUp starts
// the server again and gives a new name.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster_.Start();  // in case an earlier test left it stopped
    env_.port = std::to_string(cluster_.port());
    // Sessions() filters on this name, so its counts cover only what the current test has opened.
    env_.name = cluster_.CreateDatabase(false);
    env_.user = cluster_.user();
    env_.password = cluster_.password();
  }

  // Returns null when Init fails. ASSERT macros need a function returning void, so this one can
  // only record the failure; callers must ASSERT_TRUE the pointer before using it.
  std::shared_ptr<Pool> MustInit() {
    auto pool = Init(env_);
    EXPECT_TRUE(pool.has_value()) << pool.error().message();
    return pool ? *pool : nullptr;
  }

  // Sessions of the test database other than psql's own.
  int Sessions(const std::string& extra_condition = "") {
    // The extra condition is appended as it stands, so it has to begin with a blank and AND. The
    // pid test leaves out the psql session that runs this very count.
    std::string sql = "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + env_.name +
                      "' AND pid <> pg_backend_pid()" + extra_condition;
    return std::stoi(Trim(cluster_.Psql(env_.name, sql)));
  }

  // Backends exit a moment after their client closes: wait for the count to settle.
  int SessionsSettled(int expected) {
    int n = Sessions();
    // Polls every 20 ms for at most 10 s and returns the last count, matching or not, so the
    // caller has to compare it. A count that matches at the start returns at once.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; n != expected && std::chrono::steady_clock::now() < deadline;
         n = Sessions()) {
      std::this_thread::sleep_for(20ms);
    }
    return n;
  }

  // Tells which server process is behind the connection the pool lends. Two calls giving the same
  // pid mean the connection was reused, and different pids mean it was replaced. A failed query
  // gives -1, which is why callers also check for a pid above 0.
  static int64_t BackendPid(Pool& pool) {
    auto rows = pool.Query("SELECT pg_backend_pid()", {});
    EXPECT_TRUE(rows.has_value()) << rows.error().message();
    // The inner star unwraps the query's result, [0] takes the first row, and the outer star
    // unwraps the cell, since reading a cell can fail on its own.
    return rows ? *(*rows)[0].Int(0) : -1;
  }

  PgCluster& cluster_ = PgCluster::Shared();
  // Tests set their bounds and timeouts here before MustInit, because Init reads them from this
  // object.
  TestEnv env_;
};

// Needs no server, so it stands outside the fixture. Inside the quotes a quote or a backslash gets
// a backslash before it: it's becomes it\'s and back\slash becomes back\\slash, both doubled again
// here by the C++ literals. An empty host is still written, as host=''.
TEST(ConnectionStringTest, QuotesEveryValueInOrder) {
  struct Case {
    std::string user, password, name, host, port, want;
  } cases[] = {
      {"u", "p", "n", "h", "5432",
       "user='u' password='p' dbname='n' host='h' port='5432' sslmode=disable options='-c TimeZone=UTC'"},
      {"a b", "it's", "back\\slash", "", "1",
       "user='a b' password='it\\'s' dbname='back\\\\slash' host='' port='1' sslmode=disable "
       "options='-c TimeZone=UTC'"},
  };
  for (const auto& c : cases) {
    TestEnv env;
    env.user = c.user;
    env.password = c.password;
    env.name = c.name;
    env.host = c.host;
    env.port = c.port;
    EXPECT_EQ(BuildConnectionString(env), c.want);
  }
}

TEST_F(PoolTest, PasswordWithBlanksQuotesAndBackslashesLogsIn) {
  // Roles belong to the whole cluster, not to one database, so the name is built from the
  // database's to avoid a clash with another run of the test.
  std::string role = "odd_" + env_.name;
  // A dollar-quoted literal keeps the password exactly as written here.
  std::string password = "pa ss'wo\\rd \"x\"";
  cluster_.Psql(env_.name, "CREATE ROLE " + role + " LOGIN PASSWORD $pw$" + password + "$pw$");
  env_.user = role;
  env_.password = password;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  auto rows = pool->Query("SELECT current_user", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*(*rows)[0].Text(0), role);

  // The same role with one letter more must be turned away. Without this check the login above
  // would prove little, as a server that asks for no password would accept a badly quoted one too.
  env_.password = password + "x";
  auto refused = Init(env_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("password authentication failed"), std::string::npos)
      << refused.error().message();
}

// A server that refuses us for a reason of its own is a fault of the set-up, to be told of: its
// SQLSTATE is kept and it is not taken for the database being away.
TEST_F(PoolTest, InitReportsTheClientErrorWithoutTrailingNewline) {
  struct Case {
    std::function<void(TestEnv&)> change;
    std::string fragment;
    std::string sqlstate;
  } cases[] = {
      {[](TestEnv& e) { e.name = "no_such_database"; }, "database \"no_such_database\" does not exist", "3D000"},
      {[](TestEnv& e) { e.password = "wrong"; }, "password authentication failed", "28P01"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that the wrong name of the first does not carry over into the
    // second, which must fail on the password alone.
    TestEnv env = env_;
    c.change(env);
    auto pool = Init(env);
    ASSERT_FALSE(pool);
    const std::string& message = pool.error().message();
    EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    EXPECT_FALSE(message.ends_with("\n")) << message;
    // libpq's verbose error text holds a LOCATION line and the SQLSTATE. The message must show
    // neither; the code is read through sqlstate() instead.
    EXPECT_EQ(message.find("LOCATION"), std::string::npos) << message;
    EXPECT_EQ(message.find(c.sqlstate), std::string::npos) << message;
    EXPECT_EQ(pool.error().sqlstate(), c.sqlstate) << message;
    EXPECT_FALSE(pool.error().is_unavailable()) << message;
  }
}

TEST_F(PoolTest, InitFailsAtThePingWhenTheServerIsDown) {
  cluster_.Stop();
  auto pool = Init(env_);
  // Started again before the assertions, since a failing ASSERT leaves the test at once and would
  // leave the server down.
  cluster_.Start();
  ASSERT_FALSE(pool);
  EXPECT_NE(pool.error().message().find("Connection refused"), std::string::npos) << pool.error().message();
  EXPECT_FALSE(pool.error().message().ends_with("\n"));
  // A refused connection counts as the database being away, unlike the wrong name or password
  // above, where the server did answer.
  EXPECT_TRUE(pool.error().is_unavailable());
}

TEST_F(PoolTest, EverySessionIsInUtc) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  // Several connections at once, each asked on its own.
  std::vector<Transaction> held;
  // Holding the transactions forces three separate connections. If each were given back in its
  // round, the pool could lend the same one three times and the test would look at a single
  // session.
  for (int i = 0; i < 3; ++i) {
    auto tx = pool->Begin(IsolationLevel::ReadCommitted);
    ASSERT_TRUE(tx) << tx.error().message();
    auto rows = tx->Query("SHOW TimeZone", {});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*(*rows)[0].Text(0), "UTC");
    held.push_back(std::move(*tx));
  }
  EXPECT_EQ(pool->GetStats().open, 3);
}

TEST_F(PoolTest, IdleBoundDefaultsToTwoAndNeverExceedsOpenBound) {
  // Case one has no open bound and the default idle bound, so 2 of the 4 held connections are
  // kept. In case two an idle bound of 10 is cut to the open bound, and all 5 stay. In case three
  // the idle bound of 3 applies as given, and 2 of 5 are closed.
  struct Case {
    int64_t max_open, max_idle;
    int hold;
    int want_idle;
  } cases[] = {{0, 0, 4, 2}, {5, 10, 5, 5}, {0, 3, 5, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "max_open=" << c.max_open << " max_idle=" << c.max_idle);
    env_.max_open = c.max_open;
    env_.max_idle = c.max_idle;
    auto pool = MustInit();
    ASSERT_TRUE(pool);
    {
      // Leaving this scope destroys the transactions, which gives their connections back in one go
      // and makes the pool choose which to keep.
      std::vector<Transaction> held;
      for (int i = 0; i < c.hold; ++i) {
        auto tx = pool->Begin(IsolationLevel::ReadCommitted);
        ASSERT_TRUE(tx) << tx.error().message();
        held.push_back(std::move(*tx));
      }
      EXPECT_EQ(pool->GetStats().open, c.hold);
    }
    auto stats = pool->GetStats();
    EXPECT_EQ(stats.idle, c.want_idle);
    EXPECT_EQ(stats.open, c.want_idle);
    EXPECT_EQ(stats.in_use, 0);
    // The server is asked as well, because the pool's own numbers would not show a connection that
    // was dropped from the count but left open.
    EXPECT_EQ(SessionsSettled(c.want_idle), c.want_idle);
    // Letting go of the pool must close its idle connections too. It also brings the next case
    // back to no sessions at all.
    pool.reset();
    EXPECT_EQ(SessionsSettled(0), 0);
  }
}

TEST_F(PoolTest, SurplusWaitsForAFreeConnectionAtTheOpenBound) {
  env_.max_open = 2;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  auto a = pool->Begin(IsolationLevel::ReadCommitted);
  auto b = pool->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(a && b);
  // launch::async makes the query start now; a deferred one would run only at get(). An early
  // return before the Commit would make the future's destructor wait for the query while a and b
  // still hold both connections, so the checks in between are EXPECTs.
  auto waiting = std::async(std::launch::async, [&] { return pool->Query("SELECT 42", {}); });
  // Waits for the pool's own counter to show the query queued, which a fixed sleep could not
  // promise.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       pool->GetStats().waits == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool->GetStats().waits, 1u);
  // Still unanswered, and the server below sees two sessions: the query is waiting and has not
  // opened a third connection.
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(Sessions(), 2);
  // Commit returns the error, if there is one, so false means it went through. It also frees the
  // connection the waiting query needs.
  EXPECT_FALSE(a->Commit());
  auto rows = waiting.get();
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*(*rows)[0].Int(0), 42);
  EXPECT_LE(pool->GetStats().open, 2);
}

TEST_F(PoolTest, WaitForAFreeConnectionIsBounded) {
  env_.max_open = 1;
  env_.acquire_timeout = 1;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  auto held = pool->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(held);
  // The note is kept per thread, so it is cleared first; otherwise an earlier timeout on this
  // thread could pass for this one.
  ClearDeadlineNote();
  auto refused = pool->Query("SELECT 1", {});
  ASSERT_FALSE(refused);
  // The text gives the limit in milliseconds, 1 s being 1000 ms, and the open bound, here 1.
  EXPECT_EQ(refused.error().message(), "no database connection came free within 1000 ms (all 1 in use)");
  EXPECT_TRUE(DeadlineExceeded());
  // Begin borrows under the same limit, so it too is refused while the only connection is held.
  EXPECT_FALSE(pool->Begin(IsolationLevel::ReadCommitted));

  EXPECT_FALSE(held->Commit());
  ClearDeadlineNote();
  EXPECT_TRUE(pool->Query("SELECT 1", {}));
  // A borrow that finds a free connection must leave the note unset.
  EXPECT_FALSE(DeadlineExceeded());
}

// The server cancels a statement at the session's timeout; the connection stays in use.
TEST_F(PoolTest, StatementsEndAtTheStatementTimeout) {
  env_.statement_timeout = 1;
  // With a single connection every statement here runs in the same session, which gives the
  // comparison of pids at the end its meaning.
  env_.max_open = 1;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  auto shown = pool->Query("SHOW statement_timeout", {});
  ASSERT_TRUE(shown) << shown.error().message();
  EXPECT_EQ(*(*shown)[0].Text(0), "1s");
  int64_t pid = BackendPid(*pool);

  ClearDeadlineNote();
  auto slow = pool->Query("SELECT pg_sleep(60)", {});
  ASSERT_FALSE(slow);
  // 57014 is the code PostgreSQL gives a cancelled query. The server ended the statement itself,
  // so the session is still usable.
  EXPECT_EQ(slow.error().sqlstate(), "57014") << slow.error().message();
  EXPECT_TRUE(DeadlineExceeded());

  auto tx = pool->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(tx);
  // The timeout also fails the transaction around the statement, so the Commit that follows has
  // nothing left to commit and must say so.
  EXPECT_FALSE(tx->Query("SELECT pg_sleep(60)", {}));
  EXPECT_TRUE(tx->Commit());  // rolled back, not committed
  // The same pid shows that neither timeout cost the pool its connection. The next check asks the
  // server whether a transaction was left open on it.
  EXPECT_EQ(BackendPid(*pool), pid);
  EXPECT_EQ(Sessions(" AND state = 'idle in transaction'"), 0);
}

// A server that takes the statement and then says nothing (stopped, cut off) is given up after
// the statement timeout and a grace, and its connection is closed rather than reused.
TEST_F(PoolTest, AServerThatAnswersNothingIsGivenUp) {
  env_.statement_timeout = 1;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  int64_t pid = BackendPid(*pool);
  // A stopped process keeps its socket open, so the client sees silence and not a closed
  // connection. Sending a signal works because the server runs on this machine.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  ClearDeadlineNote();
  // The process is resumed straight after this call, before anything is asserted, so a failing
  // check cannot leave it frozen.
  auto rows = pool->Query("SELECT 1", {});
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  ASSERT_FALSE(rows);
  // The 3000 ms are the statement timeout of 1000 ms plus a grace of 2000 ms, which gives the
  // server time to cancel the statement itself first.
  EXPECT_EQ(rows.error().message(), "the database did not answer within 3000 ms");
  EXPECT_TRUE(DeadlineExceeded());
  // The connection must go: an answer arriving late on it could be read as the reply to the next
  // statement.
  EXPECT_EQ(pool->GetStats().open, 0);
  int64_t replaced = BackendPid(*pool);
  EXPECT_GT(replaced, 0);
  EXPECT_NE(replaced, pid);
}

TEST_F(PoolTest, ManyThreadsShareABoundedPool) {
  env_.max_open = 4;
  env_.max_idle = 4;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  std::atomic<int> failures = 0;
  std::atomic<int64_t> peak = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // No two queries send the same number, so an answer that reaches the wrong thread shows
        // up. Thread 3 in round 7 sends 3007 and must get 3008.
        Param params[] = {Param::Int(t * 1000 + i)};
        auto rows = pool->Query("SELECT $1 + 1", params);
        if (!rows || *(*rows)[0].Int(0) != t * 1000 + i + 1) ++failures;
        int64_t open = pool->GetStats().open;
        int64_t seen = peak.load();
        // Raises peak to the count just seen. When another thread got in first, the failed
        // exchange reloads seen, and the loop ends once peak is at least as high as open.
        while (open > seen && !peak.compare_exchange_weak(seen, open)) {
        }
      }
    });
  }
  // The threads use the counters and the pool by reference, so they must all have ended before the
  // results are read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(peak, 4);
  EXPECT_LE(pool->GetStats().open, 4);
}

TEST_F(PoolTest, ConnectionPastItsLifetimeIsReplaced) {
  env_.lifetime = 1;
  // The pool's clock is moved by hand instead of waiting for it.
  auto now = std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(std::chrono::steady_clock::now());
  // Init takes only the environment, so the test goes through the settings to put in its own clock
  // and then opens the pool from them.
  PoolSettings settings = PoolSettingsFromEnv(env_);
  // The lambda has its own share of the clock, which keeps it alive for as long as the pool's
  // settings do. It is atomic so that it may be read on another thread while the test moves it.
  settings.clock = [now] { return now->load(); };
  auto pool = OpenAndPing(settings);
  ASSERT_TRUE(pool) << pool.error().message();
  int64_t first = BackendPid(**pool);
  *now = now->load() + 999ms;
  // The clock stands still unless moved, so the connection is exactly 999 ms old here. One more
  // millisecond makes its age equal to the lifetime of 1 s, and that already counts as past it.
  EXPECT_EQ(BackendPid(**pool), first);  // reused while young
  *now = now->load() + 1ms;
  EXPECT_NE(BackendPid(**pool), first);
}

TEST_F(PoolTest, IdleConnectionsAreClosedAfterTheirIdleLifetimeWithoutUse) {
  env_.idle_lifetime = 1;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  // This is the connection Init opened for its ping. Nothing borrows from the pool until it has
  // gone; the counting below runs through psql.
  EXPECT_EQ(pool->GetStats().idle, 1);
  // Closed by the pool itself, not on the next borrow.
  EXPECT_EQ(SessionsSettled(0), 0);
  EXPECT_EQ(pool->GetStats().open, 0);
  // Having closed its last connection, the pool must open a new one on demand.
  EXPECT_TRUE(pool->Query("SELECT 1", {}));
}

TEST_F(PoolTest, AbandonedTransactionIsRolledBackAndFreesItsConnection) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Query("CREATE TABLE t (v text)", {}));
  {
    auto tx = pool->Begin(IsolationLevel::ReadCommitted);
    ASSERT_TRUE(tx) << tx.error().message();
    Param params[] = {Param::Text("lost")};
    ASSERT_TRUE(tx->Query("INSERT INTO t (v) VALUES ($1)", params));
    // Confirms that the server sees an open transaction, so the zero after the scope means it was
    // ended and not that the query missed it.
    EXPECT_EQ(Sessions(" AND state = 'idle in transaction'"), 1);
  }
  // Asked once, without polling: the rollback has to be complete by the time the transaction's
  // destructor returns.
  EXPECT_EQ(Sessions(" AND state = 'idle in transaction'"), 0);
  EXPECT_EQ(pool->GetStats().in_use, 0);
  // Read through psql, a session apart from the pool, so the count shows only what was committed.
  EXPECT_EQ(Trim(cluster_.Psql(env_.name, "SELECT count(*) FROM t")), "0");
}

TEST_F(PoolTest, FailedTransactionIsNotReusedInThatState) {
  env_.max_open = 1;  // the next borrow must get the same connection back
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Query("CREATE TABLE t (v int PRIMARY KEY)", {}));
  int64_t pid = BackendPid(*pool);
  {
    auto tx = pool->Begin(IsolationLevel::ReadCommitted);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Query("INSERT INTO t (v) VALUES (1)", {}));
    // The duplicate key fails with 23505 and puts the transaction into its failed state. From then
    // on PostgreSQL refuses each statement with 25P02 until the transaction ends, even a plain
    // SELECT 1.
    auto failed = tx->Query("INSERT INTO t (v) VALUES (1)", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().sqlstate(), "23505");
    auto aborted = tx->Query("SELECT 1", {});
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error().sqlstate(), "25P02");
    // Committing a failed transaction rolls it back: that is an error, not a success.
    EXPECT_TRUE(tx->Commit());
  }
  {
    auto tx = pool->Begin(IsolationLevel::ReadCommitted);
    ASSERT_TRUE(tx);
    ASSERT_FALSE(tx->Query("SELECT * FROM missing", {}));
  }  // abandoned while failed
  // The same pid means the connection was rolled back and kept, not thrown away. The count after
  // it shows that it is out of the failed state and that the first insert is gone too.
  EXPECT_EQ(BackendPid(*pool), pid);
  auto rows = pool->Query("SELECT count(*) FROM t", {});
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*(*rows)[0].Int(0), 0);
}

TEST_F(PoolTest, TransactionCommitsAtTheAskedLevelAndOnlyOnce) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Query("CREATE TABLE t (v text)", {}));
  struct Case {
    IsolationLevel level;
    std::string want;
  } cases[] = {{IsolationLevel::ReadCommitted, "read committed"}};
  for (const auto& c : cases) {
    auto tx = pool->Begin(c.level);
    ASSERT_TRUE(tx) << tx.error().message();
    auto level = tx->Query("SHOW transaction_isolation", {});
    ASSERT_TRUE(level);
    EXPECT_EQ(*(*level)[0].Text(0), c.want);
    auto read_only = tx->Query("SHOW transaction_read_only", {});
    EXPECT_EQ(*(*read_only)[0].Text(0), "off");
    Param params[] = {Param::Text(c.want)};
    ASSERT_TRUE(tx->Query("INSERT INTO t (v) VALUES ($1)", params));
    // Reads on the pool do not see the uncommitted row.
    auto outside = pool->Query("SELECT count(*) FROM t WHERE v = $1", params);
    // The outside query needs a second connection while tx holds the first. No open bound is set
    // here; with a bound of 1 it would wait for tx.
    EXPECT_EQ(*(*outside)[0].Int(0), 0);
    // The first Commit succeeds and ends the transaction. A second one, or a query on it, must be
    // an error, as the connection is back with the pool and may already serve someone else.
    EXPECT_FALSE(tx->Commit());
    EXPECT_TRUE(tx->Commit());
    EXPECT_FALSE(tx->Query("SELECT 1", {}));
    auto after = pool->Query("SELECT count(*) FROM t WHERE v = $1", params);
    EXPECT_EQ(*(*after)[0].Int(0), 1);
  }
}

TEST_F(PoolTest, ServerErrorsCarrySqlstateAndPrimaryMessage) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->Query("CREATE TABLE IF NOT EXISTS p (id int PRIMARY KEY)", {}));
  ASSERT_TRUE(pool->Query("CREATE TABLE IF NOT EXISTS c (p int REFERENCES p (id))", {}));
  ASSERT_TRUE(pool->Query("INSERT INTO p (id) VALUES (1)", {}));
  // The messages are the primary text alone, with no severity in front and no detail after. p_pkey
  // and c_p_fkey are the names PostgreSQL gives unnamed constraints. The last case refers to id 2
  // while p holds only 1.
  struct Case {
    std::string sql, sqlstate, message;
  } cases[] = {
      {"SELECT v FROM nope", "42P01", "relation \"nope\" does not exist"},
      {"INSERT INTO p (id) VALUES (1)", "23505", "duplicate key value violates unique constraint \"p_pkey\""},
      {"INSERT INTO c (p) VALUES (2)", "23503",
       "insert or update on table \"c\" violates foreign key constraint \"c_p_fkey\""},
  };
  for (const auto& c : cases) {
    auto rows = pool->Query(c.sql, {});
    ASSERT_FALSE(rows) << c.sql;
    EXPECT_EQ(rows.error().sqlstate(), c.sqlstate);
    EXPECT_EQ(rows.error().message(), c.message);
  }
  EXPECT_TRUE(pool->Query("SELECT 1", {}));
}

TEST_F(PoolTest, RowsReadByPositionWithNullChecks) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  auto rows = pool->Query(
      "SELECT 9223372036854775807::bigint, NULL::bigint, NULL::text AS title, 'Дрель ''x''', "
      "'2023-03-07 15:05:09.123456+00'::timestamptz, NULL::timestamptz AS at",
      {});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1);
  Row row = (*rows)[0];
  // The largest 64-bit value would not survive a detour through a double, which cannot hold it
  // exactly.
  EXPECT_EQ(*row.Int(0), INT64_MAX);
  EXPECT_EQ(*row.NullableInt(0), std::optional<int64_t>(INT64_MAX));
  EXPECT_EQ(*row.NullableInt(1), std::nullopt);
  EXPECT_EQ(*row.NullableText(2), std::nullopt);
  EXPECT_EQ(*row.Text(3), "Дрель 'x'");
  auto null_text = row.Text(2);
  ASSERT_FALSE(null_text);
  // The error names the column by its index, counted from 0, and by its name, so a failed read can
  // be traced back to the query.
  EXPECT_EQ(null_text.error().message(),
            "sql: Scan error on column index 2, name \"title\": converting NULL to string is unsupported");
  // NULL read as a plain value, text that is no number and a column past the end all come back as
  // errors. The row has columns 0 to 5, so 6 is the first one missing.
  EXPECT_FALSE(row.Int(1));
  EXPECT_FALSE(row.Timestamp(5));
  EXPECT_FALSE(row.Int(3));  // not a number
  EXPECT_FALSE(row.Int(6));  // no such column
  using namespace std::chrono;
  SysMicros want = sys_days(2023y / March / 7) + 15h + 5min + 9s + 123456us;
  EXPECT_EQ(row.Timestamp(4)->utc(), want);

  auto empty = pool->Query("SELECT 1 WHERE false", {});
  ASSERT_TRUE(empty);
  // No rows is a success with an empty result, not an error.
  EXPECT_TRUE(empty->empty());
}

// What one reader gave for a row's first cell: the value, or the error's text.
template <typename T>
struct Read {
  // Empty when the read failed. For the nullable readers T is itself an optional, so a NULL that
  // was read is an outer value holding an empty inner one, and the comparison can tell NULL from
  // an error.
  std::optional<T> value;
  std::string error;
};

template <typename T>
Read<T> FromRow(const Result<T>& got) {
  return got ? Read<T>{*got, ""} : Read<T>{std::nullopt, got.error().message()};
}

// Runs one Scanner method, given as a member pointer, on the row's first cell. After an error the
// content of out is ignored, so a half-written value cannot enter the comparison.
template <typename T>
Read<T> FromScanner(const Row& row, Scanner& (Scanner::*read)(T&)) {
  T out{};
  Scanner s(row);
  (s.*read)(out);
  return s.error() ? Read<T>{std::nullopt, s.error()->message()} : Read<T>{out, ""};
}

// The Scanner reads cells in the expected format and type on a path of its own and leaves the
// others to the Row getters: for every kind of cell, in the text format (Query) and the binary
// one (QueryPrepared), it must give what the getter gives, value or error; and where both
// formats read a value, the binary decoding must agree with the parsed text.
TEST_F(PoolTest, ScannerReadsWhatTheRowGettersReadInBothFormats) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  // Some cells sit at an edge: -9000000000 does not fit 32 bits, the 1969 time lies half a second
  // before the Unix epoch, and infinity is no point on the calendar. The list says nothing of
  // which reads should succeed, only that both ways must agree.
  const std::string cells[] = {"-9000000000::bigint", "-7::int4", "-3::int2", "9223372036854775807::bigint",
                               "NULL::bigint", "'Дрель'::text", "''::text", "'v'::varchar", "'c'::char(1)",
                               "'n'::name", "'{\"a\":1}'::json", "NULL::text", "'12'::text", "true", "1.5::float8",
                               "'2023-03-07 15:05:09.123456+00'::timestamptz", "'1969-12-31 23:59:59.5'::timestamp",
                               "'infinity'::timestamptz", "NULL::timestamptz"};
  for (const std::string& cell : cells) {
    SCOPED_TRACE(cell);
    const std::string sql = "SELECT " + cell + " AS cell";
    auto text_rows = pool->Query(sql, {});
    auto binary_rows = pool->QueryPrepared(sql, {});
    ASSERT_TRUE(text_rows) << text_rows.error().message();
    ASSERT_TRUE(binary_rows) << binary_rows.error().message();
    const Row text = (*text_rows)[0], binary = (*binary_rows)[0];
    const auto same = [](const auto& scanned, const auto& got, const char* kind, const char* format) {
      EXPECT_EQ(scanned.value, got.value) << kind << " in the " << format << " format";
      EXPECT_EQ(scanned.error, got.error) << kind << " in the " << format << " format";
    };
    // Takes the Scanner method and the Row getter of the same kind and compares them on both
    // formats, value and error text alike.
    const auto check = [&](const char* kind, auto read, auto get) {
      const auto text_read = FromRow((text.*get)(0)), binary_read = FromRow((binary.*get)(0));
      same(FromScanner(text, read), text_read, kind, "text");
      same(FromScanner(binary, read), binary_read, kind, "binary");
      // Compared only if both formats gave a value, so a cell that just one of them can read as
      // this kind is not counted as a mismatch.
      if (text_read.value && binary_read.value) EXPECT_EQ(*binary_read.value, *text_read.value) << kind;
    };
    // Every kind is tried on every cell, fitting or not, so refusals such as Int on a text are
    // compared as well.
    check("Int", &Scanner::Int, &Row::Int);
    check("NullableInt", &Scanner::NullableInt, &Row::NullableInt);
    check("Text", &Scanner::Text, &Row::Text);
    check("NullableText", &Scanner::NullableText, &Row::NullableText);
    check("Timestamp", &Scanner::Timestamp, &Row::Timestamp);
  }
}

// The first failure sticks: what follows it is not read, and a column past the end is an error.
TEST_F(PoolTest, ScannerStopsAtTheFirstFailure) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  auto rows = pool->QueryPrepared("SELECT 1::bigint, NULL::bigint AS gone, 'x'::text", {});
  ASSERT_TRUE(rows) << rows.error().message();
  const Row row = (*rows)[0];
  // The starting values 7 and "untouched" differ from anything the row holds, so a variable that
  // was written can be told from one that was skipped.
  int64_t first = 0, second = 7;
  std::string third = "untouched";
  Scanner s(row);
  // Each call takes the next column. The first reads 1, the second meets NULL in column 1 and
  // fails, and the third is skipped although column 2 holds a readable text.
  s.Int(first).Int(second).Text(third);
  ASSERT_TRUE(s.error());
  EXPECT_EQ(s.error()->message(),
            "sql: Scan error on column index 1, name \"gone\": converting NULL to int64 is unsupported");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 7);
  EXPECT_EQ(third, "untouched");

  std::optional<int64_t> a, b;
  std::string c;
  int64_t past = 0;
  Scanner all(row);
  // With nullable readers the NULL passes, and the failure moves to the fourth call, which asks
  // for index 3 of a row with columns 0 to 2. What was read before it stays in a, b and c.
  all.NullableInt(a).NullableInt(b).Text(c).Int(past);
  ASSERT_TRUE(all.error());
  EXPECT_EQ(all.error()->message(), "sql: column index 3 out of range; have 3 columns");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, std::nullopt);
  EXPECT_EQ(c, "x");
}

TEST_F(PoolTest, TimestampsReadInAnySessionZoneAsTheSameInstant) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  using namespace std::chrono;
  // The text says .12, which is 120000 microseconds: a fraction must be scaled by its number of
  // digits, not read as 12.
  SysMicros want = sys_days(2023y / March / 7) + 15h + 5min + 9s + 120000us;
  // Several of these zones are not whole hours from UTC. In Asia/Kolkata, at +05:30, the server
  // writes this instant as 20:35:09.12, and the reader has to take the offset off again.
  for (std::string zone : {"UTC", "Asia/Kolkata", "America/St_Johns", "Europe/Berlin", "Asia/Kathmandu"}) {
    auto tx = pool->Begin(IsolationLevel::ReadCommitted);
    ASSERT_TRUE(tx);
    Param zone_param[] = {Param::Text(zone)};
    // SET accepts no bound parameters, so set_config is used. Its last argument, true, limits the
    // zone to this transaction, so the connection goes back to the pool in UTC.
    ASSERT_TRUE(tx->Query("SELECT set_config('TimeZone', $1, true)", zone_param));
    auto rows = tx->Query("SELECT '2023-03-07 15:05:09.12+00'::timestamptz, "
                          "'2023-03-07 15:05:09.12+00'::timestamptz::text", {});
    ASSERT_TRUE(rows) << rows.error().message();
    auto at = (*rows)[0].Timestamp(0);
    ASSERT_TRUE(at) << zone << ": " << at.error().message();
    EXPECT_EQ(at->utc(), want) << zone << " " << *(*rows)[0].Text(1);
  }
  // Historic local mean time has offsets in seconds.
  auto tx = pool->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(tx->Query("SET LOCAL TimeZone = 'Europe/Amsterdam'", {}));
  auto old = tx->Query("SELECT '1900-01-01 12:00:00+00'::timestamptz", {});
  ASSERT_TRUE(old);
  // Noon UTC must come back whatever offset the server wrote for that year.
  EXPECT_EQ((*old)[0].Timestamp(0)->utc(), SysMicros(sys_days(1900y / January / 1) + 12h));
}

TEST_F(PoolTest, BoundParametersArriveAsMeant) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  using namespace std::chrono;
  // A leap day with only 7 microseconds, so the fraction needs its leading zeros: .000007, not .7.
  SysMicros at = sys_days(2024y / February / 29) + 23h + 59min + 58s + 7us;
  // Both parameters name the instant at, written in different local times: one hour ahead it is
  // 00:59:58 on 1 March, and with the odd offset 20:29:43 on 29 February. Reading both back as at
  // shows that the offset was sent along, seconds included.
  Instant berlin_like = Instant::WithFixedOffset(at, 1h);
  Instant odd_offset = Instant::WithFixedOffset(at, -(3h + 30min + 15s));
  Param params[] = {Param::Int(-5),
                    Param::Text("x'); DROP TABLE y; --"),
                    Param::Null(),
                    Param::NullableInt(std::nullopt),
                    Param::NullableInt(7),
                    Param::Timestamp(berlin_like),
                    Param::Timestamp(odd_offset),
                    Param::Text("NOW()")};
  // Parameter $n comes back as column n - 1. The quote and the DROP in $2 must return as plain
  // text, since a bound value is not parsed as SQL. $8 is turned into a time by the server and
  // equals now() exactly, because both stand for the start of the transaction.
  auto rows = pool->Query(
      "SELECT $1 * 2, $2::text, $3::text IS NULL, $4::bigint IS NULL, $5, $6, $7, "
      "$8::timestamptz = now()",
      params);
  ASSERT_TRUE(rows) << rows.error().message();
  Row row = (*rows)[0];
  EXPECT_EQ(*row.Int(0), -10);
  EXPECT_EQ(*row.Text(1), "x'); DROP TABLE y; --");
  EXPECT_EQ(*row.Text(2), "t");
  EXPECT_EQ(*row.Text(3), "t");
  EXPECT_EQ(*row.Int(4), 7);
  EXPECT_EQ(row.Timestamp(5)->utc(), at);
  EXPECT_EQ(row.Timestamp(6)->utc(), at);
  EXPECT_EQ(*row.Text(7), "t");
}

TEST_F(PoolTest, PoolRecoversWhenTheServerRestarts) {
  env_.max_idle = 3;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  {
    std::vector<Transaction> held;  // leave several idle connections behind
    // All three are held together, so three connections exist and, with an idle bound of 3, all
    // stay in the pool afterwards.
    for (int i = 0; i < 3; ++i) held.push_back(std::move(*pool->Begin(IsolationLevel::ReadCommitted)));
  }
  ASSERT_EQ(pool->GetStats().idle, 3);

  cluster_.Stop();
  // As many rounds as there were idle connections, so that more than the first dead one is met.
  for (int i = 0; i < 3; ++i) {
    auto rows = pool->Query("SELECT 1", {});
    ASSERT_FALSE(rows);
    EXPECT_FALSE(rows.error().message().empty());
    // These errors carry no SQLSTATE, as opposed to the statement errors tested above.
    EXPECT_TRUE(rows.error().sqlstate().empty()) << rows.error().message();
  }
  EXPECT_FALSE(pool->Begin(IsolationLevel::ReadCommitted));
  // Ping returns the error like Commit does: true here means it failed, and false after the
  // restart means the server answered.
  EXPECT_TRUE(pool->Ping());

  cluster_.Start();
  (void)pool->Query("SELECT 1", {});  // the first may still meet a dead connection
  // One failure is allowed for after the restart; these ten in a row must then all succeed, so no
  // further dead connection may be lent.
  for (int i = 0; i < 10; ++i) {
    auto rows = pool->Query("SELECT 1", {});
    EXPECT_TRUE(rows) << rows.error().message();
  }
  EXPECT_FALSE(pool->Ping());
  auto tx = pool->Begin(IsolationLevel::ReadCommitted);
  ASSERT_TRUE(tx) << tx.error().message();
  EXPECT_FALSE(tx->Commit());
}

// A prepared read reports its own session and how many statements that session has prepared.
TEST_F(PoolTest, PreparedReadsArePreparedOncePerConnectionAndAgainAfterARestart) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  // pg_prepared_statements lists the current session's statements only. This query is already
  // prepared when it runs, so it counts itself and a fresh session reports 1.
  constexpr std::string_view kSelf =
      "SELECT pg_backend_pid(), (SELECT count(*) FROM pg_prepared_statements), $1::bigint + 1, 'Дрель'::text, "
      "'2023-03-07 15:05:09.123456+00'::timestamptz, NULL::bigint, true";
  struct Seen {
    int64_t pid = 0, prepared = 0;
  };
  auto ask = [&](int64_t n) -> Seen {
    Param params[] = {Param::Int(n)};
    auto rows = pool->QueryPrepared(kSelf, params);
    EXPECT_TRUE(rows) << rows.error().message();
    // The zeros returned here cannot pass for a live session, as the caller expects a pid above 0
    // and a count of 1.
    if (!rows) return {};
    Row row = (*rows)[0];
    EXPECT_EQ(*row.Int(2), n + 1);
    EXPECT_EQ(*row.Text(3), "Дрель");
    using namespace std::chrono;
    EXPECT_EQ(row.Timestamp(4)->utc(), SysMicros(sys_days(2023y / March / 7) + 15h + 5min + 9s + 123456us));
    EXPECT_EQ(*row.NullableInt(5), std::nullopt);
    // A boolean travels as a single byte in the binary format, yet Text must give the same "t" as
    // in the text format.
    EXPECT_EQ(*row.Text(6), "t");
    return {*row.Int(0), *row.Int(1)};
  };
  Seen first = ask(1);
  EXPECT_EQ(first.prepared, 1);
  // Another value, this time beyond 32 bits, for the same SQL: the statement must be found again
  // by its text, whatever the parameters are.
  Seen again = ask(-9'000'000'000);
  EXPECT_EQ(again.pid, first.pid);
  EXPECT_EQ(again.prepared, 1);  // not prepared a second time

  cluster_.Restart();
  // The first read after the restart meets the closed connection and goes again on a new one.
  Seen after = ask(41);
  EXPECT_NE(after.pid, first.pid);
  EXPECT_GT(after.pid, 0);
  // The new session knows nothing of the old one's statements, so a record kept for the whole pool
  // would have sent a name the server does not have. A count of 1 shows it was prepared anew.
  EXPECT_EQ(after.prepared, 1);
}

TEST_F(PoolTest, ManySlowQueriesAtOnceShareASmallPool) {
  env_.max_open = 2;
  env_.max_idle = 2;
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  // Twelve threads run 24 queries of 20 ms over two connections, at least 240 ms of work, so some
  // of them have to queue and waits must rise above 0.
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2; ++i) {
        Param params[] = {Param::Int(t)};
        // Plain and prepared queries alternate, so both kinds pass over the same two connections.
        auto rows = i % 2 == 0 ? pool->Query("SELECT $1::bigint FROM pg_sleep(0.02)", params)
                               : pool->QueryPrepared("SELECT $1::bigint FROM pg_sleep(0.02)", params);
        if (!rows || *(*rows)[0].Int(0) != t) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto stats = pool->GetStats();
  EXPECT_LE(stats.open, 2);
  EXPECT_EQ(stats.in_use, 0);
  EXPECT_GT(stats.waits, 0u);
  EXPECT_EQ(SessionsSettled(2), 2);
}

TEST_F(PoolTest, LiveConnectionsDroppedByTheServerAreReplaced) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  int64_t pid = BackendPid(*pool);
  cluster_.Psql(env_.name, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
  // The kill is sent through psql, behind the pool's back. Waiting for the backend to exit makes
  // sure the next query meets a closed connection; that query may fail, and the one after it must
  // get a new session.
  SessionsSettled(0);
  (void)pool->Query("SELECT 1", {});
  int64_t replaced = BackendPid(*pool);
  EXPECT_NE(replaced, pid);
  EXPECT_GT(replaced, 0);
}

// A session the server ends under a transaction (an administrator's kill, a shutdown) is the
// database away, marked and noted on the thread; a statement's own error in a transaction is not.
TEST_F(PoolTest, ASessionEndedByTheServerIsTheDatabaseAway) {
  auto pool = MustInit();
  ASSERT_TRUE(pool);
  struct Case {
    std::string name;
    bool end_session;
    std::string sql;
    bool away;
  } cases[] = {
      {"a statement's own error", false, "SELECT 1 / 0", false},
      {"the session ended by the server", true, "SELECT 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = pool->Begin(IsolationLevel::ReadCommitted);
    ASSERT_TRUE(tx) << tx.error().message();
    // Asked inside the transaction, so it names the very session that the next step ends.
    auto pid = tx->Query("SELECT pg_backend_pid()", {});
    ASSERT_TRUE(pid) << pid.error().message();
    if (c.end_session) {
      cluster_.Psql(env_.name, "SELECT pg_terminate_backend(" + std::to_string(*(*pid)[0].Int(0)) + ")");
      SessionsSettled(0);
    }
    ClearDeadlineNote();
    auto rows = tx->Query(c.sql, {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().is_unavailable(), c.away) << rows.error().message();
    // The error itself and the thread's note must agree, and neither case may be taken for a
    // timeout.
    EXPECT_EQ(DatabaseUnavailable(), c.away);
    EXPECT_FALSE(DeadlineExceeded());
  }
  EXPECT_EQ(pool->GetStats().in_use, 0);
  EXPECT_TRUE(pool->Query("SELECT 1", {})) << "the pool serves again";
}

// The health check says what the server's state is now: a connection it kept from before a restart
// (or one the server ended) tells nothing of that, so it is asked again on a new one at once.
TEST_F(PoolTest, TheHealthProbeTellsTheTruthAcrossRestartsAndOutages) {
  HealthProbe probe(cluster_.ConnectionString(env_.name));
  // Finds the probe's session by the last statement it ran, so this depends on the probe asking
  // exactly SELECT 1. The pid condition leaves out the psql session doing the search.
  const auto own_backend = [&] {
    return Trim(cluster_.Psql(env_.name, "SELECT pid FROM pg_stat_activity WHERE datname = '" + env_.name +
                                             "' AND pid <> pg_backend_pid() AND query = 'SELECT 1'"));
  };
  ASSERT_TRUE(probe.Check(5s));
  cluster_.Restart();
  EXPECT_TRUE(probe.Check(5s)) << "the first check after a restart";
  EXPECT_TRUE(probe.Check(5s));

  const std::string pid = own_backend();
  // A pid is found only if the probe keeps its connection between checks. Without one there would
  // be nothing to end, and the next step would test nothing.
  ASSERT_FALSE(pid.empty());
  cluster_.Psql(env_.name, "SELECT pg_terminate_backend(" + pid + ")");
  SessionsSettled(0);
  EXPECT_TRUE(probe.Check(5s)) << "the first check after its session was ended";

  cluster_.Stop();
  // Asking again on a new connection must not hide a real outage, so both checks fail while the
  // server is down. The same probe then has to recover at its first check once the server is up.
  EXPECT_FALSE(probe.Check(5s));
  EXPECT_FALSE(probe.Check(5s));
  cluster_.Start();
  EXPECT_TRUE(probe.Check(5s)) << "the first check once the server is back";
}

}  // namespace
}  // namespace nookery::db
