// The four subtree reads: the index-driven statements give the rows of the plain joins they
// replaced, and on tables large enough to tempt the planner they still read by index.

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

// The plain joins from the descent, kept here as the reference for rows and order.
#define FORMER_CTE                                                                              \
  "WITH RECURSIVE cte (id, parent_id) AS (SELECT id, parent_id FROM place WHERE id = $1 UNION " \
  "SELECT p.id, p.parent_id FROM place p INNER JOIN cte ON p.parent_id = cte.id )"

struct Read {
  const char* name;
  std::string_view current;
  const char* former;
  size_t order_column;  // the ORDER BY column, counted from 0
};

const std::vector<Read>& Reads() {
  static const std::vector<Read> reads = {
      {"things", thing_sql::kGetAllByPlaceID,
       FORMER_CTE "SELECT t.id, t.title, t.description, t.created_at, t.updated_at, pt.place_id FROM cte, "
                  "place_thing pt, thing t WHERE pt.place_id = cte.id and t.id = pt.thing_id "
                  "ORDER BY t.updated_at DESC",
       4},
      {"thing tags", thing_tag_sql::kGetByPlaceID,
       FORMER_CTE "SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM cte, "
                  "place_thing pt, thing_tag tt, tag t WHERE pt.place_id = cte.id AND tt.thing_id = pt.thing_id "
                  "AND tt.tag_id = t.id ORDER BY t.updated_at DESC",
       4},
      {"place images", place_image_sql::kGetByPlaceID,
       FORMER_CTE "SELECT pi.id, pi.image, pi.place_id, pi.created_at FROM cte, place_image pi "
                  "WHERE pi.place_id = cte.id ORDER BY pi.created_at DESC",
       3},
      {"thing images", thing_image_sql::kGetByPlaceID,
       FORMER_CTE "SELECT ti.id, ti.image, ti.thing_id, ti.created_at FROM cte, place_thing pt, thing_image ti "
                  "WHERE pt.place_id = cte.id AND pt.thing_id = ti.thing_id ORDER BY ti.created_at DESC",
       3},
  };
  return reads;
}

