/*
 * Begin opens a READ COMMITTED transaction from the shared pool.
 */
#include "internal/repositories/unit_of_work.hpp"

namespace nookery::repositories {

Result<db::Transaction> UnitOfWork::Begin() const { return db_->Begin(db::IsolationLevel::ReadCommitted); }

}  // namespace nookery::repositories
