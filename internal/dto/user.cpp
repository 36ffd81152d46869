#include "internal/dto/user.hpp"

namespace nookery::dto {

void Write(json::Writer& w, const LoginResponse& r) { w.BeginObject().Key("token").String(r.Token).EndObject(); }

void Write(json::Writer& w, const UserResponse& r) {
  w.BeginObject().Key("username").String(r.Username).EndObject();
}

std::string ToJson(const LoginResponse& r) {
  json::Writer w(r.Token.size() + 12);
  Write(w, r);
  return w.Take();
}

std::string ToJson(const UserResponse& r) {
  json::Writer w(r.Username.size() + 15);
  Write(w, r);
  return w.Take();
}

std::string ToJson(const UsersResponse& r) {
  json::Writer w(16 + r.Users.size() * 96);
  w.BeginObject().Key("users").BeginArray();
  for (const UserListItem& u : r.Users) {
    w.BeginObject()
        .Key("id").Int(u.ID)
        .Key("username").String(u.Username)
        .Key("created_at").String(u.CreatedAt)
        .Key("updated_at").String(u.UpdatedAt)
        .EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

}  // namespace nookery::dto