std::string WithPlace(std::string_view sql, int64_t place) {
  std::string out(sql);
  out.replace(out.find("$1"), 2, std::to_string(place));
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::string Column(const std::string& line, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = line.find('|', start) + 1;
  return line.substr(start, line.find('|', start) - start);
}

class SubtreePlanTest : public RepositoryTest {
 protected:
  // Places 1..places under `roots` roots; each later place hangs below a random earlier one,
  // mostly a recent one, so depth and fan-out vary. Returns the parent of each place (0: none).
  std::vector<int64_t> RandomTree(std::mt19937& rng, int places, int roots) {
    std::vector<int64_t> parent(places + 1, 0);
    std::string sql = "INSERT INTO place (id, parent_id, title) OVERRIDING SYSTEM VALUE VALUES ";
    for (int i = 1; i <= places; ++i) {
      if (i > roots) {
        int back = std::uniform_int_distribution<int>(1, (rng() % 4 == 0) ? i - 1 : std::min(i - 1, 8))(rng);
        parent[i] = i - back;
      }
      sql += fmt::format("{}({}, {}, 'place {}')", i == 1 ? "" : ",", i,
                         parent[i] ? std::to_string(parent[i]) : "NULL", i);
    }
    Sql(sql);
    return parent;
  }
};

TEST_F(SubtreePlanTest, SameRowsAndOrderAsThePlainJoins) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const int places = 200;
  const int things = 1200;
  std::vector<int64_t> parent = RandomTree(rng, places, 3);

  // A loop: a place becomes the child of its own child, the descent must still end.
  int64_t looped = 0;
  for (int i = places; i > 3 && !looped; --i) {
    if (parent[i] <= 3) continue;
    looped = parent[i];
    Sql(fmt::format("UPDATE place SET parent_id = {} WHERE id = {}", i, looped));
  }

  // Roots, inner places, a leaf, the loop and a place that does not exist.
  std::vector<int64_t> probes = {1, 2, 3, 4 + static_cast<int64_t>(rng() % 20), 30 + static_cast<int64_t>(rng() % 50),
                                 places, looped, places + 5};

  // Distinct times for things and images (the keys they are ordered by); tags share theirs
  // between the rows of one tag, so their order is compared by key only.
  std::uniform_int_distribution<int> place_of(1, places);
  std::string sql =
      "INSERT INTO tag (id, title, style, updated_at) OVERRIDING SYSTEM VALUE SELECT i, 'tag ' || i, '', "
      "timestamptz '2025-01-01' + i * interval '1 hour' FROM generate_series(1, 12) i;";
  sql += "INSERT INTO thing (id, title, updated_at) OVERRIDING SYSTEM VALUE SELECT i, 'thing ' || i, "
         "timestamptz '2025-01-01' + ((i * 7919) % 100003) * interval '1 second' FROM generate_series(1, " +
         std::to_string(things) + ") i;";
  std::string links = "INSERT INTO place_thing (thing_id, place_id) VALUES ";
  std::string thing_tags = "INSERT INTO thing_tag (thing_id, tag_id) VALUES (1, 1)";
  std::string thing_images = "INSERT INTO thing_image (thing_id, image, created_at) VALUES (1, 'files/t0', now())";
  int image = 0;
  for (int t = 1; t <= things; ++t) {
    links += fmt::format("{}({}, {})", t == 1 ? "" : ",", t, place_of(rng));
    int tag_count = static_cast<int>(rng() % 4);  // up to three distinct tags
    int first_tag = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < tag_count; ++k)
      if (t != 1) thing_tags += fmt::format(",({}, {})", t, 1 + (first_tag + k) % 12);
    for (int k = static_cast<int>(rng() % 5); k < 2; ++k, ++image)
      thing_images += fmt::format(",({}, 'files/t{}', timestamptz '2025-02-01' + {} * interval '1 minute')", t,
                                  image + 1, (image * 613) % 10007);
  }
  // Each place probed holds one thing with a tag and a photo of its own, so that every read has
  // rows to compare there whatever the seed made of the rest (a leaf may have drawn no photo).
  int extra = things;
  for (int64_t place : probes) {
    if (place > places) continue;
    ++extra;
    ++image;
    sql += fmt::format("INSERT INTO thing (id, title, updated_at) OVERRIDING SYSTEM VALUE VALUES ({0}, 'thing {0}', "
                       "timestamptz '2024-06-01' + {0} * interval '1 second');",
                       extra);
    links += fmt::format(",({}, {})", extra, place);
    thing_tags += fmt::format(",({}, {})", extra, 1 + extra % 12);
    thing_images += fmt::format(",({}, 'files/t{}', timestamptz '2025-01-15' + {} * interval '1 minute')", extra,
                                image, extra);
  }
  sql += links + ";" + thing_tags + ";" + thing_images + ";";
  sql += "INSERT INTO place_image (place_id, image, created_at) SELECT 1 + (i * 37) % " + std::to_string(places) +
         ", 'files/p' || i, timestamptz '2025-03-01' + ((i * 211) % 1009) * interval '1 minute' "
         "FROM generate_series(1, " +
         std::to_string(places / 2) + ") i;";
  Sql(sql);
  Sql("ANALYZE");

  size_t nonempty = 0;
  for (const Read& read : Reads()) {
    for (int64_t place : probes) {
      SCOPED_TRACE(fmt::format("{} of place {}", read.name, place));
      std::vector<std::string> got = Lines(Sql(WithPlace(read.current, place)));
      std::vector<std::string> want = Lines(Sql(WithPlace(read.former, place)));
      std::vector<std::string> got_keys, want_keys;
      for (const auto& line : got) got_keys.push_back(Column(line, read.order_column));
      for (const auto& line : want) want_keys.push_back(Column(line, read.order_column));
      EXPECT_EQ(got_keys, want_keys);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
      if (!want.empty()) ++nonempty;
    }
  }
  // The probes must have reached rows, or the comparison proves nothing.
  EXPECT_GE(nonempty, 4 * (probes.size() - 2));
}

// 20,000 things in 2,000 places: the plain joins scan thing, thing_tag and thing_image whole.
TEST_F(SubtreePlanTest, NoSequentialScanOfTheLargeTables) {
  Sql("INSERT INTO place (id, parent_id, title) OVERRIDING SYSTEM VALUE SELECT i, "
      "CASE WHEN i <= 10 THEN NULL ELSE i / 10 END, 'place ' || i FROM generate_series(1, 2000) i;"
      "INSERT INTO thing (title) SELECT 'thing ' || i FROM generate_series(1, 20000) i;"
      "INSERT INTO place_thing (thing_id, place_id) SELECT i, 1 + i % 2000 FROM generate_series(1, 20000) i;"
      "INSERT INTO tag (title) SELECT 'tag ' || i FROM generate_series(1, 50) i;"
      "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + i % 50 FROM generate_series(1, 20000) i;"
      "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + (i + 7) % 50 FROM generate_series(1, 20000, 3) i;"
      "INSERT INTO thing_image (thing_id, image) SELECT 1 + i % 20000, 'files/t' || i FROM generate_series(1, 30000) i;"
      "INSERT INTO place_image (place_id, image) SELECT 1 + i % 2000, 'files/p' || i FROM generate_series(1, 4000) i;"
      "ANALYZE");
  const int64_t mid = 5;  // itself, 50-59 and 500-599: 111 places
  std::string former = Sql("EXPLAIN " + WithPlace(Reads()[0].former, mid));
  EXPECT_NE(former.find("Seq Scan on thing"), std::string::npos) << "the tables are too small to matter:\n"
                                                                  << former;
  for (const Read& read : Reads()) {
    std::string plan = Sql("EXPLAIN " + WithPlace(read.current, mid));
    for (const char* table : {"thing ", "thing_tag ", "thing_image ", "place_thing ", "place_image "})
      EXPECT_EQ(plan.find(std::string("Seq Scan on ") + table), std::string::npos) << read.name << ":\n" << plan;
  }
}

}  // namespace
}  // namespace nookery::repositories
