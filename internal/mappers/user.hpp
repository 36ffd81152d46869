#pragma once
// Users: the check endpoint's response body, the update body as a repository request, and the
// white-space trimming that the user endpoints apply to names and passwords.

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/dto/user.hpp"
#include "internal/models/models.hpp"

namespace nookery::mappers {

// Copies the name and nothing else: the hash never leaves the service.
dto::UserResponse ConvertToUserResponseDTO(const models::User& user);

// Id, name and dates (in the zone the dates carry); the hash is left behind.
dto::UsersResponse ConvertToUsersResponseDTO(const std::vector<models::User>& users);

// For each field: absent gives null; present is trimmed and gives null when nothing is left.
models::UpdateUserRequest ConvertToUpdateUserRequestModel(int64_t id, const dto::UpdateUserRequest& req);

// Removes Unicode white space (the White_Space property: tabs, line breaks, no-break and
// typographic spaces, ideographic space and so on) from both ends of a UTF-8 text. Bytes that
// are not valid UTF-8 are never taken for white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace nookery::mappers
