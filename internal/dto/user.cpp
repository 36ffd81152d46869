/*
 * Writes the login and user bodies as JSON and maps between user models and the request and
 * response structs. Unlike a record with DateText fields, a listed user holds its dates as plain
 * strings, formatted during conversion. An update request passes through TrimmedOrNull, so blank
 * fields reach the model as absent.
 */
#include "internal/dto/user.hpp"

#include <utility>

#include "internal/core/trim_space.hpp"
#include "internal/dto/date_text.hpp"

namespace nookery::dto {

namespace {

// An unset field and one that trims to nothing both give nullopt: "  " is treated like a missing
// value, while " bob " gives "bob". The result is copied into a new string because `trimmed` is
// only a view.
std::optional<std::string> TrimmedOrNull(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  std::string_view trimmed = TrimSpace(*field);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

void Write(json::Writer& w, const LoginResponse& r) { w.BeginObject().Key<"token">().String(r.token).EndObject(); }

void Write(json::Writer& w, const UserResponse& r) {
  w.BeginObject().Key<"username">().String(r.username).EndObject();
}

std::string ToJson(const LoginResponse& r) {
  // The 12 is the exact length of the braces, key and quotes, so a token without escapes fits
  // precisely; the 15 for a username works the same way.
  json::Writer w(r.token.size() + 12);
  Write(w, r);
  return w.Take();
}

std::string ToJson(const UserResponse& r) {
  json::Writer w(r.username.size() + 15);
  Write(w, r);
  return w.Take();
}

std::string ToJson(const UsersResponse& r) {
  json::Writer w(16 + r.users.size() * 96);
  w.BeginObject().Key<"users">().BeginArray();
  for (const UserListItem& u : r.users) {
    w.BeginObject()
        .Key<"id">().Int(u.id)
        .Key<"username">().String(u.username)
        .Key<"created_at">().String(u.created_at)
        .Key<"updated_at">().String(u.updated_at)
        .EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

UserResponse ConvertToUserResponseDTO(const models::User& user) { return {.username = user.username}; }

models::UpdateUserRequest ConvertToUpdateUserRequestModel(int64_t id, const UpdateUserRequest& req) {
  return {.id = id, .username = TrimmedOrNull(req.username), .password = TrimmedOrNull(req.password)};
}

UsersResponse ConvertToUsersResponseDTO(const std::vector<models::User>& users, const date::time_zone* zone) {
  UsersResponse out;
  out.users.reserve(users.size());
  // One buffer serves every date: each assign copies the text out before the next call overwrites
  // it.
  char text[kDateTextCapacity];
  for (const models::User& u : users) {
    UserListItem item{.id = u.id, .username = u.username, .created_at = {}, .updated_at = {}};
    item.created_at.assign(text, WriteDateText(InZone(u.created_at, zone), text));
    item.updated_at.assign(text, WriteDateText(InZone(u.updated_at, zone), text));
    out.users.push_back(std::move(item));
  }
  return out;
}

}  // namespace nookery::dto
