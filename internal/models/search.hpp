#pragma once
// Records of the search across things, places and tags, and of a tag's things.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nookery::models {

// What to look for: the text as typed (trimmed) and the same keys read in the other keyboard
// layout (equal to Text when there is none). Short texts match only at the start of a title.
struct SearchQuery {
  std::string text;
  std::string alternative;
  int limit = 20;
  bool is_short = false;
};

struct SearchTagRef {
  int64_t id = 0;
  std::string title;
  std::string style;
};

struct SearchThing {
  int64_t id = 0;
  std::string title;
  std::string description;
  int64_t place_id = 0;
  std::vector<std::string> path;  // titles from the root down to the thing's own place
  std::vector<SearchTagRef> tags;
};

struct SearchPlace {
  int64_t id = 0;
  std::string title;
  std::optional<int64_t> parent_id;
  std::vector<std::string> path;  // titles from the root down to the parent
};

struct SearchTag {
  int64_t id = 0;
  std::string title;
  std::string style;
  int64_t things = 0;  // things carrying the tag
};

// Each list best first.
struct SearchResult {
  std::vector<SearchThing> things;
  std::vector<SearchPlace> places;
  std::vector<SearchTag> tags;
};

}  // namespace nookery::models
