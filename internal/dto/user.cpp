#include "internal/dto/user.hpp"

namespace nookery::dto {

void Write(json::Writer& w, const LoginResponse& r) { w.BeginObject().Key("token").String(r.token).EndObject(); }

void Write(json::Writer& w, const UserResponse& r) {
  w.BeginObject().Key("username").String(r.username).EndObject();
}

std::string ToJson(const LoginResponse& r) {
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
  w.BeginObject().Key("users").BeginArray();
  for (const UserListItem& u : r.users) {
    w.BeginObject()
        .Key("id").Int(u.id)
        .Key("username").String(u.username)
        .Key("created_at").String(u.created_at)
        .Key("updated_at").String(u.updated_at)
        .EndObject();
  }
  w.EndArray().EndObject();
  return w.Take();
}

}  // namespace nookery::dto
