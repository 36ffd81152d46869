// The search answers as it did before it read stored folded columns and stopped at its limit:
// the function of db/migrations/0009 (loaded beside the current one under another name, over
// the same rows) is the reference, for a table of texts on a generated household where texts
// match half the things, a whole house, hundreds of tagged things, or only a few.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/api/v1/search/search.hpp"
#include "tests/support/pg_cluster.hpp"

namespace nookery {
namespace {

using testing::PgCluster;

std::string SourceFile(const std::string& relative) {
  const char* dir = std::getenv("NOOKERY_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << relative;
  return text.str();
}

// The search function as 0009 wrote it, named search_run_before.
std::string ReferenceFunction() {
  std::string sql = SourceFile("db/migrations/0009_search_run.sql");
  sql = sql.substr(sql.find("CREATE OR REPLACE FUNCTION search_run("));
  sql.replace(sql.find("search_run("), 11, "search_run_before(");
  return sql;
}

// The benchmark's household at the given size (its psql variable and meta-command written out).
std::string Household(int things) {
  std::string sql = SourceFile("bench/search/generate.sql");
  sql.erase(sql.find("\\set"), sql.find('\n', sql.find("\\set")) - sql.find("\\set"));
  for (std::size_t at; (at = sql.find(":things")) != std::string::npos;) sql.replace(at, 7, std::to_string(things));
  return sql;
}

// Every byte %-escaped, as a query string carries it.
std::string Escaped(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) out += {'%', kHex[c >> 4], kHex[c & 15]};
  return out;
}

std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

TEST(SearchAnswers, SameAsTheReferenceForATableOfTexts) {
  PgCluster& pg = PgCluster::Shared();
  const std::string dbname = pg.CreateDatabase();
  pg.Psql(dbname, ReferenceFunction());
  pg.Psql(dbname, Household(4000));
  // Details that only the details stage finds, a tag carried by more things than a search sorts,
  // things without a place (listed nowhere), and titles the fold must treat alike.
  pg.Psql(dbname, R"SQL(
    INSERT INTO thing_details (thing_id, serial_number, model, fields)
    SELECT id, 'SN-' || id, CASE WHEN id % 3 = 0 THEN 'Bosch GSR 12V' END,
           CASE WHEN id % 5 = 0 THEN '[{"name": "Цвет", "value": "Зелёный"}]'::jsonb ELSE '[]' END
    FROM thing WHERE id % 4 = 0;
    INSERT INTO tag (title, style) VALUES ('Коллекция', 'blue');
    INSERT INTO thing_tag (thing_id, tag_id)
    SELECT t.id, (SELECT id FROM tag WHERE title = 'Коллекция') FROM thing t WHERE t.id % 6 = 1;
    INSERT INTO thing (title, description) VALUES ('Ёлка без места', 'лежит нигде'), ('Отвёртка без места', '');
    WITH t AS (INSERT INTO thing (title, description)
               VALUES ('ЁЖИК', ''), ('ежик', 'Лежит рядом с Ёлкой'), ('Crème brûlée 50%', ''),
                      ('ΘΕΡΜΌΜΕΤΡΟΣ', ''), ('x_1 spare', 'a\b') RETURNING id)
    INSERT INTO place_thing (thing_id, place_id) SELECT id, (SELECT min(id) FROM place) FROM t;
    ANALYZE;
  )SQL");

  struct Case {
    const char* text;
    int limit;
  };
  const Case cases[] = {
      {"лежит", 20},        // half the descriptions
      {"лежит", 100},
      {"рядом с", 20},
      {"Дом", 20},          // the house holding every thing
      {"Дом 1", 1},
      {"kitchen", 20},      // a room: a few hundred things
      {"Кухня", 20},        // room and tag
      {"коллекция", 20},    // a tag on a sixth of the things
      {"инструмент", 100},  // ten tags
      {"box", 20},          // title prefix of many, places too
      {"Box A", 100},
      {"ерт", 20},          // inside titles
      {"отверт", 20},
      {"отвертак", 20},     // misspelt: the closest stored words
      {"jndthnrf", 20},     // the Russian word typed on the Latin layout
      {"ежик", 20},         // ё/е and case
      {"Елочная", 20},
      {"etagere", 20},      // accents
      {"creme brulee", 20},
      {"θερμομετρος", 20},  // Greek, final sigma
      {"50%", 20},          // LIKE's wildcards taken literally
      {"x_1", 20},
      {"a\\b", 20},
      {"sn-12", 20},        // serial number, model, own fields
      {"gsr 12v", 20},
      {"зеленый", 20},
      {"др", 20},           // short: prefixes only
      {"b", 5},
      {"zzqx", 20},         // nothing
  };
  for (const auto& c : cases) {
    auto query = api::v1::search::ReadSearchQuery("q=" + Escaped(c.text));
    ASSERT_TRUE(query.has_value()) << c.text;
    const std::string args = Literal(query->text) + ", " + Literal(query->alternative) + ", " +
                             std::to_string(c.limit) + ", " + (query->is_short ? "true" : "false");
    auto answer = [&](const char* function) {
      return pg.Psql(dbname, std::string("SELECT k, n, id, title, note, ref, path, tags FROM ") + function + "(" +
                                 args + ") ORDER BY k, n");
    };
    const std::string now = answer("search_run");
    EXPECT_EQ(now, answer("search_run_before")) << c.text << " (limit " << c.limit << ")";
    if (std::string(c.text) != "zzqx") EXPECT_FALSE(now.empty()) << c.text;
  }
}

}  // namespace
}  // namespace nookery
