#pragma once
// The service's users (UserRepository). The table's name is a reserved word, so it is quoted.

#include <memory>
#include <string_view>

#include "internal/interfaces/repositories.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace user_sql {
inline constexpr std::string_view kGet =
    "SELECT id, username, password, created_at, updated_at FROM \"user\" WHERE username = $1";
inline constexpr std::string_view kAdd = "INSERT INTO \"user\" (username,password) VALUES ($1,$2) RETURNING id";
// By which of name and password change.
inline constexpr std::string_view kUpdateTime = "UPDATE \"user\" SET updated_at = $1 WHERE id = $2";
inline constexpr std::string_view kUpdateName = "UPDATE \"user\" SET updated_at = $1, username = $2 WHERE id = $3";
inline constexpr std::string_view kUpdatePassword =
    "UPDATE \"user\" SET updated_at = $1, password = $2 WHERE id = $3";
inline constexpr std::string_view kUpdateNameAndPassword =
    "UPDATE \"user\" SET updated_at = $1, username = $2, password = $3 WHERE id = $4";
// Since the last change of name or password (tokens issued before it stop counting).
inline constexpr std::string_view kRecordCredentialsChange =
    "INSERT INTO user_credentials_changed (user_id, changed_at) SELECT id, $2 FROM \"user\" WHERE id = $1 "
    "ON CONFLICT (user_id) DO UPDATE SET changed_at = EXCLUDED.changed_at RETURNING user_id";
inline constexpr std::string_view kGetTokenState =
    "SELECT u.id, u.username, floor(extract(epoch FROM c.changed_at))::bigint FROM \"user\" u "
    "LEFT JOIN user_credentials_changed c ON c.user_id = u.id WHERE u.id = $1";
inline constexpr std::string_view kGetAll =
    "SELECT id, username, created_at, updated_at FROM \"user\" ORDER BY username, id";
// Every row locked, so a concurrent deletion waits and then counts what is left.
inline constexpr std::string_view kLockAll = "SELECT id FROM \"user\" FOR UPDATE";
inline constexpr std::string_view kDelete = "DELETE FROM \"user\" WHERE id = $1";
}  // namespace user_sql

class UserRepository final : public interfaces::UserRepository {
 public:
  explicit UserRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<models::User> Get(std::string_view username) const override;
  void GetAsync(db::Loop loop, std::string username, db::Done<models::User> done) const override;
  Result<int64_t> Add(std::string_view username, std::string_view password_hash) const override;
  MaybeError Update(const models::UpdateUserRequest& req) const override;
  MaybeError UpdateCredentials(const models::UpdateUserRequest& req, SysMicros changed_at) const override;
  Result<models::UserTokenState> GetTokenState(int64_t id) const override;
  void GetTokenStateAsync(db::Loop loop, int64_t id, db::Done<models::UserTokenState> done) const override;
  Result<std::vector<models::User>> GetAll() const override;
  Result<models::DeleteUserResult> Delete(int64_t id) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories
