#pragma once
// Model records (rows as they travel through the program) and the request records of the
// repository writes. Plain values; fields in the order the rows are read.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/instant.hpp"

namespace nookery::models {

struct Place {
  int64_t id = 0;
  std::string title;
  std::optional<int64_t> parent_id;
  Instant created_at;
  Instant updated_at;
};

struct Thing {
  int64_t id = 0;
  int64_t place_id = 0;
  std::string title;
  std::string description;
  Instant created_at;
  Instant updated_at;
};

struct Tag {
  int64_t id = 0;
  std::string title;
  std::string style;
  Instant created_at;
  Instant updated_at;
};

// A tag together with the thing that carries it.
struct ThingTag : Tag {
  int64_t thing_id = 0;
};

struct PlaceThing {
  int64_t place_id = 0;
  int64_t thing_id = 0;
  Instant created_at;
};

struct Image {
  int64_t id = 0;
  std::optional<int64_t> thing_id;
  std::optional<int64_t> place_id;
  std::string image;
  Instant created_at;
};

struct User {
  int64_t id = 0;
  std::string username;
  std::string password;  // the bcrypt hash
  Instant created_at;
  Instant updated_at;
};

struct ThingNotification {
  int64_t thing_id = 0;
  Instant notification_date;
  Instant created_at;
  Instant updated_at;
};

struct ExtThingNotification {
  int64_t thing_id = 0;
  int64_t place_id = 0;
  std::string thing_title;
  std::string place_title;
  Instant notification_date;
  Instant created_at;
  Instant updated_at;
};

struct AddPlaceRequest {
  std::string title;
  std::optional<int64_t> parent_id;
};

struct UpdatePlaceRequest {
  int64_t id = 0;
  std::string title;
  std::optional<int64_t> parent_id;
};

struct AddThingRequest {
  std::string title;
  std::string description;
};

struct UpdateThingRequest {
  int64_t id = 0;
  std::string title;
  std::string description;
};

struct AddTagRequest {
  std::string title;
  std::string style;
};

struct UpdateTagRequest {
  int64_t id = 0;
  std::string title;
  std::string style;
};

struct AddPlaceThingRequest {
  int64_t place_id = 0;
  int64_t thing_id = 0;
};

// The opposite field order to AddPlaceThingRequest.
struct UpdatePlaceThingRequest {
  int64_t thing_id = 0;
  int64_t place_id = 0;
};

struct AddThingTagRequest {
  int64_t thing_id = 0;
  int64_t tag_id = 0;
};

struct DeleteThingTagRequest {
  int64_t thing_id = 0;
  int64_t tag_id = 0;
};

struct AddPlaceImageRequest {
  int64_t place_id = 0;
  std::string image;
};

struct AddThingImageRequest {
  int64_t thing_id = 0;
  std::string image;
};

struct AddThingNotificationRequest {
  int64_t thing_id = 0;
  Instant notification_date;
};

struct UpdateThingNotificationRequest {
  int64_t thing_id = 0;
  Instant notification_date;
};

// Only the fields that hold a value are changed.
struct UpdateUserRequest {
  int64_t id = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

// What a token that names its user by id is checked against.
struct UserTokenState {
  int64_t id = 0;
  std::string username;
  // Whole seconds since the epoch of the last change of name or password (fraction dropped);
  // none recorded: never changed through the service.
  std::optional<int64_t> credentials_changed_at;
};

enum class DeleteUserResult { kDeleted, kNotFound, kLastUser };

}  // namespace nookery::models
