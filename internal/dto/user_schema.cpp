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
      // The record has no rules; its handler refuses a blank password with a list of this shape.
      {"UpdateUserRequestFailures", "A password given but blank.", {},
       R"({"type":"array","minItems":1,"maxItems":1,"items":{"type":"object","properties":{)"
       R"("field":{"const":"UpdateUserRequest.Password"},"tag":{"const":"required"},"value":{"const":""}},)"
       R"("required":["field","tag","value"],"additionalProperties":false}})"},
  };
}

}  // namespace nookery::dto::schema
