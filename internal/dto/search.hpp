#pragma once
// Bodies of the search and of a tag's things.

#include <string>
#include <vector>

#include "internal/models/search.hpp"

namespace nookery::dto {

// {"things":[...],"places":[...],"tags":[...]}; every list is [] when empty.
std::string SearchResultJson(const models::SearchResult& result);
// {"things":[...]}
std::string SearchThingsJson(const std::vector<models::SearchThing>& things);

}  // namespace nookery::dto
