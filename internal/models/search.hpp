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
  std::string Text;
  std::string Alternative;
  int Limit = 20;
  bool Short = false;
};

struct SearchTagRef {
  int64_t ID = 0;
  std::string Title;
  std::string Style;
};

struct SearchThing {
  int64_t ID = 0;
  std::string Title;
  std::string Description;
  int64_t PlaceID = 0;
  std::vector<std::string> Path;  // titles from the root down to the thing's own place
  std::vector<SearchTagRef> Tags;
};

struct SearchPlace {
  int64_t ID = 0;
  std::string Title;
  std::optional<int64_t> ParentID;
  std::vector<std::string> Path;  // titles from the root down to the parent
};

struct SearchTag {
  int64_t ID = 0;
  std::string Title;
  std::string Style;
  int64_t Things = 0;  // things carrying the tag
};

// Each list best first.
struct SearchResult {
  std::vector<SearchThing> Things;
  std::vector<SearchPlace> Places;
  std::vector<SearchTag> Tags;
};

}  // namespace nookery::models
