// Places, their tree and their deletion.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

// Builds the table of place operations for the API description, from the flat list and the tree to
// adding, moving and deleting a place. AllOperations calls it right after AuthOperations and moves
// the entries out of the returned vector. Each entry's id ties it to a route, so a renamed id must
// be renamed on the route row too. The texts are string literals, so the views in the entries stay
// valid after the return.
std::vector<Operation> PlaceOperations() {
  // Designated initializers must follow the order of the fields in Operation (body, then
  // parameters, then answers), or the code does not compile; a field left out keeps its default.
  // The answer for a missing place differs by operation: getPlace gives 404 with an empty body,
  // updatePlace 404 with an error text, deletePlace 400 with an empty body. A 400 from addPlace or
  // updatePlace is either one sentence or a list of failures, hence the two names joined by '|'.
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
       .description = "Without parent_id (or with null) the place is at the top. A parent_id that names no place is "
                      "refused with a sentence naming it.",
       .body = {{"application/json", "AddPlaceRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "PlaceResponse", "The place as stored."},
                   {400, "ErrorResponse|AddPlaceRequestFailures",
                    "The body cannot be read (the parser's text), the parent does not exist or is the new place "
                    "itself (a sentence), or the title is empty (the list)."}}},
      {.id = "updatePlace",
       .tag = "Places",
       .summary = "Update place",
       .description = "Writes both the title and the parent; without parent_id the place goes to the top. A parent "
                      "that names no place, or that is the place itself or a place inside it, is refused with a "
                      "sentence and nothing is written.",
       .body = {{"application/json", "UpdatePlaceRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "PlaceResponse", "The place as stored."},
                   {400, "ErrorResponse|UpdatePlaceRequestFailures",
                    "The body cannot be read (the parser's text), the parent does not exist or would put the place "
                    "inside itself (a sentence), or the title is empty (the list)."},
                   {404, kError, "No place has this identifier (\"sql: no rows in result set\"); nothing is created."}}},
      {.id = "deletePlace",
       .tag = "Places",
       .summary = "Delete place",
       .description = "Deletes the place with its things, their tags' links, reminders and pictures; a place with "
                      "places inside it is refused.",
       .answers = {{200, kEmpty, "Deleted."}, {400, kEmpty, "No such place, or it holds other places."}}},
  };
}

}  // namespace nookery::docs
