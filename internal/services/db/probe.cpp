#include "internal/services/db/probe.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>

namespace nookery::db {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes.
bool WaitSocket(PGconn* conn, short events, Clock::time_point deadline) {
  // Asked for on each call, since libpq may switch to another socket while it is still connecting.
  int fd = PQsocket(conn);
  if (fd < 0) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Less than a whole millisecond left counts as passed; a negative timeout would make poll wait
    // without limit.
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    // After a signal the loop works out the time left again, so interruptions don't stretch the
    // wait.
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

HealthProbe::HealthProbe(std::string conninfo) : conninfo_(std::move(conninfo)) {}

HealthProbe::~HealthProbe() { Drop(); }

void HealthProbe::Drop() {
  if (conn_ != nullptr) PQfinish(static_cast<PGconn*>(conn_));
  // Cleared so that a second Drop, such as the destructor's, does not finish the same connection
  // twice.
  conn_ = nullptr;
}

bool HealthProbe::Check(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock_until(until)) return false;
  const bool kept = conn_ != nullptr && PQstatus(static_cast<PGconn*>(conn_)) == CONNECTION_OK;
  if (RoundTrip(until)) return true;
  Drop();
  // A kept connection that failed may only have been closed while it waited (a restart of the
  // server, an administrator's kill): that says nothing of the server now, so a new one asks.
  if (kept && RoundTrip(until)) return true;
  Drop();
  return false;
}

bool HealthProbe::RoundTrip(Clock::time_point deadline) {
  auto* conn = static_cast<PGconn*>(conn_);
  if (conn != nullptr && PQstatus(conn) != CONNECTION_OK) {
    Drop();
    conn = nullptr;
  }
  if (conn == nullptr) {
    // Connected step by step, so that the deadline holds where libpq's own connect_timeout
    // (whole seconds, at least two) would not.
    conn = PQconnectStart(conninfo_.c_str());
    // Stored before the connection is up, so that Check's Drop frees it if a later step returns
    // false.
    conn_ = conn;
    if (conn == nullptr || PQstatus(conn) == CONNECTION_BAD) return false;
    // libpq's rule: before the first PQconnectPoll, wait as if it had asked to write.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
      if (state == PGRES_POLLING_FAILED) return false;
      if (!WaitSocket(conn, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) return false;
      state = PQconnectPoll(conn);
    }
    if (PQsetnonblocking(conn, 1) != 0) return false;
  }
  if (PQsendQuery(conn, "SELECT 1") != 1) return false;
  for (;;) {
    int flushed = PQflush(conn);
    if (flushed < 0) return false;
    if (flushed == 0) break;
    // Also wakes for input: a server blocked on sending may not read the rest of the query until
    // its output is taken.
    if (!WaitSocket(conn, POLLOUT | POLLIN, deadline)) return false;
    if (PQconsumeInput(conn) != 1) return false;
  }
  bool ok = false;
  // Read up to the null result, even after the row has come, because libpq accepts the next query
  // only then.
  for (;;) {
    while (PQisBusy(conn)) {
      if (!WaitSocket(conn, POLLIN, deadline)) return false;
      if (PQconsumeInput(conn) != 1) return false;
    }
    PGresult* result = PQgetResult(conn);
    if (result == nullptr) break;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) ok = true;
    PQclear(result);
  }
  return ok;
}

}  // namespace nookery::db
