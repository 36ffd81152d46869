#pragma once
// A transaction over one held connection; what the repositories' writes accept. It knows no
// pool: the pool hands it a session when it begins one.

#include <memory>
#include <span>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/db/rows.hpp"

namespace nookery::db {

// The service always works at read committed.
enum class IsolationLevel { ReadCommitted };

// Holds one connection from Begin until Commit. If it is destroyed without a successful Commit
// it is rolled back, so an abandoned transaction never keeps its connection idle in transaction
// or holds locks.
class Transaction {
 public:
  // The held connection, as the pool lends it. Destroying it gives the connection back, rolled
  // back unless Commit succeeded.
  class Session {
   public:
    virtual ~Session() = default;
    virtual Result<Rows> Query(std::string_view sql, std::span<const Param> params) = 0;
    virtual MaybeError Commit() = 0;
  };

  explicit Transaction(std::unique_ptr<Session> session);
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<Rows> Query(std::string_view sql, std::span<const Param> params);
  MaybeError Commit();

 private:
  std::unique_ptr<Session> session_;
};

}  // namespace nookery::db
