#pragma once
// Model records (rows as they travel through the program) and the request records of the
// repository writes. Plain values; fields in the order the rows are read.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/instant.hpp"

namespace nookery::models {

using NullInt64 = std::optional<int64_t>;
using NullString = std::optional<std::string>;

struct Place {
  int64_t ID = 0;
  std::string Title;
  NullInt64 ParentID;
  Instant CreatedAt;
  Instant UpdatedAt;
};

struct Thing {
  int64_t ID = 0;
  int64_t PlaceID = 0;
  std::string Title;
  std::string Description;
  Instant CreatedAt;
  Instant UpdatedAt;
};

struct Tag {
  int64_t ID = 0;
  std::string Title;
  std::string Style;
  Instant CreatedAt;
  Instant UpdatedAt;
};

// A tag together with the thing that carries it.
struct ThingTag : Tag {
  int64_t ThingID = 0;
};

struct PlaceThing {
  int64_t PlaceID = 0;
  int64_t ThingID = 0;
  Instant CreatedAt;
};

struct Image {
  int64_t ID = 0;
  NullInt64 ThingID;
  NullInt64 PlaceID;
  std::string Image;
  Instant CreatedAt;
};

struct User {
  int64_t ID = 0;
  std::string Username;
  std::string Password;  // the bcrypt hash
  Instant CreatedAt;
  Instant UpdatedAt;
};

struct ThingNotification {
  int64_t ThingID = 0;
  Instant NotificationDate;
  Instant CreatedAt;
  Instant UpdatedAt;
};

struct ExtThingNotification {
  int64_t ThingID = 0;
  int64_t PlaceID = 0;
  std::string ThingTitle;
  std::string PlaceTitle;
  Instant NotificationDate;
  Instant CreatedAt;
  Instant UpdatedAt;
};

struct AddPlaceRequest {
  std::string Title;
  NullInt64 ParentID;
};

struct UpdatePlaceRequest {
  int64_t ID = 0;
  std::string Title;
  NullInt64 ParentID;
};

struct AddThingRequest {
  std::string Title;
  std::string Description;
};

struct UpdateThingRequest {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
};

struct AddTagRequest {
  std::string Title;
  std::string Style;
};

struct UpdateTagRequest {
  int64_t ID = 0;
  std::string Title;
  std::string Style;
};

struct AddPlaceThingRequest {
  int64_t PlaceID = 0;
  int64_t ThingID = 0;
};

// The opposite field order to AddPlaceThingRequest.
struct UpdatePlaceThingRequest {
  int64_t ThingID = 0;
  int64_t PlaceID = 0;
};

struct AddThingTagRequest {
  int64_t ThingID = 0;
  int64_t TagID = 0;
};

struct DeleteThingTagRequest {
  int64_t ThingID = 0;
  int64_t TagID = 0;
};

struct AddPlaceImageRequest {
  int64_t PlaceID = 0;
  std::string Image;
};

struct AddThingImageRequest {
  int64_t ThingID = 0;
  std::string Image;
};

struct AddThingNotificationRequest {
  int64_t ThingID = 0;
  Instant NotificationDate;
};

struct UpdateThingNotificationRequest {
  int64_t ThingID = 0;
  Instant NotificationDate;
};

// Only the fields that hold a value are changed.
struct UpdateUserRequest {
  int64_t ID = 0;
  NullString Username;
  NullString Password;
};

// What a token that names its user by id is checked against.
struct UserTokenState {
  int64_t ID = 0;
  std::string Username;
  // Whole seconds since the epoch of the last change of name or password (fraction dropped);
  // none recorded: never changed through the service.
  NullInt64 CredentialsChangedAt;
};

enum class DeleteUserResult { kDeleted, kNotFound, kLastUser };

}  // namespace nookery::models
