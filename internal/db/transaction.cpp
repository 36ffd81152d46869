#include "internal/db/transaction.hpp"

#include <utility>

namespace nookery::db {

namespace {
constexpr std::string_view kEnded = "sql: transaction has already been committed or rolled back";
}  // namespace

Transaction::Transaction(std::unique_ptr<Session> session) : session_(std::move(session)) {}
Transaction::Transaction(Transaction&&) noexcept = default;
// Whatever this one held is given back (rolled back) before it takes the other's.
Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    session_.reset();
    session_ = std::move(other.session_);
  }
  return *this;
}
Transaction::~Transaction() = default;

Result<Rows> Transaction::Query(std::string_view sql, std::span<const Param> params) {
  if (!session_) return std::unexpected(Error(std::string(kEnded)));
  return session_->Query(sql, params);
}

// Ends the transaction whatever the outcome: a failed commit has rolled back.
MaybeError Transaction::Commit() {
  if (!session_) return Error(std::string(kEnded));
  std::unique_ptr<Session> session = std::move(session_);
  return session->Commit();
}

}  // namespace nookery::db
