#pragma once
// Role interface of the search across things, places and tags.

#include <cstdint>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/models/search.hpp"

namespace nookery::interfaces {

class SearchRepository {
 public:
  virtual ~SearchRepository() = default;
  // Up to query.Limit entries in each list, ranked best first.
  virtual Result<models::SearchResult> Search(const models::SearchQuery& query) const = 0;
  // Every thing carrying the tag, ordered by title; Error::NoRows() when there is no such tag.
  virtual Result<std::vector<models::SearchThing>> GetTagThings(int64_t tag_id) const = 0;
};

}  // namespace nookery::interfaces
