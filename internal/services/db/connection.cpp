#include "internal/services/db/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "internal/core/deadline.hpp"

namespace nookery::db::detail {

// libpq's own messages end in a newline and may span lines ("...failed: Connection refused\n\tIs
// the server running..."); errors travel as one line, as the fatal log line and the 500 body show them.
std::string TrimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A break and the indentation after it become one space: "refused\n\tIs" turns into "refused
    // Is", and "\r\n" also gives a single space.
    if (text[i] == '\n' || text[i] == '\r') {
      while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ' || text[i + 1] == '\n')) ++i;
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool AwayState(std::string_view sqlstate) {
  return sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03" ||
         sqlstate == "53300";
}

Error ResultError(PGconn* conn, PGresult* result) {
  // libpq's own report of a failure that left the connection dead: the server is gone from it.
  const auto libpq_made = [conn](std::string text) {
    Error error(std::move(text));
    return PQstatus(conn) == CONNECTION_BAD ? Error::Unavailable(std::move(error)) : error;
  };
  if (result != nullptr) {
    const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (sqlstate != nullptr && *sqlstate != '\0' && primary != nullptr) {
      Error error = Error::Database(sqlstate, primary);
      return AwayState(sqlstate) ? Error::Unavailable(std::move(error)) : error;
    }
    std::string text = TrimNewlines(PQresultErrorMessage(result));
    if (!text.empty()) return libpq_made(std::move(text));
  }
  std::string text = TrimNewlines(PQerrorMessage(conn));
  return libpq_made(text.empty() ? std::string("database statement failed") : std::move(text));
}

PGconn* BeginConnect(const std::string& conninfo) {
  PGconn* pg = PQconnectStart(conninfo.c_str());
  // The verbose form is the only one that writes the SQLSTATE of a refusal into the text.
  if (pg != nullptr) PQsetErrorVerbosity(pg, PQERRORS_VERBOSE);
  return pg;
}

void Connected(PGconn* pg) { PQsetErrorVerbosity(pg, PQERRORS_DEFAULT); }

Error ConnectFailure(PGconn* pg) {
  if (pg == nullptr) return Error("out of memory");
  // In the verbose form the server's refusal reads "FATAL:  57P03: the database system is
  // starting up", followed by a LOCATION line. The text keeps its usual form without them.
  std::string raw = PQerrorMessage(pg);
  std::string sqlstate;
  std::string text;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("LOCATION:")) continue;
    for (const std::string_view severity : {"FATAL:  ", "ERROR:  "}) {
      const size_t at = line.find(severity);
      const size_t code = at + severity.size();
      if (at == std::string::npos || line.size() < code + 7 || line.compare(code + 5, 2, ": ") != 0) continue;
      const std::string candidate = line.substr(code, 5);
      if (candidate.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) continue;
      if (sqlstate.empty()) sqlstate = candidate;
      line.erase(code, 7);
      break;
    }
    if (!text.empty()) text += '\n';
    text += line;
  }
  text = TrimNewlines(std::move(text));
  if (text.empty()) text = "could not connect to the database";
  // No word from the server at all (refused, unreachable, cut off, timed out): it is away.
  if (sqlstate.empty()) return Error::Unavailable(Error(std::move(text)));
  Error error = Error::Database(sqlstate, std::move(text));
  return AwayState(sqlstate) ? Error::Unavailable(std::move(error)) : error;
}

