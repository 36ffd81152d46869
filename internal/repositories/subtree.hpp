#pragma once
// The common start of the four subtree reads: the given place and every place below it.
//
// UNION rather than UNION ALL: a repeated (id, parent_id) row is dropped, so the descent ends
// when parent links form a cycle, and a proper tree yields the same rows as before.
//
// The planner cannot tell how many places the descent yields and guesses high, so a plain join
// from it reads whole tables into a hash. The reads therefore go from each subtree place through
// LATERAL subqueries that OFFSET 0 keeps from being flattened: every step is an index lookup per
// row, and the cost follows the subtree, not the tables.

#include <string_view>

namespace nookery::repositories::subtree_sql {

#define NOOKERY_SUBTREE_CTE                                                                     \
  "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION " \
  "SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )"

// The links of the things kept directly in each subtree place, as pt (thing_id, place_id).
#define NOOKERY_SUBTREE_LINKS                                                                   \
  "CROSS JOIN LATERAL (SELECT pt.thing_id, pt.place_id FROM place_thing pt WHERE pt.place_id = " \
  "cte.id OFFSET 0) pt "

inline constexpr std::string_view kCte = NOOKERY_SUBTREE_CTE;

}  // namespace nookery::repositories::subtree_sql
