// Tags and their links to things.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

// Builds the table of tag operations for the API description, covering both the tags themselves
// and their links to things. AllOperations calls it after ImageOperations and moves the entries
// into the full list. Deleting a tag also removes its links, while deleteThingTag is described as
// detaching only.
std::vector<Operation> TagOperations() {
  // An unknown tag is answered differently by operation: getTag gives 404 with an empty body,
  // updateTag 404 with an error text, and addThingTag, deleteTag and deleteThingTag 400 with an
  // empty body. Attaching a tag twice is not silently accepted: the second call gets 409 with a
  // sentence. For addTag and updateTag a 400 is either the parser's text or the list of failed
  // fields.
  return {
      {.id = "getTags",
       .tag = "Tags",
       .summary = "Get tags",
       .parameters = {kTimezone},
       .answers = {{200, "TagsResponse", "Every tag."}}},
      {.id = "getTag",
       .tag = "Tags",
       .summary = "Get one tag",
       .parameters = {kTimezone},
       .answers = {{200, "TagResponse", "The tag."}, {404, kEmpty, "No such tag."}}},
      {.id = "getThingTags",
       .tag = "Tags",
       .summary = "Get thing tags",
       .parameters = {kTimezone},
       .answers = {{200, "TagsResponse", "The thing's tags."}}},
      {.id = "addTag",
       .tag = "Tags",
       .summary = "Add tag",
       .body = {{"application/json", "AddTagRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "TagResponse", "The tag as stored."},
                   {400, "ErrorResponse|AddTagRequestFailures",
                    "The body cannot be read (the parser's text), or title or style is empty (the list)."}}},
      {.id = "addThingTag",
       .tag = "Tags",
       .summary = "Add thing tag",
       .parameters = {kTimezone},
       .answers = {{200, "TagResponse", "The tag."},
                   {400, kEmpty, "No such tag or no such thing."},
                   {409, kError, "The thing already carries this tag; the sentence says so."}}},
      {.id = "updateTag",
       .tag = "Tags",
       .summary = "Update tag",
       .body = {{"application/json", "UpdateTagRequest"}},
       .parameters = {kTimezone},
       .answers = {{200, "TagResponse", "The tag as stored."},
                   {400, "ErrorResponse|UpdateTagRequestFailures",
                    "The body cannot be read (the parser's text), or title or style is empty (the list)."},
                   {404, kError, "No tag has this identifier (\"sql: no rows in result set\"); nothing is created."}}},
      {.id = "deleteTag",
       .tag = "Tags",
       .summary = "Delete tag",
       .description = "Deletes the tag and its links to things.",
       .answers = {{200, kEmpty, "Deleted."}, {400, kEmpty, "No such tag."}}},
      {.id = "deleteThingTag",
       .tag = "Tags",
       .summary = "Delete thing tag",
       .answers = {{200, kEmpty, "Detached."}, {400, kEmpty, "No such tag or no such thing."}}},
  };
}

}  // namespace nookery::docs
