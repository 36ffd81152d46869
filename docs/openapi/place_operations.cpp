// Places, their tree and their deletion.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

// Builds the documentation records for the routes that read, add, change and delete places. Each
// call makes a fresh vector, which AllOperations takes in and empties by moving the records out. A
// record names no path or HTTP method, so the id is what tells one route from another here. The
// first six records take the shared kTimezone parameter; deletePlace, whose answers have no body
// fields to show, takes none.
std::vector<Operation> PlaceOperations() {
  // Designated initializers must follow the order in which Operation declares its fields, so a new
  // entry keeps id, tag, summary, description, body, parameters, answers; a field left out keeps
  // its default. An answer is a status, a schema and a sentence. Names joined by a bar are
  // alternatives: addPlace's 400 is either ErrorResponse or AddPlaceRequestFailures. The 500 of
  // updatePlace is told in its description and not listed among its answers.
  return {
      {.id = "getPlaces",
       .tag = "Places",
       .summary = "Get places list",
       .parameters = {kTimezone},
       .answers = {{200, "PlacesResponse", "Every place."}}},
      {.id = "getPlaceTree",
       .tag = "Places",
       .summary = "Get places tree",
       .parameters = {kTimezone},
       .answers = {{200, "PlaceTreeResponse", "The places at the top, each with what is inside it."}}},
      {.id = "getPlace",
       .tag = "Places",
       .summary = "Get one place",
       .parameters = {kTimezone},
       .answers = {{200, "PlaceResponse", "The place."}, {404, kEmpty, "No such place."}}},
      {.id = "getNestedPlaces",
       .tag = "Places",
       .summary = "Get nested places by parent ID",
       .description = "The places directly inside the given one.",
       .parameters = {kTimezone},
       .answers = {{200, "PlacesResponse", "The places inside; an empty list when there is none."}}},
      {.id = "addPlace",
       .tag = "Places",
       .summary = "Add place",
       .description = "The parent is not checked.",
       .body = {{"application/json", "AddPlaceRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "PlaceResponse", "The place as stored."},
                   {400, "ErrorResponse|AddPlaceRequestFailures",
                    "The body cannot be read (the parser's text), or the title is empty (the list)."}}},
      {.id = "updatePlace",
       .tag = "Places",
       .summary = "Update place",
       .description = "Writes both the title and the parent; a place that does not exist answers 500 with "
                      "\"sql: no rows in result set\".",
       .body = {{"application/json", "UpdatePlaceRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "PlaceResponse", "The place as stored."},
                   {400, "ErrorResponse|UpdatePlaceRequestFailures",
                    "The body cannot be read (the parser's text), or the title is empty (the list)."}}},
      {.id = "deletePlace",
       .tag = "Places",
       .summary = "Delete place",
       .description = "Deletes the place with its things, their tags' links, reminders and pictures; a place with "
                      "places inside it is refused.",
       .answers = {{200, kEmpty, "Deleted."}, {400, kEmpty, "No such place, or it holds other places."}}},
  };
}

}  // namespace nookery::docs
