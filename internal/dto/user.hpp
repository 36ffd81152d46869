#pragma once
// Bodies of the login, auth check and user endpoints.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"

namespace nookery::dto {

struct LoginRequest {
  std::string Username;
  std::string Password;

  static constexpr std::string_view kName = "LoginRequest";
  static constexpr auto Fields() {
    using F = json::Field<LoginRequest>;
    return std::array{
        F{"username", "Username", &LoginRequest::Username, json::Rule::kRequired},
        F{"password", "Password", &LoginRequest::Password, json::Rule::kRequired},
    };
  }
};

struct LoginResponse {
  std::string Token;
};

struct UserResponse {
  std::string Username;
};

// One entry of the user list: never the hash.
struct UserListItem {
  int64_t ID = 0;
  std::string Username;
  std::string CreatedAt;  // date text, in the caller's zone
  std::string UpdatedAt;
};

struct UsersResponse {
  std::vector<UserListItem> Users;
};

struct AddUserRequest {
  std::string Username;
  std::string Password;

  static constexpr std::string_view kName = "AddUserRequest";
  static constexpr auto Fields() {
    using F = json::Field<AddUserRequest>;
    return std::array{
        F{"username", "Username", &AddUserRequest::Username, json::Rule::kRequired},
        F{"password", "Password", &AddUserRequest::Password, json::Rule::kRequired},
    };
  }
};

// No rules: each field may be absent or null, and only what is given changes.
struct UpdateUserRequest {
  std::optional<std::string> Username;
  std::optional<std::string> Password;

  static constexpr std::string_view kName = "UpdateUserRequest";
  static constexpr auto Fields() {
    using F = json::Field<UpdateUserRequest>;
    return std::array{
        F{"username", "Username", &UpdateUserRequest::Username},
        F{"password", "Password", &UpdateUserRequest::Password},
    };
  }
};

void Write(json::Writer& w, const LoginResponse& r);
void Write(json::Writer& w, const UserResponse& r);

std::string ToJson(const LoginResponse& r);
std::string ToJson(const UserResponse& r);
// {"users":[{"id":..,"username":..,"created_at":..,"updated_at":..},...]}
std::string ToJson(const UsersResponse& r);

}  // namespace nookery::dto
