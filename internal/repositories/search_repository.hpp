#pragma once
// The search across things, places and tags (SearchRepository).
//
// Texts are compared folded (search_fold: lower case, accents and ё/е dropped) and always as
// literal text. Things are looked for in stages, each only when the ones before found fewer than
// the limit: title prefix (rank 0 exact, 1 prefix), title infix (2 at a word start, 3 anywhere),
// tag/place/description or details (4/5/6), and last the titles holding the stored words closest
// to a misspelt text. Equal ranks are ordered by folded title. Serial number, model and own
// fields of a thing's details count as its description. The stages run inside the database
// (search_run), one statement per search, so that their plans are made once per connection.

#include <memory>
#include <string_view>

#include "internal/interfaces/search.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace search_sql {

#define NOOKERY_SEARCH_FT "t.title_fold COLLATE \"C\""

// The whole search in one call (search_run, db/migrations): things, then places, then tags, each
// in rank order.
inline constexpr std::string_view kSearch =
    "SELECT k, id, title, note, ref, path, tags FROM search_run($1, $2, $3::int, $4::boolean) ORDER BY k, n";

// Path (root first, ending with the thing's own place) and tags of each thing in $1. The walk
// up remembers where it has been, so that it ends on a cycle.
inline constexpr std::string_view kThingDecorate =
    "WITH RECURSIVE hits AS (SELECT DISTINCT h.id, pt.place_id FROM unnest($1::bigint[]) AS h (id) "
    "JOIN place_thing pt ON pt.thing_id = h.id), "
    "up (thing_id, parent_id, title, depth, seen) AS ("
    "SELECT h.id, p.parent_id, p.title, 0, ARRAY[p.id] FROM hits h JOIN place p ON p.id = h.place_id "
    "UNION ALL SELECT u.thing_id, p.parent_id, p.title, u.depth + 1, u.seen || p.id "
    "FROM up u JOIN place p ON p.id = u.parent_id WHERE p.id <> ALL (u.seen)), "
    "paths AS (SELECT thing_id, json_agg(title ORDER BY depth DESC) AS path FROM up GROUP BY thing_id), "
    "tags AS (SELECT tt.thing_id, json_agg(json_build_object('id', g.id, 'title', g.title, 'style', g.style) "
    "ORDER BY g.title, g.id) AS tags FROM hits h JOIN thing_tag tt ON tt.thing_id = h.id "
    "JOIN tag g ON g.id = tt.tag_id GROUP BY tt.thing_id) "
    "SELECT h.id, coalesce(p.path, '[]')::text, coalesce(g.tags, '[]')::text FROM hits h "
    "LEFT JOIN paths p ON p.thing_id = h.id LEFT JOIN tags g ON g.thing_id = h.id";

// The things of a tag; the tag's own row tells an unknown tag from one without things.
inline constexpr std::string_view kTagThings =
    "SELECT t.id, t.title, t.description, pt.place_id FROM tag g JOIN thing_tag tt ON tt.tag_id = g.id "
    "JOIN thing t ON t.id = tt.thing_id JOIN place_thing pt ON pt.thing_id = t.id WHERE g.id = $1 "
    "ORDER BY " NOOKERY_SEARCH_FT ", t.title, t.id";
inline constexpr std::string_view kTagExists = "SELECT count(*) FROM tag WHERE id = $1";

#undef NOOKERY_SEARCH_FT

}  // namespace search_sql

class SearchRepository final : public interfaces::SearchRepository {
 public:
  explicit SearchRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<models::SearchResult> Search(const models::SearchQuery& query) const override;
  Result<std::vector<models::SearchThing>> GetTagThings(int64_t tag_id) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories
