// A title prefix is looked up as a range of the folded titles' index, from the text up to the
// first text after all that start with it; at the ends of the code range that bound is easy to
// get wrong, and a title would then be missed or wrongly counted as starting with the text.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/repositories/search_repository.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery {
namespace {

using testing::PgCluster;

TEST(SearchPrefix, RangeAtTheEndsOfTheCodeRange) {
  PgCluster& pg = PgCluster::Shared();
  const std::string dbname = pg.CreateDatabase();

  struct End {
    const char* value;
    const char* end;  // "-" for none
  };
  const End ends[] = {
      {"ab", "ac"},
      {"я", "ѐ"},
      {"a\xed\x9f\xbf", "a\xee\x80\x80"},   // U+D7FF: over the surrogates to U+E000
      {"a\xf4\x8f\xbf\xbf", "b"},           // U+10FFFF has no successor: the one before moves on
      {"\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf", "-"},  // only U+10FFFF: no bound
      {"", "-"},
  };
  for (const auto& e : ends) {
    EXPECT_EQ(pg.Psql(dbname, std::string("SELECT coalesce(search_prefix_end('") + e.value + "'), '-')"),
              std::string(e.end) + "\n")
        << e.value;
  }

  pg.Psql(dbname, R"SQL(
    INSERT INTO place (title) VALUES ('Shelf');
    WITH t AS (INSERT INTO thing (title, description)
               SELECT v, '' FROM unnest(ARRAY[E'ab\uD7FF', E'ab\uD7FFc', E'ab\uE000', 'abd', E'a\U0010FFFF',
                                              E'a\U0010FFFFz', 'b', E'\U0010FFFF', E'\U0010FFFF\U0010FFFFq']) AS v
               RETURNING id)
    INSERT INTO place_thing (thing_id, place_id) SELECT id, (SELECT id FROM place) FROM t;
  )SQL");

  db::PoolSettings settings;
  settings.conninfo = pg.ConnectionString(dbname);
  settings.max_open = 1;  // one connection, so every text after the first uses the plans it kept
  auto pool = db::OpenPool(settings);
  ASSERT_TRUE(pool.has_value());
  repositories::SearchRepository repo(*pool);

  struct Case {
    const char* text;
    bool short_text;
    std::vector<std::string> first;  // the first two things, exact match first
  };
  const Case cases[] = {
      {"ab\xed\x9f\xbf", false, {"ab\xed\x9f\xbf", "ab\xed\x9f\xbf" "c"}},
      {"a\xf4\x8f\xbf\xbf", false, {"a\xf4\x8f\xbf\xbf", "a\xf4\x8f\xbf\xbfz"}},
      {"\xf4\x8f\xbf\xbf", true, {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbfq"}},
      {"ab", true, {"abd", "ab\xed\x9f\xbf"}},                        // in code point order
      {"\xcc\x81", true, {"abd", "ab\xed\x9f\xbf"}},  // a lone accent folds to nothing: every title
      {"b", true, {"b"}},
  };
  for (const auto& c : cases) {
    models::SearchQuery q;
    q.text = c.text;
    q.alternative = c.text;
    q.limit = 2;
    q.is_short = c.short_text;
    auto found = repo.Search(q);
    ASSERT_TRUE(found.has_value()) << c.text << ": " << found.error().message();
    std::vector<std::string> titles;
    for (const auto& t : found->things) titles.push_back(t.title);
    EXPECT_EQ(titles, c.first) << c.text;
  }
}

}  // namespace
}  // namespace nookery
