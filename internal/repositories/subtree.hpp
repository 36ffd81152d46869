#pragma once
// The common start of the four subtree reads: the given place and every place below it.
//
// UNION rather than UNION ALL: a repeated (id, parent_id) row is dropped, so the descent ends
// when parent links form a cycle, and a proper tree yields the same rows as before.

#include <string_view>

namespace nookery::repositories::subtree_sql {

#define NOOKERY_SUBTREE_CTE                                                                     \
  "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION " \
  "SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )"

inline constexpr std::string_view kCte = NOOKERY_SUBTREE_CTE;

}  // namespace nookery::repositories::subtree_sql
