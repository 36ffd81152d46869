// Things and the old search by path.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

// Builds the table of thing operations for the API description: reading, searching, listing by
// place, adding, updating and deleting. AllOperations calls it between the place and the image
// operations and moves the entries into the full list. The path parameters are not listed in the
// entries, because they come from the route.
std::vector<Operation> ThingOperations() {
  // The search rule counts characters after decoding and trimming: "%20box" becomes "box", has 3
  // and is accepted, while "%20ab" becomes "ab", has 2 and gets 400. An unknown thing gives 404 in
  // getThing but 400 in updateThing, there with an error text, and 400 with an empty body in
  // deleteThing. getPlaceThings answers 200 with an empty list for an unknown place, so a client
  // cannot tell it from an empty one.
  return {
      {.id = "getThing",
       .tag = "Things",
       .summary = "Get one thing",
       .parameters = {kTimezone},
       .answers = {{200, "ThingResponse", "The thing."}, {404, kEmpty, "No such thing."}}},
      {.id = "searchThings",
       .tag = "Things",
       .summary = "Search things",
       .description = "The text (percent-decoded, blanks at either end cut) must be at least 3 characters of letters, "
                      "digits and blanks.",
       .parameters = {kTimezone},
       .answers = {{200, "ThingsResponse", "The matching things."},
                   {400, kEmpty, "The text is too short or holds other characters."}}},
      {.id = "getPlaceThings",
       .tag = "Things",
       .summary = "Get things by place ID",
       .description = "The things of the place and of every place inside it, each with its tags.",
       .parameters = {kTimezone},
       .answers = {{200, "ThingsExtResponse", "The things; an empty list for an empty or unknown place."}}},
      {.id = "addThing",
       .tag = "Things",
       .summary = "Add thing",
       .description = "A place_id that names no place is refused with a sentence naming it; no thing is left behind.",
       .body = {{"application/json", "AddThingRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "ThingResponse", "The thing as stored."},
                   {400, "ErrorResponse|AddThingRequestFailures",
                    "The body cannot be read (the parser's text), the place does not exist (a sentence), or place_id "
                    "is 0 or the title empty (the list)."}}},
      {.id = "updateThing",
       .tag = "Things",
       .summary = "Update thing",
       .description = "Writes only what differs. A place_id that names no place is refused with a sentence naming it "
                      "and nothing is written.",
       .body = {{"application/json", "UpdateThingRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "ThingResponse", "The thing as stored."},
                   {400, "ErrorResponse|UpdateThingRequestFailures",
                    "The body cannot be read (the parser's text), the thing does not exist (\"sql: no rows in result "
                    "set\"), the place does not exist (a sentence), or place_id is 0 or the title empty (the list)."}}},
      {.id = "deleteThing",
       .tag = "Things",
       .summary = "Delete thing",
       .description = "Deletes the thing with its tag links, its reminder and its pictures.",
       .answers = {{200, kEmpty, "Deleted."}, {400, kEmpty, "No such thing."}}},
  };
}

}  // namespace nookery::docs
