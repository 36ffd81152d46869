#pragma once
// libpq handles that free themselves, for the backup's own connections.

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace nookery::services::backup::pg {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// libpq's messages end in a newline.
inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Notices (an extension that exists already) are no business of the operator's.
inline void IgnoreNotice(void*, const char*) {}

}  // namespace nookery::services::backup::pg
