// How the API document describes the bodies of user.hpp.

#include "internal/dto/schema.hpp"

namespace nookery::dto::schema {

std::vector<Record> UserRecords() {
  return {
      {"LoginResponse", "", {{"token", "string", kPlain, "Sent back as Authorization: Bearer <token>."}}},
      {"UserResponse", "", {{"username", "string"}}},
      {"UserListItem", "One account; never its password hash.",
       {{"id", "integer"}, {"username", "string"}, {"created_at", "date"}, {"updated_at", "date"}}},
      {"UsersResponse", "", {{"users", "UserListItem[]", kPlain, "Ordered by name."}}},
  };
}

}  // namespace nookery::dto::schema
