/*
 * Runs SQL on PostgreSQL through libpq over a bounded pool of connections, and converts parameters
 * and result cells between C++ values and the text sent on the wire. A plain query goes through
 * Acquire, Exec, Send and Run, and its PGresult ends up owned by Rows; Release then takes the
 * connection back. A Transaction holds one connection from Begin until Commit, destruction or
 * being assigned over, and shares ownership of the pool meanwhile. One mutex guards the idle list
 * and the counters, and it is not held while a connection is opened, used or closed.
 */
#include "internal/services/db/db.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "internal/core/deadline.hpp"

namespace nookery::db {
namespace {

// The server's catalog fixes the OIDs of its built-in types, so they can be constants here.
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kTimestamptzOid = 1184;

using Clock = std::chrono::steady_clock;

// libpq's own messages end in a newline and may span lines ("...failed: Connection refused\n\tIs
// the server running..."); errors travel as one line, as the fatal log line and the 500 body show them.
std::string TrimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A line break and the blanks after it become one space: "refused\n\tIs the server" turns into
    // "refused Is the server", and "\r\n" gives one space, not two.
    if (text[i] == '\n' || text[i] == '\r') {
      while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ' || text[i + 1] == '\n')) ++i;
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Writes a value for a libpq connection string: a'b becomes 'a\'b'. Unquoted, a blank in a
// password would end the value and the rest would be parsed as another keyword.
std::string Quote(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// A failed result as an Error: the server's report keeps its SQLSTATE and primary message;
// anything libpq made up itself (a lost connection) is a plain error with libpq's text.
Error ResultError(PGconn* conn, PGresult* result) {
  // The result stays the caller's and must be cleared after this returns, not before, because the
  // field pointers lead into it.
  if (result != nullptr) {
    const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (sqlstate != nullptr && *sqlstate != '\0' && primary != nullptr) {
      return Error::Database(sqlstate, primary);
    }
    std::string text = TrimNewlines(PQresultErrorMessage(result));
    if (!text.empty()) return Error(std::move(text));
  }
  // With no result, or one without text, the connection's last message is used, and a fixed
  // sentence if that is empty too, so the error has some text.
  std::string text = TrimNewlines(PQerrorMessage(conn));
  return Error(text.empty() ? std::string("database statement failed") : std::move(text));
}

// A plain handle that is copied by value and has no destructor: whoever holds it last must pass it
// to Release or call PQfinish. `broken` belongs to one copy, so it has to be set on the copy that
// Release will get.
struct Conn {
  PGconn* pg = nullptr;
  Clock::time_point opened;
  // Set anew by Release when the connection joins the idle list; the idle lifetime is measured
  // from here.
  Clock::time_point idle_since;
  // A wait on it gave up: what the server still sends is unknown, so it is closed, never reused.
  bool broken = false;
};

// Means no limit and is recognised by equality. Adding a duration to it would overflow.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// Beyond the statement timeout the server enforces itself, the pool waits this much longer: the
// server's own cancel normally answers first and the connection stays usable.
constexpr std::chrono::seconds kAnswerGrace{2};

// Waits until the socket is ready for `events`; false once the deadline has passed.
bool WaitSocket(PGconn* pg, short events, Clock::time_point deadline) {
  // A signal can interrupt poll, and a clamped timeout can run out early. Both come round again,
  // and the time left is worked out afresh, so neither moves the deadline.
  for (;;) {
    int timeout_ms = -1;
    if (deadline != kNoDeadline) {
      // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of counting as already passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout_ms = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    pollfd p{PQsocket(pg), events, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // libpq reports the socket's failure itself
  }
}

// Gives the connection up, since a late answer could be taken for that of the next statement.
// `waited` goes into the message; the waiting itself was done by the caller.
Error Unanswered(Conn& conn, std::chrono::milliseconds waited) {
  conn.broken = true;
  NoteDeadlineExceeded();
  return Error("the database did not answer within " + std::to_string(waited.count()) + " ms");
}

// Sends one statement and reads its answer within the deadline; the first result, as PQexec gives
// for a single statement. An error when nothing came back in time or the connection failed.
Result<PGresult*> Run(Conn& conn, const char* sql, int count, const unsigned* types, const char* const* values,
                      Clock::time_point deadline, std::chrono::milliseconds bound) {
  PGconn* pg = conn.pg;
  // A transaction can go on sending after one of its statements timed out; such statements fail
  // here without another wait.
  if (conn.broken) return std::unexpected(Error("database connection was given up after a timeout"));
  // A connection that failed to take a statement is in no state to be reused.
  auto failed = [&conn, pg] {
    conn.broken = true;
    return std::unexpected(ResultError(pg, nullptr));
  };
  // The last argument asks for results as text, the format that ParseInt and ParseTimestamp read.
  // When `types` is null the server infers the parameter types.
  if (!PQsendQueryParams(pg, sql, count, types, values, nullptr, nullptr, 0)) return failed();
  // On a non-blocking connection PQflush returns 1 while part of the statement is still unsent.
  for (;;) {
    int flushed = PQflush(pg);
    if (flushed == 0) break;
    if (flushed < 0) return failed();
    // Readable counts as well as writable: a server that is itself blocked on sending would not
    // read the rest of the statement until its output is taken in.
    if (!WaitSocket(pg, POLLOUT | POLLIN, deadline)) return std::unexpected(Unanswered(conn, bound));
    if (!PQconsumeInput(pg)) return failed();
  }
  PGresult* first = nullptr;
  for (;;) {
    // PQgetResult blocks while libpq is busy, which would get round the deadline, so input is
    // awaited here first.
    while (PQisBusy(pg)) {
      if (!WaitSocket(pg, POLLIN, deadline)) {
        PQclear(first);
        return std::unexpected(Unanswered(conn, bound));
      }
      // A lost connection: PQgetResult below reports it and ends the command.
      if (!PQconsumeInput(pg)) break;
    }
    PGresult* result = PQgetResult(pg);
    // A null result ends the command. The results must be read up to it, or the connection would
    // refuse the next statement.
    if (result == nullptr) break;
    if (first == nullptr) {
      first = result;
    } else {
      PQclear(result);
    }
  }
  // The caller owns the result and must clear it or wrap it in Rows. It can be null, which callers
  // treat as a failure.
  return first;
}

// The server cancelled the statement for the session's statement_timeout.
constexpr std::string_view kQueryCanceled = "57014";

// Naming both the level and READ WRITE overrides whatever defaults the session has. A value
// outside the enum falls through to READ COMMITTED.
const char* IsolationText(IsolationLevel level) {
  switch (level) {
    case IsolationLevel::RepeatableRead: return "BEGIN ISOLATION LEVEL REPEATABLE READ READ WRITE";
    case IsolationLevel::Serializable: return "BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE";
    case IsolationLevel::ReadCommitted: break;
  }
  return "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE";
}

// Must be owned by a shared_ptr, as OpenPool arranges, because Begin calls shared_from_this to
// keep the pool alive for its Transaction. Whoever closes a connection must also take it out of
// open_ and wake a waiter, or the pool would lose that slot for good.
class PoolImpl : public Pool, public std::enable_shared_from_this<PoolImpl> {
 public:
  explicit PoolImpl(PoolSettings settings) : settings_(std::move(settings)) {
    // A negative max_idle counts as 0, and more idle connections than may be open make no sense:
    // max_idle 10 with max_open 4 gives 4. A max_open of 0 or less means no bound, so nothing is
    // clipped.
    max_idle_ = std::max<int64_t>(settings_.max_idle, 0);
    if (settings_.max_open > 0) max_idle_ = std::min(max_idle_, settings_.max_open);
    // Without a lifetime there is nothing to expire, so no thread is started, and Release checks
    // joinable() before waking it.
    if (settings_.max_lifetime.count() > 0 || settings_.max_idle_lifetime.count() > 0) {
      cleaner_ = std::thread([this] { CleanLoop(); });
    }
  }

  ~PoolImpl() override {
    {
      // Set under the mutex, so that the cleaner cannot miss it between testing stopping_ and
      // going to sleep.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cleaner_wake_.notify_all();
    // Joined before the idle list is walked, because the cleaner erases from that list.
    if (cleaner_.joinable()) cleaner_.join();
    for (Conn& c : idle_) PQfinish(c.pg);
  }

  Result<Rows> Query(std::string_view sql, std::span<const Param> params) override {
    auto conn = Acquire();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto rows = Exec(*conn, sql, params);
    // The rows are already complete in the client's memory, so the connection can serve someone
    // else before the caller reads them.
    Release(*conn);
    return rows;
  }

  Result<Rows> Exec(Conn& conn, std::string_view sql, std::span<const Param> params) {
    // libpq needs a terminated string, which a string_view does not promise.
    std::string text(sql);
    std::vector<unsigned> types;
    std::vector<const char*> values;
    types.reserve(params.size());
    values.reserve(params.size());
    for (const Param& p : params) {
      types.push_back(p.type_oid());
      // A null pointer is sent as SQL NULL. The others point into `params`, which must stay
      // unchanged until Send returns.
      values.push_back(p.is_null() ? nullptr : p.value().c_str());
    }
    auto result = Send(conn, text.c_str(), static_cast<int>(params.size()), types.empty() ? nullptr : types.data(),
                       values.empty() ? nullptr : values.data());
    if (!result) return std::unexpected(std::move(result.error()));
    ExecStatusType status = *result != nullptr ? PQresultStatus(*result) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
      // Rows takes the result over and frees it. On the failure path below it is cleared here,
      // once the error has been read from it.
      return Rows(*result);
    }
    Error error = ResultError(conn.pg, *result);
    PQclear(*result);
    return std::unexpected(std::move(error));
  }

  // One statement within the statement deadline; a cancel for the server's own timeout is noted
  // as a deadline too.
  Result<PGresult*> Send(Conn& conn, const char* sql, int count = 0, const unsigned* types = nullptr,
                         const char* const* values = nullptr) {
    // With a statement timeout of 5000 ms the wait ends after 7000 ms, and the error names 7000
    // ms. A timeout of 0 means no deadline.
    const auto bound = settings_.statement_timeout;
    auto deadline = bound.count() > 0 ? Clock::now() + bound + kAnswerGrace : kNoDeadline;
    auto result = Run(conn, sql, count, types, values, deadline, bound + kAnswerGrace);
    if (result && *result != nullptr) {
      // The field is null for a successful result. A cancelled statement is still returned as a
      // result, and the caller turns it into an error.
      const char* sqlstate = PQresultErrorField(*result, PG_DIAG_SQLSTATE);
      if (sqlstate != nullptr && kQueryCanceled == sqlstate) NoteDeadlineExceeded();
    }
    return result;
  }

  Result<Transaction> Begin(IsolationLevel level) override;

  MaybeError Ping() override {
    auto conn = Acquire();
    if (!conn) return std::move(conn.error());
    // Takes a full round trip under the same deadline as other statements; PGRES_EMPTY_QUERY is
    // the one status that counts as success.
    auto result = Send(*conn, "");
    MaybeError error;
    if (!result) {
      error = std::move(result.error());
    } else {
      if (*result == nullptr || PQresultStatus(*result) != PGRES_EMPTY_QUERY) error = ResultError(conn->pg, *result);
      PQclear(*result);
    }
    Release(*conn);
    return error;
  }

  // Connections still being opened count as in use: 5 open with 2 idle reports 3.
  Stats GetStats() const override {
    std::lock_guard lock(mutex_);
    auto idle = static_cast<int64_t>(idle_.size());
    return Stats{.open = open_,
                 .idle = idle,
                 .in_use = open_ - idle,
                 .max_open = settings_.max_open,
                 .waits = waits_,
                 .wait_nanoseconds = wait_nanoseconds_};
  }

  // Tries an idle connection first, then a new one if the bound allows, and otherwise waits for
  // Release or a closed connection. The deadline is fixed once, so retries after a wake-up or a
  // dead connection do not extend it. It limits the waiting here, not the time Connect takes.
  Result<Conn> Acquire() {
    const auto deadline =
        settings_.acquire_timeout.count() > 0 ? Clock::now() + settings_.acquire_timeout : kNoDeadline;
    for (;;) {
      Conn c;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (!idle_.empty()) {
            // Taking the one returned last leaves the others unused at the front, so that surplus
            // connections can reach their idle lifetime.
            c = idle_.back();
            idle_.pop_back();
            break;
          }
          if (settings_.max_open <= 0 || open_ < settings_.max_open) {
            ++open_;  // reserved before connecting, so the bound holds while we connect unlocked
            lock.unlock();
            return Connect();
          }
          // Tested after the idle list and the bound, so a connection that comes free just at the
          // deadline is still handed out.
          if (deadline != kNoDeadline && Clock::now() >= deadline) {
            NoteDeadlineExceeded();
            return std::unexpected(Error("no database connection came free within " +
                                         std::to_string(settings_.acquire_timeout.count()) + " ms (all " +
                                         std::to_string(settings_.max_open) + " in use)"));
          }
          const auto waited_from = Clock::now();
          // Counted for each sleep, not each caller: one that wakes to find the connection already
          // taken adds another wait.
          ++waits_;
          if (deadline == kNoDeadline) {
            freed_.wait(lock);
          } else {
            freed_.wait_until(lock, deadline);
          }
          wait_nanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - waited_from).count();
        }
      }
      // Checked without the mutex, which is possible because the connection has left the idle list
      // and belongs to this thread. If it fails, its slot is given back and the search starts
      // over.
      if (!Expired(c, Clock::now()) && Alive(c.pg)) return c;
      PQfinish(c.pg);
      {
        std::lock_guard lock(mutex_);
        --open_;
      }
      freed_.notify_one();
    }
  }

  // Takes a connection back. One that is broken, past its lifetime, or that cannot be brought
  // back to idle (an open or failed transaction that does not roll back) is closed instead.
  void Release(Conn conn) {
    bool keep = !conn.broken && PQstatus(conn.pg) == CONNECTION_OK;
    if (keep) {
      PGTransactionStatusType tx = PQtransactionStatus(conn.pg);
      if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
        // This is what rolls back an abandoned Transaction. It can itself time out and set
        // `broken`, after which the transaction state tells nothing and the connection is closed.
        if (auto result = Send(conn, "ROLLBACK")) PQclear(*result);
        tx = conn.broken ? PQTRANS_UNKNOWN : PQtransactionStatus(conn.pg);
      }
      keep = tx == PQTRANS_IDLE && PQstatus(conn.pg) == CONNECTION_OK;
    }
    auto now = Clock::now();
    // The idle lifetime is not tested, as the idle time starts only now.
    if (keep && settings_.max_lifetime.count() > 0 && now - conn.opened >= settings_.max_lifetime) keep = false;
    {
      std::lock_guard lock(mutex_);
      if (keep && static_cast<int64_t>(idle_.size()) < max_idle_ && !stopping_) {
        conn.idle_since = now;
        idle_.push_back(conn);
        // The idle list owns the handle from here on, and the null keeps the PQfinish at the end
        // from closing it.
        conn.pg = nullptr;
        // The cleaner sleeps until cleaner_next_, so it is woken only for something due sooner.
        // While it is not asleep that value is the earliest time point, the comparison fails, and
        // its next scan finds this connection anyway.
        if (cleaner_.joinable() && Deadline(idle_.back()) < cleaner_next_) cleaner_wake_.notify_one();
      } else {
        --open_;
      }
    }
    // Sent in both cases, since a waiter can use an idle connection as well as a freed slot.
    freed_.notify_one();
    if (conn.pg != nullptr) PQfinish(conn.pg);
  }

 private:
  // The caller must already have counted the new connection in open_. Each failure path here takes
  // it off again and wakes a waiter.
  Result<Conn> Connect() {
    // Blocks until connected or failed, for as long as connect_timeout in the connection string
    // allows.
    PGconn* pg = PQconnectdb(settings_.conninfo.c_str());
    if (pg == nullptr || PQstatus(pg) != CONNECTION_OK) {
      std::string text = pg != nullptr ? TrimNewlines(PQerrorMessage(pg)) : std::string("out of memory");
      // libpq's text when connect_timeout ran out: the server took the connection but said nothing.
      if (text.find("timeout expired") != std::string::npos) NoteDeadlineExceeded();
      // A failed attempt still leaves a PGconn to free; its message was copied out above.
      PQfinish(pg);
      {
        std::lock_guard lock(mutex_);
        --open_;
      }
      freed_.notify_one();
      return std::unexpected(Error(std::move(text)));
    }
    // Server notices would otherwise go to stderr, which carries only the service's own log.
    PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
    // Statements are sent without blocking so that every wait for the server has a deadline.
    PQsetnonblocking(pg, 1);
    auto now = Clock::now();
    Conn conn{pg, now, now};
    if (settings_.statement_timeout.count() > 0) {
      std::string timeout = std::to_string(settings_.statement_timeout.count()) + "ms";
      const char* values[] = {timeout.c_str()};
      // set_config takes the value as a parameter, which SET does not. The `false` makes it last
      // for the session instead of the current transaction.
      auto set = Send(conn, "SELECT set_config('statement_timeout', $1, false)", 1, nullptr, values);
      MaybeError error;
      if (!set) {
        error = std::move(set.error());
      } else {
        if (*set == nullptr || PQresultStatus(*set) != PGRES_TUPLES_OK) error = ResultError(pg, *set);
        PQclear(*set);
      }
      if (error) {
        // Closed directly instead of through Release, which could put a connection without its
        // statement timeout on the idle list.
        PQfinish(pg);
        {
          std::lock_guard lock(mutex_);
          --open_;
        }
        freed_.notify_one();
        return std::unexpected(std::move(*error));
      }
    }
    return conn;
  }

  // When an idle connection must be closed at the latest.
  Clock::time_point Deadline(const Conn& c) const {
    // The earlier limit wins. With a lifetime of 30 minutes and an idle lifetime of 5, a
    // connection opened at 12:00 and idle since 12:10 is due at 12:15, but one idle since 12:28 is
    // due at 12:30.
    auto deadline = Clock::time_point::max();
    if (settings_.max_lifetime.count() > 0) deadline = std::min(deadline, c.opened + settings_.max_lifetime);
    if (settings_.max_idle_lifetime.count() > 0) {
      deadline = std::min(deadline, c.idle_since + settings_.max_idle_lifetime);
    }
    return deadline;
  }

  // An idle connection has nothing to read; if it has, the server most likely said goodbye (a
  // restart or an administrator's kill), which libpq notices once it reads it.
  static bool Alive(PGconn* pg) {
    pollfd p{PQsocket(pg), POLLIN, 0};
    // A zero timeout only looks and does not wait. A peer that vanished without a word still
    // passes, as there is nothing to read.
    int ready = poll(&p, 1, 0);
    if (ready == 0) return true;
    if (ready < 0 || !PQconsumeInput(pg)) return false;
    while (PGnotify* n = PQnotifies(pg)) PQfreemem(n);
    return PQstatus(pg) == CONNECTION_OK;
  }

  // Agrees with Deadline: at exactly that moment >= already holds, so the cleaner, waking on time,
  // closes the connection instead of finding nothing to do and looping.
  bool Expired(const Conn& c, Clock::time_point now) const {
    if (settings_.max_lifetime.count() > 0 && now - c.opened >= settings_.max_lifetime) return true;
    if (settings_.max_idle_lifetime.count() > 0 && now - c.idle_since >= settings_.max_idle_lifetime) return true;
    return false;
  }

  // Meant for connections already taken off the idle list, and called without the mutex, since
  // closing talks to the socket.
  static void CloseAll(std::vector<Conn>& conns) {
    for (Conn& c : conns) PQfinish(c.pg);
    conns.clear();
  }

  // Closes idle connections as they pass their lifetime, so none outlives it unused.
  void CleanLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      auto now = Clock::now();
      std::vector<Conn> expired;
      // With nothing due sooner, the cleaner still looks again after a minute.
      auto next = now + std::chrono::seconds(60);
      for (auto it = idle_.begin(); it != idle_.end();) {
        if (Expired(*it, now)) {
          expired.push_back(*it);
          it = idle_.erase(it);
          // Changed under the same lock as the erase, so that open_ minus the idle count stays
          // right for GetStats.
          --open_;
          continue;
        }
        next = std::min(next, Deadline(*it));
        ++it;
      }
      if (!expired.empty()) {
        lock.unlock();
        CloseAll(expired);
        // Several slots may have come free at once, so all waiters are woken.
        freed_.notify_all();
        lock.lock();
        // The list may have changed while the mutex was free, so it is scanned again before
        // sleeping, and stopping_ is tested first.
        continue;
      }
      // Release wakes us early when a newly idle connection is due before `next`.
      cleaner_next_ = next;
      cleaner_wake_.wait_until(lock, next);
      // Tells Release that no wake-up is needed while the cleaner is awake.
      cleaner_next_ = Clock::time_point::min();
    }
  }

  // Constant after construction, and therefore read without the mutex.
  const PoolSettings settings_;
  int64_t max_idle_ = 0;
  mutable std::mutex mutex_;
  // Notified when a connection becomes idle or a slot below max_open comes free.
  std::condition_variable freed_;
  std::condition_variable cleaner_wake_;
  std::deque<Conn> idle_;  // most recently returned at the back
  int64_t open_ = 0;       // idle + in use + being opened
  uint64_t waits_ = 0;     // for the metrics: waits for a free connection, and their time
  int64_t wait_nanoseconds_ = 0;
  bool stopping_ = false;
  Clock::time_point cleaner_next_ = Clock::time_point::min();
  std::thread cleaner_;
};

}  // namespace

// ---- Param ----

Param Param::Null() { return Param(); }

// Sent as decimal text; the OID tells the server to read it as a bigint.
Param Param::Int(int64_t value) {
  Param p;
  p.value_ = std::to_string(value);
  p.type_oid_ = kInt8Oid;
  return p;
}

Param Param::Text(std::string value) {
  Param p;
  p.value_ = std::move(value);
  return p;
}

Param Param::Timestamp(const Instant& value) {
  using namespace std::chrono;
  auto wall = value.WallClock();
  // Rounds down, not towards zero, so that a time before 1970 falls on the right day with a time
  // of day that is not negative.
  auto day = floor<days>(wall);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{duration_cast<microseconds>(wall - day)};
  auto offset = value.Offset().count();
  // The sign is taken off first so that division and remainder work on a positive number: -12600
  // seconds gives "-03:30".
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld.%06lld%c%02lld:%02lld",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long long>(tod.hours().count()),
                static_cast<long long>(tod.minutes().count()), static_cast<long long>(tod.seconds().count()),
                static_cast<long long>(tod.subseconds().count()), sign, static_cast<long long>(offset / 3600),
                static_cast<long long>(offset / 60 % 60));
  // An offset that is not a whole number of minutes gets its seconds too: 1172 seconds becomes
  // "+00:19:32". The test on n makes sure the first part was written in full.
  if (offset % 60 != 0 && n > 0 && n < static_cast<int>(sizeof buffer)) {
    std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), ":%02lld", static_cast<long long>(offset % 60));
  }
  Param p;
  p.value_ = buffer;
  p.type_oid_ = kTimestamptzOid;
  return p;
}

