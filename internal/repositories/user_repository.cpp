#include "internal/repositories/user_repository.hpp"

#include <string>

#include "internal/repositories/query.hpp"

namespace nookery::repositories {

using db::Param;
using detail::Exec;
using detail::ExecWrite;
using detail::Scanner;

Result<models::User> userRepository::Get(std::string_view username) const {
  return detail::ReadOne<models::User>(
      Exec(*db_, nullptr, user_sql::kGet, {Param::Text(std::string(username))}), [](Scanner& s, models::User& u) {
        s.Int(u.ID).Text(u.Username).Text(u.Password).Timestamp(u.CreatedAt).Timestamp(u.UpdatedAt);
      });
}

Result<int64_t> userRepository::Add(std::string_view username, std::string_view password_hash) const {
  return detail::ReadId(Exec(*db_, nullptr, user_sql::kAdd,
                             {Param::Text(std::string(username)), Param::Text(std::string(password_hash))}));
}

MaybeError userRepository::Update(const models::UpdateUserRequest& req) const {
  const Param now = Param::Text("NOW()");
  const Param id = Param::Int(req.ID);
  if (req.Username && req.Password) {
    return ExecWrite(*db_, nullptr, user_sql::kUpdateNameAndPassword,
                     {now, Param::Text(*req.Username), Param::Text(*req.Password), id});
  }
  if (req.Username) return ExecWrite(*db_, nullptr, user_sql::kUpdateName, {now, Param::Text(*req.Username), id});
  if (req.Password) return ExecWrite(*db_, nullptr, user_sql::kUpdatePassword, {now, Param::Text(*req.Password), id});
  return ExecWrite(*db_, nullptr, user_sql::kUpdateTime, {now, id});
}

}  // namespace nookery::repositories
