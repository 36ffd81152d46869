#pragma once
// The search across things, places and tags (searchRepository).
//
// Texts are compared folded (search_fold: lower case, accents and ё/е dropped) and always as
// literal text. $1 is the text, $2 the same keys in the other keyboard layout (or the text
// again), $3 the limit, $4 the ids already found. Things are looked for in stages, each only
// when the ones before found fewer than the limit: title prefix (rank 0 exact, 1 prefix), title
// infix (2 at a word start, 3 anywhere), tag/place/description or details (4/5/6), and last the titles
// holding the stored words closest to a misspelt text. Equal ranks are ordered by folded title.
// Serial number, model and own fields of a thing's details count as its description.

#include <memory>
#include <string_view>

#include "internal/interfaces/search.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace search_sql {

#define NOOKERY_SEARCH_FT "search_fold(t.title) COLLATE \"C\""

// Two ordered index walks (one per text), merged.
inline constexpr std::string_view kThingPrefix =
    "SELECT id, title, description, place_id FROM ("
    "(SELECT t.id, t.title, t.description, pt.place_id, " NOOKERY_SEARCH_FT " AS ft "
    "FROM thing t JOIN place_thing pt ON pt.thing_id = t.id "
    "WHERE " NOOKERY_SEARCH_FT " ^@ search_fold($1) AND t.id <> ALL ($4::bigint[]) "
    "ORDER BY 5, t.title, t.id LIMIT $3) UNION "
    "(SELECT t.id, t.title, t.description, pt.place_id, " NOOKERY_SEARCH_FT " AS ft "
    "FROM thing t JOIN place_thing pt ON pt.thing_id = t.id "
    "WHERE " NOOKERY_SEARCH_FT " ^@ search_fold($2) AND t.id <> ALL ($4::bigint[]) "
    "ORDER BY 5, t.title, t.id LIMIT $3)) u "
    "ORDER BY u.ft NOT IN (search_fold($1), search_fold($2)), u.ft, u.title, u.id LIMIT $3";

// OFFSET 0 keeps the folded title computed once per candidate; the place link is joined only
// to the rows kept (every thing has one, so none is lost that way).
inline constexpr std::string_view kThingContains =
    "SELECT c.id, c.title, c.description, pt.place_id FROM ("
    "SELECT t.id, t.title, t.description, f.ft, "
    "CASE WHEN f.ft ~ search_word_start($1) OR f.ft ~ search_word_start($2) THEN 2 ELSE 3 END AS rank "
    "FROM thing t CROSS JOIN LATERAL (SELECT " NOOKERY_SEARCH_FT " AS ft) f "
    "WHERE search_fold(t.title) LIKE ANY (ARRAY[search_contains($1), search_contains($2)]) "
    "AND t.id <> ALL ($4::bigint[]) ORDER BY 5, 4, 2, 1 LIMIT $3) c JOIN place_thing pt ON pt.thing_id = c.id "
    "ORDER BY c.rank, c.ft, c.title, c.id";

// A thing below a matching place: the descent uses UNION so that it ends on a cycle.
inline constexpr std::string_view kThingOther =
    "WITH RECURSIVE "
    "hit_places (id) AS (SELECT id FROM place "
    "WHERE search_fold(title) LIKE ANY (ARRAY[search_contains($1), search_contains($2)]) "
    "UNION SELECT p.id FROM place p JOIN hit_places h ON p.parent_id = h.id), "
    "cand (id, rank) AS ("
    "SELECT tt.thing_id, 4 FROM tag g JOIN thing_tag tt ON tt.tag_id = g.id "
    "WHERE search_fold(g.title) LIKE ANY (ARRAY[search_contains($1), search_contains($2)]) "
    "UNION ALL SELECT pt.thing_id, 5 FROM hit_places h JOIN place_thing pt ON pt.place_id = h.id "
    "UNION ALL SELECT t.id, 6 FROM thing t "
    "WHERE search_fold(t.description) LIKE ANY (ARRAY[search_contains($1), search_contains($2)]) "
    "UNION ALL SELECT d.thing_id, 6 FROM thing_details d "
    "WHERE search_details_text(d.serial_number, d.model, d.fields) "
    "LIKE ANY (ARRAY[search_contains($1), search_contains($2)])), "
    "best AS (SELECT id, min(rank) AS rank FROM cand WHERE id <> ALL ($4::bigint[]) GROUP BY id) "
    "SELECT t.id, t.title, t.description, pt.place_id FROM best b JOIN thing t ON t.id = b.id "
    "JOIN place_thing pt ON pt.thing_id = t.id "
    "ORDER BY b.rank, " NOOKERY_SEARCH_FT ", t.title, t.id LIMIT $3";

// The two stored words closest to the text (trigram similarity at least pg_trgm's threshold).
inline constexpr std::string_view kSimilarWords =
    "SELECT word FROM (SELECT word, greatest(similarity(word, search_fold($1)), similarity(word, search_fold($2))) AS s "
    "FROM search_word WHERE word % search_fold($1) OR word % search_fold($2)) w "
    "ORDER BY s DESC, word LIMIT 2";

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

#define NOOKERY_SEARCH_PT "search_fold(p.title) COLLATE \"C\""

inline constexpr std::string_view kPlacePrefix =
    "SELECT id, title, parent_id FROM ("
    "(SELECT p.id, p.title, p.parent_id, " NOOKERY_SEARCH_PT " AS ft FROM place p "
    "WHERE " NOOKERY_SEARCH_PT " ^@ search_fold($1) AND p.id <> ALL ($4::bigint[]) "
    "ORDER BY 4, p.title, p.id LIMIT $3) UNION "
    "(SELECT p.id, p.title, p.parent_id, " NOOKERY_SEARCH_PT " AS ft FROM place p "
    "WHERE " NOOKERY_SEARCH_PT " ^@ search_fold($2) AND p.id <> ALL ($4::bigint[]) "
    "ORDER BY 4, p.title, p.id LIMIT $3)) u "
    "ORDER BY u.ft NOT IN (search_fold($1), search_fold($2)), u.ft, u.title, u.id LIMIT $3";

inline constexpr std::string_view kPlaceContains =
    "SELECT id, title, parent_id FROM ("
    "SELECT p.id, p.title, p.parent_id, f.ft, "
    "CASE WHEN f.ft ~ search_word_start($1) OR f.ft ~ search_word_start($2) THEN 2 ELSE 3 END AS rank "
    "FROM place p CROSS JOIN LATERAL (SELECT " NOOKERY_SEARCH_PT " AS ft) f "
    "WHERE search_fold(p.title) LIKE ANY (ARRAY[search_contains($1), search_contains($2)]) "
    "AND p.id <> ALL ($4::bigint[]) OFFSET 0) c "
    "ORDER BY rank, ft, title, id LIMIT $3";

inline constexpr std::string_view kPlaceSimilar =
    "SELECT id, title, parent_id FROM ("
    "SELECT p.id, p.title, p.parent_id, f.ft, "
    "greatest(word_similarity(search_fold($1), f.ft), word_similarity(search_fold($2), f.ft)) AS s "
    "FROM place p CROSS JOIN LATERAL (SELECT " NOOKERY_SEARCH_PT " AS ft) f "
    "WHERE (search_fold($1) <% search_fold(p.title) OR search_fold($2) <% search_fold(p.title)) "
    "AND p.id <> ALL ($4::bigint[]) OFFSET 0) c "
    "ORDER BY s DESC, ft, title, id LIMIT $3";

// Titles of the places above each place in $1, root first.
inline constexpr std::string_view kPlacePaths =
    "WITH RECURSIVE up (place_id, parent_id, title, depth, seen) AS ("
    "SELECT h.id, q.parent_id, q.title, 1, ARRAY[h.id, q.id] FROM unnest($1::bigint[]) AS h (id) "
    "JOIN place p ON p.id = h.id JOIN place q ON q.id = p.parent_id "
    "UNION ALL SELECT u.place_id, q.parent_id, q.title, u.depth + 1, u.seen || q.id "
    "FROM up u JOIN place q ON q.id = u.parent_id WHERE q.id <> ALL (u.seen)) "
    "SELECT place_id, json_agg(title ORDER BY depth DESC)::text FROM up GROUP BY place_id";

