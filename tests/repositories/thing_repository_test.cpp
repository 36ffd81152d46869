// Things with their place, the text search and the schema's trigram indexes.

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using ThingTest = RepositoryTest;

TEST_F(ThingTest, AddGetUpdateDelete) {
  int64_t room = AddPlace("Room");
  int64_t drill = AddThing("Drill", room);
  auto got = things->Get(drill);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->id, drill);
  // The thing was added without a place; this value comes from the link that AddThing stored
  // beside it.
  EXPECT_EQ(got->place_id, room);
  EXPECT_EQ(got->title, "Drill");
  EXPECT_EQ(got->description, "");
  EXPECT_EQ(got->created_at, got->updated_at);

  ASSERT_FALSE(things->Update({.id = drill, .title = "Hammer drill", .description = "SDS"}));
  auto changed = things->Get(drill);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->title, "Hammer drill");
  EXPECT_EQ(changed->description, "SDS");
  EXPECT_EQ(changed->created_at, got->created_at);
  EXPECT_GT(changed->updated_at.utc(), got->updated_at.utc());

  EXPECT_FALSE(things->Update({.id = drill + 100, .title = "x"}));
  EXPECT_TRUE(things->Get(drill + 100).error().is_no_rows());

  // A thing goes after its link.
  ASSERT_FALSE(links->DeleteThing(drill));
  ASSERT_FALSE(things->Delete(drill));
  // The table is counted directly, since Get reports no rows for a thing without a link and could
  // not tell a deleted thing from an unlinked one.
  EXPECT_EQ(Sql("SELECT count(*) FROM thing"), "0");
  EXPECT_FALSE(things->Delete(drill));
}

// Uses things->Add directly because AddThing would create the link. The four reads treat the thing
// as absent: Get reports no rows and the lists are empty.
TEST_F(ThingTest, UnlinkedThingIsInvisible) {
  int64_t room = AddPlace("Room");
  auto loose = things->Add({.title = "Lost drill"});
  ASSERT_TRUE(loose);
  EXPECT_TRUE(things->Get(*loose).error().is_no_rows());
  EXPECT_TRUE(things->Search("drill")->empty());
  EXPECT_TRUE(things->GetByPlaceID(room)->empty());
  EXPECT_TRUE(things->GetAllByPlaceID(room)->empty());
}

// The things are added one after another, so C has the latest time and the list is C, B, A.
// Updating A gives A, C, B, in the direct list and the subtree list alike.
TEST_F(ThingTest, ListsAreLatestUpdateFirst) {
  int64_t room = AddPlace("Room");
  int64_t a = AddThing("A", room);
  int64_t b = AddThing("B", room);
  int64_t c = AddThing("C", room);
  EXPECT_EQ(Ids(*things->GetByPlaceID(room)), (std::vector<int64_t>{c, b, a}));
  ASSERT_FALSE(things->Update({.id = a, .title = "A2"}));
  EXPECT_EQ(Ids(*things->GetByPlaceID(room)), (std::vector<int64_t>{a, c, b}));
  EXPECT_EQ(Ids(*things->GetAllByPlaceID(room)), (std::vector<int64_t>{a, c, b}));
}

TEST_F(ThingTest, SearchMatchesTitleOrDescriptionWithoutCase) {
  int64_t garage = AddPlace("Garage with drill");
  int64_t power = AddThing("Power Drill", garage);
  int64_t box = AddThing("Box", garage, "spare DRILLS inside");
  int64_t saw = AddThing("Saw", garage);
  auto tag = tags->Add({.title = "drill", .style = ""});
  ASSERT_TRUE(tag);
  // Saw has the word in its tag alone and Garage in its title, so a search that looked at either
  // would return too much.
  ASSERT_FALSE(thing_tags->Add({.thing_id = saw, .tag_id = *tag}));
  int64_t drel = AddThing("Дрель", garage, "ударная");

  struct Case {
    const char* text;
    // The order counts too: Box comes before Power Drill because it was added later.
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {"dril", {box, power}},  // neither tags nor the place's title count
      {"DRILL", {box, power}},
      {"wer dr", {power}},
      {"дрель", {drel}},
      {"ДРЕ", {drel}},
      {"УДАРН", {drel}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    auto found = things->Search(c.text);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(Ids(*found), c.want) << c.text;
  }
  // Writing the same values again still renews the time, which puts Power Drill first.
  ASSERT_FALSE(things->Update({.id = power, .title = "Power Drill", .description = ""}));
  EXPECT_EQ(Ids(*things->Search("dril")), (std::vector<int64_t>{power, box}));
}

// The index path must find what a sequential scan finds, Cyrillic case folding included.
TEST_F(ThingTest, TrigramIndexServesTheSearch) {
  int64_t room = AddPlace("Room");
  AddThing("Дрель", room);
  AddThing("Power Drill", room, "ДРЕЛЬ");
  AddThing("Saw", room);
  const std::string query =
      "SELECT count(*) FROM thing t JOIN place_thing p ON p.thing_id = t.id "
      "WHERE t.title ILIKE '%дре%' OR t.description ILIKE '%дре%'";
  // One match is by title and the other by description, so both halves of the OR are needed to
  // reach 2.
  EXPECT_EQ(Sql(query), "2");
  // The setting lasts for one session, so it travels in the same call as the query. With three
  // rows the planner would otherwise prefer to scan the table.
  EXPECT_EQ(Sql("SET enable_seqscan = off; " + query), "2");
  std::string plan = Sql("SET enable_seqscan = off; EXPLAIN " + query);
  EXPECT_NE(plan.find("thing_title_trgm_idx"), std::string::npos) << plan;
  // Both indexes must appear, because an OR over two columns can avoid the full scan just when
  // each side has an index of its own.
  EXPECT_NE(plan.find("thing_description_trgm_idx"), std::string::npos) << plan;
}

}  // namespace
}  // namespace nookery::repositories