// An absent value still carries the bigint OID, so the server knows the parameter's type even when
// it is NULL.
Param Param::NullableInt(const std::optional<int64_t>& value) {
  if (value) return Int(*value);
  Param p;
  p.type_oid_ = kInt8Oid;
  return p;
}

// ---- Rows and Row ----

Rows::Rows() = default;
// Takes ownership of the PGresult, which must not be cleared elsewhere afterwards.
Rows::Rows(void* pg_result) : result_(pg_result) {}
// PQclear accepts null, which is what a moved-from Rows holds.
Rows::~Rows() { PQclear(static_cast<PGresult*>(result_)); }
Rows::Rows(Rows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
Rows& Rows::operator=(Rows&& other) noexcept {
  // Without this test, moving an object onto itself would clear the result and then keep the
  // dangling pointer.
  if (this != &other) {
    PQclear(static_cast<PGresult*>(result_));
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}
int Rows::size() const { return result_ == nullptr ? 0 : PQntuples(static_cast<const PGresult*>(result_)); }

namespace {

std::string ColumnName(const PGresult* result, int column) {
  const char* name = PQfname(result, column);
  return name != nullptr ? name : "";
}

Error ScanError(const PGresult* result, int column, const std::string& detail) {
  return Error("sql: Scan error on column index " + std::to_string(column) + ", name \"" +
               ColumnName(result, column) + "\": " + detail);
}

// The cell's text, or nullopt for NULL; an error for a row or column that is not there.
Result<std::optional<std::string_view>> Cell(const void* pg_result, int row, int column) {
  // The outer Result reports a bad index, the inner optional a NULL. The view points into the
  // PGresult and is valid only as long as that is.
  const auto* result = static_cast<const PGresult*>(pg_result);
  if (result == nullptr || row < 0 || row >= PQntuples(result)) {
    return std::unexpected(Error("sql: row index " + std::to_string(row) + " out of range"));
  }
  if (column < 0 || column >= PQnfields(result)) {
    return std::unexpected(Error("sql: column index " + std::to_string(column) + " out of range; have " +
                                 std::to_string(PQnfields(result)) + " columns"));
  }
  // PQgetvalue gives an empty string for NULL, so the two can be told apart only by asking here.
  if (PQgetisnull(result, row, column)) return std::optional<std::string_view>();
  return std::optional<std::string_view>(
      std::string_view(PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column))));
}

bool ParseInt(std::string_view text, int64_t& out) {
  // The whole text must be used up: "12a", an empty text and a number beyond 64 bits all fail.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Reads n digits at pos into out.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // `pos` moves on only after all n digits were read; `out` may be changed even on failure.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

// The server's timestamptz output in the ISO style: "2023-03-07 15:05:09.123456+00", with an
// offset of hours, hours:minutes or hours:minutes:seconds; a timestamp without zone reads as UTC.
std::optional<SysMicros> ParseTimestamp(std::string_view s) {
  using namespace std::chrono;
  size_t pos = 0;
  size_t year_end = s.find('-');
  // The year is everything before the first dash, so it may have more than four digits. "infinity"
  // has no dash and "-infinity" starts with one, so both are refused here.
  if (year_end == std::string_view::npos || year_end < 4) return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(s, pos, year_end, year) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!Digits(s, pos, 2, month) || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  if (!Digits(s, pos, 2, day) || pos >= s.size() || (s[pos] != ' ' && s[pos] != 'T')) return std::nullopt;
  ++pos;
  if (!Digits(s, pos, 2, hour) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  if (!Digits(s, pos, 2, minute) || pos >= s.size() || s[pos++] != ':') return std::nullopt;
  if (!Digits(s, pos, 2, second)) return std::nullopt;
  int64_t micros = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // The first fraction digit is worth 100000 microseconds: ".5" gives 500000 and ".123" gives
    // 123000. After six digits the scale is 0, so further ones are read but add nothing.
    int64_t scale = 100000;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      micros += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (pos < s.size()) {
    char sign = s[pos++];
    // A suffix such as " BC" ends up here or at the check for leftover text below, and is refused
    // instead of being read as a year of our era.
    if (sign != '+' && sign != '-') return std::nullopt;
    int oh = 0, om = 0, os = 0;
    if (!Digits(s, pos, 2, oh)) return std::nullopt;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!Digits(s, pos, 2, om)) return std::nullopt;
      if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!Digits(s, pos, 2, os)) return std::nullopt;
      }
    }
    if (pos != s.size()) return std::nullopt;
    // The sign covers all parts: "-03:30" is -12600 seconds, not -3 hours plus 30 minutes.
    offset = (oh * 3600 + om * 60 + os) * (sign == '-' ? -1 : 1);
  }
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses dates such as 30 February. A leap second of 60 is let through, and the sum below
  // carries it into the next minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  SysMicros wall = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) + microseconds(micros);
  // Local time minus offset is UTC: 15:05:09+01 becomes 14:05:09.
  return wall - seconds(offset);
}

}  // namespace

Result<int64_t> Row::Int(int column) const {
  auto cell = Cell(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const auto* result = static_cast<const PGresult*>(rows_->pg_result());
  // NULL is an error here instead of a 0; columns that may be NULL are read with NullableInt.
  if (!*cell) return std::unexpected(ScanError(result, column, "converting NULL to int64 is unsupported"));
  int64_t value = 0;
  if (!ParseInt(**cell, value)) {
    return std::unexpected(ScanError(result, column, "converting driver.Value type string (\"" +
                                                         std::string(**cell) + "\") to a int64: invalid syntax"));
  }
  return value;
}

Result<std::optional<int64_t>> Row::NullableInt(int column) const {
  auto cell = Cell(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!*cell) return std::optional<int64_t>();
  // NULL is ruled out by now, so Int reads the cell again and supplies the same parsing and error
  // text.
  auto value = Int(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<int64_t>(*value);
}

Result<std::string> Row::Text(int column) const {
  auto cell = Cell(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!*cell) {
    return std::unexpected(ScanError(static_cast<const PGresult*>(rows_->pg_result()), column,
                                     "converting NULL to string is unsupported"));
  }
  // A copy, so the string outlives the Rows it came from.
  return std::string(**cell);
}

Result<std::optional<std::string>> Row::NullableText(int column) const {
  auto cell = Cell(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!*cell) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**cell));
}

Result<Instant> Row::Timestamp(int column) const {
  auto cell = Cell(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  const auto* result = static_cast<const PGresult*>(rows_->pg_result());
  if (!*cell) return std::unexpected(ScanError(result, column, "converting NULL to time.Time is unsupported"));
  auto utc = ParseTimestamp(**cell);
  if (!utc) {
    return std::unexpected(ScanError(result, column, "cannot read \"" + std::string(**cell) + "\" as a timestamp"));
  }
  // The offset the server printed was used up in the conversion, so the Instant is built from UTC
  // alone.
  return Instant(*utc);
}

// ---- Transaction ----

struct Transaction::State {
  // Keeps the pool alive until the connection has been given back, even if the other owners have
  // let go of it.
  std::shared_ptr<PoolImpl> pool;
  Conn conn;
};

Transaction::Transaction(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moved-from object is left without state, so its destructor does nothing and its Query and
// Commit report a finished transaction.
Transaction::Transaction(Transaction&&) noexcept = default;
Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // Dropping the state without Release would leak the connection and its slot, since Conn closes
    // nothing by itself.
    if (state_) state_->pool->Release(state_->conn);  // rolls back what this one held
    state_ = std::move(other.state_);
  }
  return *this;
}

// The pool rolls back whatever the connection still has open before it is reused or closed.
Transaction::~Transaction() {
  if (state_) state_->pool->Release(state_->conn);
}

Result<Rows> Transaction::Query(std::string_view sql, std::span<const Param> params) {
  if (!state_) return std::unexpected(Error("sql: transaction has already been committed or rolled back"));
  // After a failed statement the server refuses further ones in this transaction, and the
  // connection stays held until Commit or destruction.
  return state_->pool->Exec(state_->conn, sql, params);
}

MaybeError Transaction::Commit() {
  if (!state_) return Error("sql: transaction has already been committed or rolled back");
  // Taken out first, so the transaction is over whatever happens next: it cannot be committed
  // twice, and the destructor does not release the connection again.
  std::unique_ptr<State> state = std::move(state_);
  auto sent = state->pool->Send(state->conn, "COMMIT");
  MaybeError error;
  // If no answer came, the outcome is open: the server may have committed before the connection
  // was given up.
  if (!sent) {
    error = std::move(sent.error());
  } else {
    PGresult* result = *sent;
    if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
      error = ResultError(state->conn.pg, result);
    } else if (std::string_view(PQcmdStatus(result)) == "ROLLBACK") {
      // The server answers COMMIT of a failed transaction by rolling it back: not a success.
      error = Error("could not commit: an earlier statement of the transaction failed, so it was rolled back");
    }
    PQclear(result);
  }
  // Comes after the error was built, because ResultError may read its text from the connection,
  // which Release may close.
  state->pool->Release(state->conn);
  return error;
}