// Waits until the socket is ready for `events`; false once the deadline has passed.
bool WaitSocket(PGconn* pg, short events, Clock::time_point deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline != kNoDeadline) {
      // Recomputed on each pass, so an interrupted poll does not extend the deadline. Rounding up
      // makes 0.3 ms left a 1 ms wait instead of an early timeout.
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

namespace {

// The parameters as libpq takes them; small lists stay on the stack.
struct Bound {
  // Borrows the text of the parameters, which must outlive it. Eight parameters fit inline; nine
  // go to the heap. `types` and `values` may point into the object itself, so a copy would still
  // refer to the original's arrays.
  explicit Bound(std::span<const Param> params) {
    const size_t n = params.size();
    if (n > kInline) {
      heap_types.resize(n);
      heap_values.resize(n);
    }
    unsigned* t = n > kInline ? heap_types.data() : inline_types;
    const char** v = n > kInline ? heap_values.data() : inline_values;
    for (size_t i = 0; i < n; ++i) {
      t[i] = params[i].type_oid();
      v[i] = params[i].is_null() ? nullptr : params[i].value().c_str();
    }
    count = static_cast<int>(n);
    types = n == 0 ? nullptr : t;
    values = n == 0 ? nullptr : v;
  }
  static constexpr size_t kInline = 8;
  unsigned inline_types[kInline];
  const char* inline_values[kInline];
  std::vector<unsigned> heap_types;
  std::vector<const char*> heap_values;
  int count = 0;
  const unsigned* types = nullptr;
  const char* const* values = nullptr;
};

}  // namespace

bool PlanOutdated(PGresult* result) {
  const char* sqlstate = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return sqlstate != nullptr && std::string_view(sqlstate) == "0A000";
}

Error Connection::Unanswered(std::chrono::milliseconds waited) {
  broken = true;
  NoteDeadlineExceeded();
  return NoAnswerWithin(waited);
}

Error ConnectTimedOut() { return Error::Unavailable(Error("could not connect to the database in time")); }

Error NoAnswerWithin(std::chrono::milliseconds waited) {
  return Error("the database did not answer within " + std::to_string(waited.count()) + " ms");
}

// `start` only queues the statement and returns 0 on failure. On success the caller owns the
// returned result, which may be null, and must clear it; a server error also arrives this way.
template <typename Start>
Result<PGresult*> Connection::RoundTrip(Start start, Clock::time_point deadline, std::chrono::milliseconds bound) {
  PGconn* pg = pg_;
  unsent = false;
  if (broken) return std::unexpected(Error("database connection was given up after a timeout"));
  // A connection that failed to take a statement is in no state to be reused.
  auto failed = [this, pg] {
    broken = true;
    return std::unexpected(ResultError(pg, nullptr));
  };
  if (!start(pg)) {
    unsent = true;
    return failed();
  }
  for (;;) {
    int flushed = PQflush(pg);
    if (flushed == 0) break;
    if (flushed < 0) return failed();
    // Input is awaited too while sending: a server blocked on writing to us might stop reading,
    // and the flush would never finish.
    if (!WaitSocket(pg, POLLOUT | POLLIN, deadline)) return std::unexpected(Unanswered(bound));
    if (!PQconsumeInput(pg)) return failed();
  }
  PGresult* first = nullptr;
  // Reading goes on until null even after the first result, since libpq accepts no new command
  // before that.
  for (;;) {
    while (PQisBusy(pg)) {
      if (!WaitSocket(pg, POLLIN, deadline)) {
        PQclear(first);
        return std::unexpected(Unanswered(bound));
      }
      // A lost connection: PQgetResult below reports it and ends the command.
      if (!PQconsumeInput(pg)) break;
    }
    PGresult* result = PQgetResult(pg);
    if (result == nullptr) break;
    if (first == nullptr) {
      first = result;
    } else {
      PQclear(result);
    }
  }
  return first;
}

Result<PGresult*> Connection::Send(std::string_view sql, std::span<const Param> params, Clock::time_point deadline,
                                   std::chrono::milliseconds bound) {
  // libpq needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  Bound b(params);
  return RoundTrip(
      [&](PGconn* pg) { return PQsendQueryParams(pg, text.c_str(), b.count, b.types, b.values, nullptr, nullptr, 0); },
      deadline, bound);
}

// Preparing and executing share one deadline, so a first use gets no extra time. The loop runs at
// most twice: an outdated plan on the first attempt is dropped and prepared anew, while on the
// second that error is returned as the result.
Result<PGresult*> Connection::SendPrepared(std::string_view sql, std::span<const Param> params,
                                           Clock::time_point deadline, std::chrono::milliseconds bound) {
  Bound b(params);
  for (int attempt = 0;; ++attempt) {
    auto known = prepared_.find(std::string(sql));
    if (known == prepared_.end()) {
      // The counter only grows, so preparing again after `nookery_1` went stale uses a fresh name
      // such as `nookery_2` and cannot collide with the one the server still holds.
      std::string name = "nookery_" + std::to_string(++prepared_count_);
      std::string text(sql);
      auto made = RoundTrip(
          [&](PGconn* pg) { return PQsendPrepare(pg, name.c_str(), text.c_str(), b.count, b.types); }, deadline, bound);
      if (!made) return made;
      if (*made == nullptr || PQresultStatus(*made) != PGRES_COMMAND_OK) return made;  // the server's error
      PQclear(*made);
      // Recorded only after the server accepted it, so a failed prepare is tried again on the next
      // call.
      known = prepared_.emplace(std::move(text), std::move(name)).first;
    }
    const std::string& name = known->second;
    auto result = RoundTrip(
        [&](PGconn* pg) { return PQsendQueryPrepared(pg, name.c_str(), b.count, b.values, nullptr, nullptr, 1); },
        deadline, bound);
    if (attempt == 0 && result && PlanOutdated(*result)) {
      PQclear(*result);
      prepared_.erase(known);  // prepared again under a new name
      continue;
    }
    return result;
  }
}

}  // namespace nookery::db::detail