// Tags: plain matches ranked as thing titles are, then the similar ones; the count is of the
// things that carry the tag.
#define NOOKERY_SEARCH_TAG_COUNT \
  "(SELECT count(*) FROM thing_tag tt JOIN place_thing pt ON pt.thing_id = tt.thing_id WHERE tt.tag_id = c.id)"

inline constexpr std::string_view kTagPlain =
    "SELECT c.id, c.title, c.style, " NOOKERY_SEARCH_TAG_COUNT " FROM ("
    "SELECT g.id, g.title, g.style, f.ft, "
    "CASE WHEN f.ft IN (search_fold($1), search_fold($2)) THEN 0 "
    "WHEN starts_with(f.ft, search_fold($1)) OR starts_with(f.ft, search_fold($2)) THEN 1 "
    "WHEN f.ft ~ search_word_start($1) OR f.ft ~ search_word_start($2) THEN 2 ELSE 3 END AS rank "
    "FROM tag g CROSS JOIN LATERAL (SELECT search_fold(g.title) COLLATE \"C\" AS ft) f "
    "WHERE search_fold(g.title) LIKE ANY (ARRAY[search_contains($1), search_contains($2)]) "
    "AND g.id <> ALL ($4::bigint[]) ORDER BY 5, 4, 2, 1 LIMIT $3) c "
    "ORDER BY c.rank, c.ft, c.title, c.id";

// Only title starts, for texts too short for the trigram index.
inline constexpr std::string_view kTagPrefix =
    "SELECT c.id, c.title, c.style, " NOOKERY_SEARCH_TAG_COUNT " FROM ("
    "SELECT g.id, g.title, g.style, f.ft, f.ft NOT IN (search_fold($1), search_fold($2)) AS rank "
    "FROM tag g CROSS JOIN LATERAL (SELECT search_fold(g.title) COLLATE \"C\" AS ft) f "
    "WHERE (starts_with(f.ft, search_fold($1)) OR starts_with(f.ft, search_fold($2))) "
    "AND g.id <> ALL ($4::bigint[]) ORDER BY 5, 4, 2, 1 LIMIT $3) c "
    "ORDER BY c.rank, c.ft, c.title, c.id";

inline constexpr std::string_view kTagSimilar =
    "SELECT c.id, c.title, c.style, " NOOKERY_SEARCH_TAG_COUNT " FROM ("
    "SELECT g.id, g.title, g.style, search_fold(g.title) COLLATE \"C\" AS ft, "
    "greatest(word_similarity(search_fold($1), search_fold(g.title)), "
    "word_similarity(search_fold($2), search_fold(g.title))) AS s FROM tag g "
    "WHERE (search_fold($1) <% search_fold(g.title) OR search_fold($2) <% search_fold(g.title)) "
    "AND g.id <> ALL ($4::bigint[]) OFFSET 0) c "
    "ORDER BY c.s DESC, c.ft, c.title, c.id LIMIT $3";

#undef NOOKERY_SEARCH_TAG_COUNT

// The things of a tag; the tag's own row tells an unknown tag from one without things.
inline constexpr std::string_view kTagThings =
    "SELECT t.id, t.title, t.description, pt.place_id FROM tag g JOIN thing_tag tt ON tt.tag_id = g.id "
    "JOIN thing t ON t.id = tt.thing_id JOIN place_thing pt ON pt.thing_id = t.id WHERE g.id = $1 "
    "ORDER BY " NOOKERY_SEARCH_FT ", t.title, t.id";
inline constexpr std::string_view kTagExists = "SELECT count(*) FROM tag WHERE id = $1";

#undef NOOKERY_SEARCH_FT
#undef NOOKERY_SEARCH_PT

}  // namespace search_sql

class searchRepository final : public interfaces::SearchRepository {
 public:
  explicit searchRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<models::SearchResult> Search(const models::SearchQuery& query) const override;
  Result<std::vector<models::SearchThing>> GetTagThings(int64_t tag_id) const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

}  // namespace nookery::repositories