Result<Transaction> PoolImpl::Begin(IsolationLevel level) {
  auto conn = Acquire();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto sent = Send(*conn, IsolationText(level));
  if (!sent || *sent == nullptr || PQresultStatus(*sent) != PGRES_COMMAND_OK) {
    // The error is read from the result before the result is cleared and the connection given
    // back.
    Error error = sent ? ResultError(conn->pg, *sent) : std::move(sent.error());
    if (sent) PQclear(*sent);
    Release(*conn);
    return std::unexpected(std::move(error));
  }
  PQclear(*sent);
  // From here the Transaction is responsible for the connection, and its Commit, destructor or
  // move assignment releases it.
  return Transaction(std::make_unique<Transaction::State>(Transaction::State{shared_from_this(), *conn}));
}

// ---- Opening ----

Result<std::shared_ptr<Pool>> OpenPool(const PoolSettings& settings) {
  if (settings.conninfo.empty()) return std::unexpected(Error("empty connection string"));
  char* parse_error = nullptr;
  // Checks the syntax only. No connection is made, so opening a pool succeeds even when the server
  // is down.
  PQconninfoOption* options = PQconninfoParse(settings.conninfo.c_str(), &parse_error);
  if (options == nullptr) {
    std::string text = parse_error != nullptr ? TrimNewlines(parse_error) : std::string("invalid connection string");
    // libpq allocated the message, so it is freed with PQfreemem, after the text was copied.
    PQfreemem(parse_error);
    return std::unexpected(Error(std::move(text)));
  }
  PQconninfoFree(options);
  return std::shared_ptr<Pool>(std::make_shared<PoolImpl>(settings));
}

// TimeZone=UTC applies to each session, so the server prints timestamptz values with the offset
// +00.
std::string BuildConnectionString(const interfaces::Env& env) {
  return "user=" + Quote(env.GetDBUser()) + " password=" + Quote(env.GetDBPassword()) +
         " dbname=" + Quote(env.GetDBName()) + " host=" + Quote(env.GetDBHost()) +
         " port=" + Quote(env.GetDBPort()) + " sslmode=disable options='-c TimeZone=UTC'";
}

Result<std::shared_ptr<Pool>> Init(const interfaces::Env& env) {
  // A setting that is zero or negative in the environment leaves the default of PoolSettings in
  // place.
  PoolSettings settings;
  if (env.GetDBAcquireTimeout() > 0) settings.acquire_timeout = std::chrono::seconds(env.GetDBAcquireTimeout());
  if (env.GetDBStatementTimeout() > 0) {
    settings.statement_timeout = std::chrono::seconds(env.GetDBStatementTimeout());
  }
  // libpq counts connect_timeout in whole seconds and takes less than 2 as 2. Keepalives find a
  // peer that vanished while a connection sat idle in the pool.
  auto connect_seconds = std::max<int64_t>(2, std::chrono::ceil<std::chrono::seconds>(settings.acquire_timeout).count());
  // An acquire timeout of 1 second therefore gives connect_timeout=2, and one of 5 seconds gives
  // 5.
  settings.conninfo = BuildConnectionString(env) + " connect_timeout=" + std::to_string(connect_seconds) +
                      " keepalives=1 keepalives_idle=30 keepalives_interval=10 keepalives_count=3";
  if (env.GetDBMaxOpenConns() > 0) settings.max_open = env.GetDBMaxOpenConns();
  if (env.GetDBMaxIdleConns() > 0) settings.max_idle = env.GetDBMaxIdleConns();
  if (env.GetDBMaxConnLifetime() > 0) settings.max_lifetime = std::chrono::seconds(env.GetDBMaxConnLifetime());
  if (env.GetDBMaxIdleConnLifetime() > 0) {
    settings.max_idle_lifetime = std::chrono::seconds(env.GetDBMaxIdleConnLifetime());
  }
  auto pool = OpenPool(settings);
  if (!pool) return pool;
  // Opens the first connection, so that a wrong password or an unreachable server shows at
  // start-up. On failure the pool is destroyed as this returns.
  if (MaybeError error = (*pool)->Ping()) return std::unexpected(std::move(*error));
  return pool;
}

}  // namespace nookery::db
