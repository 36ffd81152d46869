#pragma once
// One libpq connection of the pool and the round trips on it: every wait for the server has a
// deadline, and statements sent often are prepared once per connection. Used by the layer only.

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/core/error.hpp"
#include "internal/db/rows.hpp"

namespace nookery::db::detail {

class SocketWatch;

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

// libpq's own messages as one line, without the trailing newline.
std::string TrimNewlines(std::string text);

// A failed result as an Error: the server's report keeps its SQLSTATE and primary message;
// anything libpq made up itself (a lost connection) is a plain error with libpq's text. Either is
// marked unavailable when it means the database is away (AwayState, or the connection gone).
Error ResultError(PGconn* conn, PGresult* result);

// SQLSTATEs that say the database is away for now, not that anything is wrong with the request
// or the set-up: a connection failure (class 08), the server shutting down, crashed or starting
// up (57P01..57P03), or full (53300).
bool AwayState(std::string_view sqlstate);

// Begins a connection without blocking; null when libpq has no memory. Its errors carry their
// SQLSTATE while it connects, so that ConnectFailure can tell a server away from one refusing us.
PGconn* BeginConnect(const std::string& conninfo);
// Once PQconnectPoll said OK: errors in libpq's usual form again.
void Connected(PGconn* pg);
// Why a connection begun with BeginConnect failed: unavailable unless the server refused us for
// a reason of its own (a wrong password, no such database), which is a fault to be told of.
Error ConnectFailure(PGconn* pg);

// Waits until the socket is ready for `events`; false once the deadline has passed.
bool WaitSocket(PGconn* pg, short events, Clock::time_point deadline);

// libpq's shortest connect_timeout, and so the least a new connection is given.
constexpr std::chrono::seconds kShortestConnectWait{2};

// A new connection was not made within its deadline (the pool's ConnectDeadline).
Error ConnectTimedOut();

// Nothing came back from the server within `waited`.
Error NoAnswerWithin(std::chrono::milliseconds waited);

// The server cannot keep a prepared plan whose result columns changed (a table altered under
// it); the statement is prepared afresh.
bool PlanOutdated(PGresult* result);

class Connection {
 public:
  Connection(PGconn* pg, Clock::time_point opened) : opened(opened), idle_since(opened), pg_(pg) {}
  ~Connection() {
    watch.reset();  // out of the loop's reactor before libpq closes the socket
    PQfinish(pg_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  PGconn* pg() const { return pg_; }
  bool usable() const { return !broken && PQstatus(pg_) == CONNECTION_OK; }

  // One statement and its first result (as PQexec gives for a single statement), read within the
  // deadline; `bound` is the wait the error names. An error when nothing came back in time or the
  // connection failed; a server's error comes back as the result.
  Result<PGresult*> Send(std::string_view sql, std::span<const Param> params, Clock::time_point deadline,
                         std::chrono::milliseconds bound);
  // The same through a statement prepared on this connection the first time it is sent, its
  // rows in the binary format.
  Result<PGresult*> SendPrepared(std::string_view sql, std::span<const Param> params, Clock::time_point deadline,
                                 std::chrono::milliseconds bound);

  // The statements prepared here, for the reads that wait without blocking (pool.cpp):
  // the name a text is prepared under (null when it is not), a fresh name for preparing one,
  // and the bookkeeping once the server took it or dropped its plan.
  const std::string* PreparedName(const std::string& sql) const {
    auto it = prepared_.find(sql);
    return it == prepared_.end() ? nullptr : &it->second;
  }
  std::string NextPreparedName() { return "nookery_" + std::to_string(++prepared_count_); }
  void Remember(const std::string& sql, std::string name) { prepared_[sql] = std::move(name); }
  void Forget(const std::string& sql) { prepared_.erase(sql); }

  const Clock::time_point opened;
  Clock::time_point idle_since;
  // A wait on it gave up: what the server still sends is unknown, so it is closed, never reused.
  bool broken = false;
  // Taken from the idle list: it may have been closed by the server while it waited there.
  bool reused = false;
  // The failure happened before the statement reached the server.
  bool unsent = false;
  // The loop whose reads last waited on this connection's socket, which stays registered there.
  std::shared_ptr<SocketWatch> watch;

 private:
  template <typename Start>
  Result<PGresult*> RoundTrip(Start start, Clock::time_point deadline, std::chrono::milliseconds bound);
  Error Unanswered(std::chrono::milliseconds waited);

  PGconn* pg_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> its name here
  int prepared_count_ = 0;
};

}  // namespace nookery::db::detail
