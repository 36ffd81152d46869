// How the API document describes the bodies of search.hpp.

#include "internal/dto/schema.hpp"

namespace nookery::dto::schema {

// Each row holds a record's name, its description and its fields; a field's flag and description
// may be left out. A type such as "SearchTagRef[]" names another row, so renaming a row means
// changing the fields that refer to it.
std::vector<Record> SearchRecords() {
  // For a place Shelf inside Garage, a thing on it has path ["Garage","Shelf"], while Shelf itself
  // has path ["Garage"].
  return {
      {"SearchTagRef", "", {{"id", "integer"}, {"title", "string"}, {"style", "string"}}},
      {"SearchThing", "",
       {{"id", "integer"},
        {"title", "string"},
        {"description", "string"},
        {"place_id", "integer"},
        {"path", "string[]", kPlain, "Titles of the places from the root down to the thing's own place."},
        {"tags", "SearchTagRef[]"}}},
      {"SearchPlace", "",
       {{"id", "integer"},
        {"title", "string"},
        {"parent_id", "integer", kNullable},
        {"path", "string[]", kPlain, "Titles of the places above it, from the root."}}},
      {"SearchTag", "",
       {{"id", "integer"},
        {"title", "string"},
        {"style", "string"},
        {"things", "count", kPlain, "How many things carry the tag."}}},
      {"SearchResult", "Each list ranked best first; [] when nothing matches.",
       {{"things", "SearchThing[]"}, {"places", "SearchPlace[]"}, {"tags", "SearchTag[]"}}},
      {"SearchThings", "", {{"things", "SearchThing[]", kPlain, "Ordered by title."}}},
  };
}

}  // namespace nookery::dto::schema
