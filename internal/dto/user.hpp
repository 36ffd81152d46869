#pragma once
// Bodies of the login, auth check and user endpoints, and the user records' mapping into them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"
#include "internal/models/models.hpp"

namespace date {
class time_zone;
}

namespace nookery::dto {

struct LoginRequest {
  std::string username;
  std::string password;

  static constexpr std::string_view kName = "LoginRequest";
  static constexpr auto Fields() {
    using F = json::Field<LoginRequest>;
    return std::array{
        F{"username", "Username", &LoginRequest::username, json::Rule::kRequired},
        F{"password", "Password", &LoginRequest::password, json::Rule::kRequired},
    };
  }
};

struct LoginResponse {
  std::string token;
};

struct UserResponse {
  std::string username;
};

// One entry of the user list: never the hash.
struct UserListItem {
  int64_t id = 0;
  std::string username;
  std::string created_at;  // date text, in the caller's zone
  std::string updated_at;
};

struct UsersResponse {
  std::vector<UserListItem> users;
};

struct AddUserRequest {
  std::string username;
  std::string password;

  static constexpr std::string_view kName = "AddUserRequest";
  static constexpr auto Fields() {
    using F = json::Field<AddUserRequest>;
    return std::array{
        F{"username", "Username", &AddUserRequest::username, json::Rule::kRequired},
        F{"password", "Password", &AddUserRequest::password, json::Rule::kRequired},
    };
  }
};

// No rules: each field may be absent or null, and only what is given changes.
struct UpdateUserRequest {
  std::optional<std::string> username;
  std::optional<std::string> password;

  static constexpr std::string_view kName = "UpdateUserRequest";
  static constexpr auto Fields() {
    using F = json::Field<UpdateUserRequest>;
    return std::array{
        F{"username", "Username", &UpdateUserRequest::username},
        F{"password", "Password", &UpdateUserRequest::password},
    };
  }
};

void Write(json::Writer& w, const LoginResponse& r);
void Write(json::Writer& w, const UserResponse& r);

std::string ToJson(const LoginResponse& r);
std::string ToJson(const UserResponse& r);
// {"users":[{"id":..,"username":..,"created_at":..,"updated_at":..},...]}
std::string ToJson(const UsersResponse& r);

// ---- mapping ---------------------------------------------------------------------------------

// Copies the name and nothing else: the hash never leaves the service.
UserResponse ConvertToUserResponseDTO(const models::User& user);

// Id, name and dates, written in `zone` (null: as stored); the hash is left behind.
UsersResponse ConvertToUsersResponseDTO(const std::vector<models::User>& users, const date::time_zone* zone = nullptr);

// For each field: absent gives null; present is trimmed (TrimSpace) and gives null when nothing is left.
models::UpdateUserRequest ConvertToUpdateUserRequestModel(int64_t id, const UpdateUserRequest& req);

}  // namespace nookery::dto
