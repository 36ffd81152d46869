#pragma once
// The unit of work over the pool: one transaction for writes to several tables.

#include <memory>

#include "internal/interfaces/repositories.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

class UnitOfWork final : public interfaces::UnitOfWork {
 public:
  explicit UnitOfWork(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<db::Transaction> Begin() const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories
