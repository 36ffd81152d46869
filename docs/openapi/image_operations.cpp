// Pictures (and other files) of places and things.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

namespace {

// Builds the table of picture operations for the API description: listing, uploading and deleting.
// AllOperations calls ImageOperations and joins its result with the other areas. This text is the
// upload form's schema, written out as JSON Schema where other bodies name a record. It has no
// "required" list, since a form carries either place_id or thing_id.
constexpr std::string_view kUpload = R"({"type":"object","properties":{
  "place_id":{"type":"integer","description":"Place ID"},
  "thing_id":{"type":"integer","description":"Thing ID"},
  "files":{"type":"array","items":{"type":"string","format":"binary"}}}})";

}  // namespace

// Returns a new vector on each call, so the caller may move the entries out. Both deletions answer
// 400 with an empty body, not 404, for an unknown picture.
std::vector<Operation> ImageOperations() {
  // In addImages the schema "ErrorResponse|EmptyResponse" means that a 400 has one of two shapes:
  // a text for an unreadable form or an unknown owner, {} when the identifier or the file is
  // missing.
  return {
      {.id = "getPlaceImages",
       .tag = "Images",
       .summary = "Get images by place ID (with child places)",
       .description = "The number in the path is the place's identifier: the pictures of that place and of every "
                      "place inside it.",
       .parameters = {kTimezone},
       .answers = {{200, "ImagesResponse", "The pictures."}}},
      {.id = "getThingImages",
       .tag = "Images",
       .summary = "Get images by thing ID",
       .description = "The number in the path is the thing's identifier.",
       .parameters = {kTimezone},
       .answers = {{200, "ImagesResponse", "The pictures."}}},
      {.id = "addImages",
       .tag = "Images",
       .summary = "Add images",
       .description = "A multipart form with place_id or thing_id and one or more files.",
       .body = {{"multipart/form-data", kUpload}},
       .answers = {{200, kEmpty, "Stored."},
                   {400, "ErrorResponse|EmptyResponse",
                    "The form cannot be read or an identifier is not a number (the text); the place or thing does "
                    "not exist (a sentence naming it, and nothing is kept); {} without a usable identifier or "
                    "without a file."},
                   {413, kError, "The body is over 4 MiB."}}},
      {.id = "deletePlaceImage",
       .tag = "Images",
       .summary = "Delete image",
       .description = "The number in the path is the picture's identifier, not its owner's.",
       .answers = {{200, kEmpty, "Deleted."}, {400, kEmpty, "No such picture."}}},
      {.id = "deleteThingImage",
       .tag = "Images",
       .summary = "Delete image",
       .description = "The number in the path is the picture's identifier, not its owner's.",
       .answers = {{200, kEmpty, "Deleted."}, {400, kEmpty, "No such picture."}}},
  };
}

}  // namespace nookery::docs
