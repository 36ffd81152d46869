// The first migration: idempotent, and the constraints the service relies on.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

// Without NOOKERY_SOURCE_DIR the path is taken from the working directory. A file that cannot be
// opened raises no error and gives an empty string, so the caller has to check the text.
std::string SchemaText() {
  const char* dir = std::getenv("NOOKERY_SOURCE_DIR");
  std::ifstream in(std::string(dir ? dir : ".") + "/db/migrations/0001_schema.sql");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using SchemaTest = RepositoryTest;

TEST_F(SchemaTest, ReapplyingKeepsTablesAndRows) {
  int64_t room = AddPlace("Room");
  AddThing("Lamp", room);
  const std::string schema = SchemaText();
  // Guards against an empty text, with which the two runs below would change nothing and the test
  // would pass without testing.
  ASSERT_NE(schema.find("CREATE TABLE"), std::string::npos);
  Sql(schema);
  Sql(schema);
  EXPECT_EQ(Sql("SELECT count(*) FROM place_thing"), "1");
  EXPECT_EQ(Sql("SELECT title FROM place"), "Room");
}

TEST_F(SchemaTest, ColumnsAndDefaults) {
  // Every timestamp keeps an instant.
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' "
                "AND data_type = 'timestamp without time zone'"),
            "0");
  // A link has no id of its own; the repository finds it by its thing_id.
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'public' "
                "AND table_name = 'place_thing' AND column_name = 'id'"),
            "0");
  // Later migrations add tables of their own; the first one's nine are all there.
  EXPECT_EQ(Sql("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.tables "
                "WHERE table_schema = 'public' AND table_name = ANY (ARRAY['place', 'place_image', 'place_thing', "
                "'tag', 'thing', 'thing_image', 'thing_notification', 'thing_tag', 'user'])"),
            "place,place_image,place_thing,tag,thing,thing_image,thing_notification,thing_tag,user");
  // Folding the case of Cyrillic letters depends on the database's locale. Under the C locale
  // ILIKE folds ASCII letters alone, and the search for Russian titles would miss matches.
  EXPECT_EQ(Sql("SELECT 'Дрель' ILIKE 'дрель'"), "t");
}

}  // namespace
}  // namespace nookery::repositories
