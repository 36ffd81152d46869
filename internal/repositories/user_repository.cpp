/*
 * Reads and changes the rows of the user table. Update and UpdateCredentials both choose their
 * statement in UpdateOn; the second also records when the credentials changed, and commits both
 * writes together. Delete works in its own transaction too, because it has to look at the other
 * users before it removes one. Values for the password column are stored as given, with no hashing
 * here.
 */
#include "internal/repositories/user_repository.hpp"

#include <algorithm>
#include <string>

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::ExecWrite;
using db::Scanner;

namespace {

void ScanUser(Scanner& s, models::User& u) {
  s.Int(u.id).Text(u.username).Text(u.password).Timestamp(u.created_at).Timestamp(u.updated_at);
}

// The last column comes from a LEFT JOIN and is null for a user with no recorded change, hence the
// nullable read.
void ScanTokenState(Scanner& s, models::UserTokenState& u) {
  s.Int(u.id).Text(u.username).NullableInt(u.credentials_changed_at);
}

}  // namespace

Result<models::User> UserRepository::Get(std::string_view username) const {
  return db::ReadOne<models::User>(db::ExecPrepared(*db_, user_sql::kGet, {Param::Text(std::string(username))}),
                                   ScanUser);
}

void UserRepository::GetAsync(db::Loop loop, std::string username, db::Done<models::User> done) const {
  db::ExecPreparedAsync(
      *db_, loop, user_sql::kGet, {Param::Text(std::move(username))},
      [](const Result<db::Rows>& rows) { return db::ReadOne<models::User>(rows, ScanUser); }, std::move(done));
}

Result<int64_t> UserRepository::Add(std::string_view username, std::string_view password_hash) const {
  return db::ReadId(Exec(*db_, nullptr, user_sql::kAdd,
                             {Param::Text(std::string(username)), Param::Text(std::string(password_hash))}));
}

namespace {

// Picks the statement by which optional fields are set, so that an unset name or password keeps
// its stored value. With only a name set, kUpdateName runs; with neither, only updated_at moves.
MaybeError UpdateOn(db::Pool& pool, db::Transaction* tx, const models::UpdateUserRequest& req) {
  const Param now = Param::Text("NOW()");
  const Param id = Param::Int(req.id);
  if (req.username && req.password) {
    return ExecWrite(pool, tx, user_sql::kUpdateNameAndPassword,
                     {now, Param::Text(*req.username), Param::Text(*req.password), id});
  }
  if (req.username) return ExecWrite(pool, tx, user_sql::kUpdateName, {now, Param::Text(*req.username), id});
  if (req.password) return ExecWrite(pool, tx, user_sql::kUpdatePassword, {now, Param::Text(*req.password), id});
  return ExecWrite(pool, tx, user_sql::kUpdateTime, {now, id});
}

}  // namespace

MaybeError UserRepository::Update(const models::UpdateUserRequest& req) const { return UpdateOn(*db_, nullptr, req); }

MaybeError UserRepository::UpdateCredentials(const models::UpdateUserRequest& req, SysMicros changed_at) const {
  auto tx = db_->Begin(db::IsolationLevel::ReadCommitted);
  if (!tx) return tx.error();
  // Both writes use the same transaction, so new credentials are not committed without the time of
  // their change. An error in either returns before Commit.
  if (auto err = UpdateOn(*db_, &*tx, req)) return err;
  // For an unknown user id the inner SELECT is empty, so nothing is inserted and RETURNING gives
  // ReadId no row.
  auto recorded = db::ReadId(
      Exec(*db_, &*tx, user_sql::kRecordCredentialsChange, {Param::Int(req.id), Param::Timestamp(Instant(changed_at))}));
  if (!recorded) return recorded.error();
  return tx->Commit();
}

Result<models::UserTokenState> UserRepository::GetTokenState(int64_t id) const {
  return db::ReadOne<models::UserTokenState>(db::ExecPrepared(*db_, user_sql::kGetTokenState, {Param::Int(id)}),
                                             ScanTokenState);
}

void UserRepository::GetTokenStateAsync(db::Loop loop, int64_t id, db::Done<models::UserTokenState> done) const {
  db::ExecPreparedAsync(
      *db_, loop, user_sql::kGetTokenState, {Param::Int(id)},
      [](const Result<db::Rows>& rows) { return db::ReadOne<models::UserTokenState>(rows, ScanTokenState); },
      std::move(done));
}

Result<std::vector<models::User>> UserRepository::GetAll() const {
  // kGetAll does not select the password, so ScanUser would not fit its columns; the password
  // field is left unread.
  return db::ReadList<models::User>(Exec(*db_, nullptr, user_sql::kGetAll, {}), [](Scanner& s, models::User& u) {
    s.Int(u.id).Text(u.username).Timestamp(u.created_at).Timestamp(u.updated_at);
  });
}

Result<models::DeleteUserResult> UserRepository::Delete(int64_t id) const {
  auto tx = db_->Begin(db::IsolationLevel::ReadCommitted);
  if (!tx) return std::unexpected(tx.error());
  // Under READ COMMITTED a waiting deletion skips rows that were removed meanwhile. With users 1
  // and 2 deleted at the same moment, the first call removes 1, and the second then sees only 2
  // and returns kLastUser.
  auto ids = db::ReadList<int64_t>(Exec(*db_, &*tx, user_sql::kLockAll, {}),
                                   [](Scanner& s, int64_t& v) { s.Int(v); });
  if (!ids) return std::unexpected(ids.error());
  // This test comes first so that an unknown id is reported as not found even when a single user
  // is left.
  if (std::find(ids->begin(), ids->end(), id) == ids->end()) return models::DeleteUserResult::kNotFound;
  if (ids->size() == 1) return models::DeleteUserResult::kLastUser;
  if (auto err = ExecWrite(*db_, &*tx, user_sql::kDelete, {Param::Int(id)})) return std::unexpected(*err);
  if (auto err = tx->Commit()) return std::unexpected(*err);
  return models::DeleteUserResult::kDeleted;
}

}  // namespace nookery::repositories
