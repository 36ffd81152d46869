// Tags and their attachment to things.

#include <algorithm>

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using TagTest = RepositoryTest;

// Follows one tag from creation to deletion while a second with the same title exists, so the id
// and not the title must decide which row is read, changed or removed.
TEST_F(TagTest, AddGetUpdateDelete) {
  EXPECT_TRUE(tags->GetAll()->empty());
  auto red = tags->Add({.title = "red", .style = "color: red"});
  auto again = tags->Add({.title = "red", .style = ""});  // titles may repeat
  ASSERT_TRUE(red && again);
  EXPECT_EQ(tags->GetAll()->size(), 2u);

  auto got = tags->Get(*red);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "red");
  EXPECT_EQ(got->style, "color: red");
  EXPECT_EQ(got->created_at, got->updated_at);

  ASSERT_FALSE(tags->Update({.id = *red, .title = "crimson", .style = "x"}));
  auto changed = tags->Get(*red);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->title, "crimson");
  EXPECT_EQ(changed->style, "x");
  // Strictly greater, because a tag that was never updated has equal times, as checked above.
  EXPECT_GT(changed->updated_at.utc(), changed->created_at.utc());

  ASSERT_FALSE(tags->Delete(*red));
  EXPECT_TRUE(tags->Get(*red).error().is_no_rows());
  // Deleting or updating a tag that is already gone is no error; it just finds no row.
  EXPECT_FALSE(tags->Delete(*red));
  EXPECT_FALSE(tags->Update({.id = *red, .title = "gone"}));
}

// Attaches two tags to Lamp and one to Desk, then takes them off in three ways: by pair, by tag
// and by thing.
TEST_F(TagTest, AttachAndDetach) {
  int64_t room = AddPlace("Room");
  int64_t lamp = AddThing("Lamp", room);
  int64_t desk = AddThing("Desk", room);
  auto red = tags->Add({.title = "red"});
  auto old = tags->Add({.title = "old"});
  ASSERT_TRUE(red && old);

  EXPECT_TRUE(tags->GetByThingID(lamp)->empty());
  // An unknown thing looks the same as a thing without tags: an empty list.
  EXPECT_TRUE(tags->GetByThingID(lamp + 100)->empty());
  ASSERT_FALSE(thing_tags->Add({.thing_id = lamp, .tag_id = *red}));
  ASSERT_FALSE(thing_tags->Add({.thing_id = lamp, .tag_id = *old}));
  ASSERT_FALSE(thing_tags->Add({.thing_id = desk, .tag_id = *red}));
  auto lamp_tags = tags->GetByThingID(lamp);
  ASSERT_TRUE(lamp_tags);
  auto ids = Ids(*lamp_tags);
  // Sorted by id because this check is about which tags are attached, not their order. The
  // expected list works since red was added before old and has the lower id.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{*red, *old}));

  // The pair is attached once; a missing thing or tag is refused.
  EXPECT_TRUE(IsDuplicateKeyError(thing_tags->Add({.thing_id = lamp, .tag_id = *red})));
  EXPECT_TRUE(IsFKViolationError(thing_tags->Add({.thing_id = lamp + 100, .tag_id = *red})));
  EXPECT_TRUE(IsFKViolationError(thing_tags->Add({.thing_id = lamp, .tag_id = *red + 100})));

  // Both ids are needed to name the pair. Red stays on Lamp, and repeating the call finds nothing
  // and still succeeds.
  ASSERT_FALSE(thing_tags->Delete({.thing_id = lamp, .tag_id = *old}));
  EXPECT_FALSE(thing_tags->Delete({.thing_id = lamp, .tag_id = *old}));
  EXPECT_EQ(Ids(*tags->GetByThingID(lamp)), std::vector<int64_t>{*red});

  // Detached everywhere, then the tag itself can go.
  ASSERT_FALSE(thing_tags->DeleteByTagID(*red));
  // Succeeds because the line before removed red from both Lamp and Desk, so no attachment refers
  // to it any more.
  ASSERT_FALSE(tags->Delete(*red));
  EXPECT_TRUE(tags->GetByThingID(lamp)->empty());
  EXPECT_TRUE(tags->GetByThingID(desk)->empty());

  ASSERT_FALSE(thing_tags->Add({.thing_id = desk, .tag_id = *old}));
  // Removes the attachments of Desk and leaves the tag itself in place.
  ASSERT_FALSE(thing_tags->DeleteByThingID(desk));
  EXPECT_TRUE(tags->GetByThingID(desk)->empty());
}

// The result has one record for each pair of thing and tag. Lamp has red, and Book, two levels
// down, has red and blue, which makes 3. Far also has red but lies outside Flat.
TEST_F(TagTest, TagsOfASubtree) {
  int64_t flat = AddPlace("Flat");
  int64_t room = AddPlace("Room", flat);
  int64_t shelf = AddPlace("Shelf", room);
  int64_t elsewhere = AddPlace("Elsewhere");
  int64_t lamp = AddThing("Lamp", flat);
  int64_t book = AddThing("Book", shelf);
  int64_t far = AddThing("Far", elsewhere);
  auto red = tags->Add({.title = "red"});
  auto blue = tags->Add({.title = "blue"});
  ASSERT_TRUE(red && blue);
  for (int64_t t : {lamp, book, far}) ASSERT_FALSE(thing_tags->Add({.thing_id = t, .tag_id = *red}));
  ASSERT_FALSE(thing_tags->Add({.thing_id = book, .tag_id = *blue}));

  auto below = thing_tags->GetByPlaceID(flat);
  ASSERT_TRUE(below) << below.error().message();
  ASSERT_EQ(below->size(), 3u);
  // Latest updated tag first: blue was added after red.
  EXPECT_EQ(below->front().id, *blue);
  EXPECT_EQ(below->front().thing_id, book);
  std::vector<int64_t> red_things;
  for (const auto& t : *below)
    if (t.id == *red) red_things.push_back(t.thing_id);
  std::sort(red_things.begin(), red_things.end());
  EXPECT_EQ(red_things, (std::vector<int64_t>{lamp, book}));

  // The title stays the same and the style changes. The update renews the tag's time, so both red
  // records move ahead of blue: the order follows the tag's update, not the time of attachment.
  ASSERT_FALSE(tags->Update({.id = *red, .title = "red", .style = "bold"}));
  below = thing_tags->GetByPlaceID(flat);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->front().id, *red);
  EXPECT_EQ(below->back().id, *blue);
  EXPECT_EQ(below->front().style, "bold");
}

}  // namespace
}  // namespace nookery::repositories
