// How the API document describes the response records of place.hpp, thing.hpp, tag.hpp, image.hpp
// and reminder.hpp: the same keys, in the same order, with the same nulls as their Write functions.

#include "internal/dto/schema.hpp"

namespace nookery::dto::schema {

namespace {

// Returned by value, so each caller gets its own copy: ThingResponse uses it as it is, and
// ThingExtResponse extends it. The order follows WriteThingFields in inventory.cpp.
std::vector<Property> ThingKeys() {
  return {{"id", "integer"},          {"place_id", "integer"},   {"title", "string"},
          {"description", "string"}, {"created_at", "date"}, {"updated_at", "date"}};
}

}  // namespace

// These entries are written by hand, so a key added, moved or made nullable in a Write function
// has to be changed here as well.
std::vector<Record> InventoryRecords() {
  std::vector<Property> thing_ext = ThingKeys();
  // Added last because the writer puts "tags" after the six thing keys, and nullable because it
  // writes an empty tag list as null.
  thing_ext.push_back({"tags", "TagResponse[]", kNullable, "null when the thing carries no tag."});
  // Names such as "TagResponse[]" point to records in this same list, and PlaceTree refers to
  // itself through nested, so a rename must reach every use. Of the list properties, only tags,
  // nested and the roots of PlaceTreeResponse are kNullable, matching the places where the writers
  // call WriteListOrNull or write null for a leaf; the other wrappers write [] when empty.
  // thing_ext is moved from here and must not be read afterwards.
  return {
      {"PlaceResponse", "",
       {{"id", "integer"},
        {"parent_id", "integer", kNullable, "null for a place at the top."},
        {"title", "string"},
        {"created_at", "date"},
        {"updated_at", "date"}}},
      {"ThingResponse", "", ThingKeys()},
      {"TagResponse", "",
       {{"id", "integer"}, {"title", "string"}, {"style", "string"}, {"created_at", "date"}, {"updated_at", "date"}}},
      {"ThingExtResponse", "A thing with its tags.", std::move(thing_ext)},
      {"ImageResponse", "A picture (or other file) of a place or of a thing.",
       {{"id", "integer"},
        {"image", "string", kPlain, "The file's path under the web directory."},
        {"place_id", "integer", kNullable, "Set for a place's picture."},
        {"thing_id", "integer", kNullable, "Set for a thing's picture."},
        {"created_at", "date"}}},
      {"ThingNotificationResponse", "A thing's reminder.",
       {{"id", "integer", kPlain, "The thing's id: a thing has at most one reminder."},
        {"notification_date", "date"},
        {"created_at", "date"},
        {"updated_at", "date"}}},
      {"ThingNotificationExtResponse", "A reminder with its thing and place.",
       {{"thing_id", "integer"},
        {"place_id", "integer"},
        {"thing_title", "string"},
        {"place_title", "string"},
        {"notification_date", "date"},
        {"created_at", "date"},
        {"updated_at", "date"}}},
      {"PlaceTree", "A place with the places inside it.",
       {{"place", "PlaceResponse"}, {"nested", "PlaceTree[]", kNullable, "null when nothing is inside."}}},
      {"PlacesResponse", "", {{"places", "PlaceResponse[]"}}},
      {"PlaceTreeResponse", "", {{"places", "PlaceTree[]", kNullable, "The places at the top; null when there is none."}}},
      {"ThingsResponse", "", {{"things", "ThingResponse[]"}}},
      {"ThingsExtResponse", "", {{"things", "ThingExtResponse[]"}}},
      {"TagsResponse", "", {{"tags", "TagResponse[]"}}},
      {"ImagesResponse", "", {{"images", "ImageResponse[]"}}},
      {"ThingNotificationsExtResponse", "", {{"notifications", "ThingNotificationExtResponse[]"}}},
  };
}

}  // namespace nookery::dto::schema
