// The search over things, places and tags, and a tag's things.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

// Builds the documentation records for the free-text search and for the list of things under one
// tag. AllOperations appends both between the reminder records and those of DetailsOperations.
// Neither record takes the shared kTimezone parameter.
std::vector<Operation> SearchOperations() {
  // A parameter is given as name, place, schema, whether it is required, and a sentence. Its
  // schema is JSON text written inline in a raw string, while the answers name theirs, as
  // SearchResult does. So q is required and limit is not: leaving it out means 20. The length of q
  // counts after trimming, so 200 letters with a blank at each end still fit. The doubled
  // backslash in the description comes out as one.
  return {
      {.id = "search",
       .tag = "Search",
       .summary = "Find things, places and tags by any word",
       .description =
           "Case, accents and ё/е are ignored in every script; %, _, \\ and punctuation are plain characters. A thing "
           "matches on its title, its description, the title of any of its tags, or the title of its place or any "
           "place above it. Text typed in the other layout of a Russian keyboard is tried as well. When the plain "
           "matches are fewer than the limit, titles holding words close to a misspelt text fill the rest. Texts of "
           "one or two characters match only at the start of a title. Each list is ranked best first: exact title, "
           "title starting with the text, a word starting with it, the text anywhere in the title, then (things "
           "only) tag, place and description matches, then similar titles; equal ranks are ordered by title.",
       .parameters = {{"q", "query", R"({"type":"string","minLength":1,"maxLength":200})", true,
                       "1 to 200 characters once blanks at either end are cut; valid UTF-8, no control characters."},
                      {"limit", "query", R"({"type":"integer","minimum":1,"maximum":100,"default":20})", false,
                       "Most entries in each list."}},
       .answers = {{200, "SearchResult", "The matches."},
                   {400, kError, "The text or the limit is refused; the sentence says why."}}},
      {.id = "getTagThings",
       .tag = "Search",
       .summary = "Every thing carrying a tag, by title",
       .answers = {{200, "SearchThings", "The things; an empty list for a tag no thing carries."},
                   {404, kEmpty, "There is no such tag."}}},
  };
}

}  // namespace nookery::docs
