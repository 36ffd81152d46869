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

}  // namespace nookery::dto
