/*
 * Builds the full list of record descriptions: the response areas first, then the request bodies,
 * whose descriptions are derived from their own Fields().
 */
#include "internal/dto/schema.hpp"

#include "internal/dto/image.hpp"
#include "internal/dto/place.hpp"
#include "internal/dto/reminder.hpp"
#include "internal/dto/tag.hpp"
#include "internal/dto/thing.hpp"
#include "internal/dto/user.hpp"

namespace nookery::dto::schema {

namespace {

// Adds the request's record and, if at least one field is required, its failures record right
// after it. AddPlaceRequest requires its title, so it yields AddPlaceRequest and
// AddPlaceRequestFailures. With no required field the failures schema would demand an entry while
// allowing no field name, so it is left out.
template <json::BodyRecord T>
void AddRequest(std::vector<Record>& into, std::string_view description = {}) {
  into.push_back(RequestRecord<T>(description));
  bool any_rule = false;
  for (const auto& f : T::Fields()) any_rule = any_rule || f.rule == json::Rule::kRequired;
  if (any_rule) into.push_back(FailuresRecord<T>());
}

}  // namespace

std::vector<Record> AllRecords() {
  std::vector<Record> all;
  for (auto part : {ErrorRecords, UserRecords, InventoryRecords, SearchRecords, DetailsRecords, ServiceRecords}) {
    // part() returns a fresh vector that lives for the whole loop, so its records can be moved
    // out.
    for (Record& r : part()) all.push_back(std::move(r));
  }
  AddRequest<LoginRequest>(all);
  AddRequest<AddUserRequest>(all);
  AddRequest<UpdateUserRequest>(all, "Only what is given changes; a key left out or null keeps its value.");
  AddRequest<AddPlaceRequest>(all, "A parent_id left out or null makes a place at the top.");
  AddRequest<UpdatePlaceRequest>(all, "A parent_id left out or null moves the place to the top.");
  AddRequest<AddThingRequest>(all);
  AddRequest<UpdateThingRequest>(all);
  AddRequest<AddTagRequest>(all);
  AddRequest<UpdateTagRequest>(all);
  AddRequest<AddThingNotificationRequest>(all, "notification_date is an RFC 3339 date and time.");
  AddRequest<UpdateThingNotificationRequest>(all, "notification_date is an RFC 3339 date and time.");
  return all;
}

}  // namespace nookery::dto::schema
