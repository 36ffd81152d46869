#pragma once
// The search across things, places and tags, and the things of a tag; behind the token guard.
//
//   GET /api/v1/search?q=TEXT&limit=N     SearchHandler        {"things":[...],"places":[...],"tags":[...]}
//   GET /api/v1/tags/:tagId<int>/things   GetTagThingsHandler  {"things":[...]} by title; 404 {} for no such tag
//
// A refused text or limit is 400 {"error": sentence}.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/models/search.hpp"

namespace nookery::api::v1::search {

http::Handler SearchHandler(const interfaces::SearchRepository& search);
http::Handler GetTagThingsHandler(const interfaces::SearchRepository& search);

inline constexpr int kDefaultLimit = 20;
inline constexpr int kMaxLimit = 100;
inline constexpr std::size_t kMaxTextLength = 200;  // code points, after trimming
// Texts shorter than this match only at the start of a title: shorter ones hold no trigram.
inline constexpr std::size_t kInfixLength = 3;

// The value of the first `name=` field of a query string, percent-decoded with + as a space;
// nothing when the field is absent, an error when an escape is malformed.
Result<std::optional<std::string>> QueryValue(std::string_view query, std::string_view name);

// The same keys typed in the other layout of a Russian keyboard: Latin text (with the keys that
// carry Russian letters, such as [ ; ' , .) becomes Cyrillic and Cyrillic becomes Latin. Text
// holding both scripts, or neither, has no other reading and comes back unchanged.
std::string SwitchKeyboardLayout(std::string_view text);

// The search from the query string's q and limit, or a 400 with a sentence saying what is wrong.
Result<models::SearchQuery> ReadSearchQuery(std::string_view query);

}  // namespace nookery::api::v1::search
