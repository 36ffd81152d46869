/*
 * Maps users to response bodies and the update body to a repository request. TrimSpace asks
 * LeadingSpace and TrailingSpace for the byte length of one space at a time and cuts it off until
 * they return zero; TrimmedOrNull applies it to the optional fields of an update.
 */
#include "internal/mappers/user.hpp"

#include <array>
#include <optional>
#include <string>

#include "internal/dto/date_text.hpp"

namespace nookery::mappers {

namespace {

// The UTF-8 encodings of every White_Space code point. A lead byte never occurs inside another
// sequence, so matching these at either end of the text is the same as decoding there.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\x09",         "\x0A",         "\x0B",         "\x0C",         "\x0D",
    "\x20",         "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Gives the byte length of the space at the front, 1 to 3, or 0 for none, which ends the loop in
// TrimSpace. No entry is a prefix of another, so the table's order does not matter.
size_t LeadingSpace(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

size_t TrailingSpace(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.ends_with(sp)) return sp.size();
  }
  return 0;
}

std::optional<std::string> TrimmedOrNull(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  // A view into the caller's field, hence the copy into a new string below.
  std::string_view trimmed = TrimSpace(*field);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// The result is a view into the argument's bytes and must not outlive them.
std::string_view TrimSpace(std::string_view text) {
  while (size_t n = LeadingSpace(text)) text.remove_prefix(n);
  while (size_t n = TrailingSpace(text)) text.remove_suffix(n);
  return text;
}

dto::UserResponse ConvertToUserResponseDTO(const models::User& user) { return {.username = user.username}; }

models::UpdateUserRequest ConvertToUpdateUserRequestModel(int64_t id, const dto::UpdateUserRequest& req) {
  return {.id = id, .username = TrimmedOrNull(req.username), .password = TrimmedOrNull(req.password)};
}

dto::UsersResponse ConvertToUsersResponseDTO(const std::vector<models::User>& users) {
  dto::UsersResponse out;
  out.users.reserve(users.size());
  char text[dto::kDateTextCapacity];
  for (const models::User& u : users) {
    dto::UserListItem item{.id = u.id, .username = u.username, .created_at = {}, .updated_at = {}};
    // Both dates share one buffer: assign copies the text before the next call overwrites it.
    item.created_at.assign(text, dto::WriteDateText(u.created_at, text));
    item.updated_at.assign(text, dto::WriteDateText(u.updated_at, text));
    out.users.push_back(std::move(item));
  }
  return out;
}

}  // namespace nookery::mappers
