// Rows of place and thing images.

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using ImageTest = RepositoryTest;

TEST_F(ImageTest, OwnerFieldsTellTheKindApart) {
  int64_t room = AddPlace("Room");
  int64_t lamp = AddThing("Lamp", room);
  ASSERT_FALSE(place_images->Add({.PlaceID = room, .Image = "/files/room.jpg"}));
  ASSERT_FALSE(thing_images->Add({.ThingID = lamp, .Image = "/files/lamp.jpg"}));

  auto place_rows = place_images->GetByPlaceID(room);
  auto thing_rows = thing_images->GetByThingID(lamp);
  ASSERT_TRUE(place_rows && thing_rows);
  ASSERT_EQ(place_rows->size(), 1u);
  ASSERT_EQ(thing_rows->size(), 1u);

  auto p = place_images->Get(place_rows->front().ID);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Image, "/files/room.jpg");
  EXPECT_EQ(p->PlaceID, room);
  EXPECT_FALSE(p->ThingID.has_value());

  auto t = thing_images->Get(thing_rows->front().ID);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Image, "/files/lamp.jpg");
  EXPECT_EQ(t->ThingID, lamp);
  EXPECT_FALSE(t->PlaceID.has_value());

  ASSERT_FALSE(place_images->Delete(p->ID));
  EXPECT_TRUE(place_images->Get(p->ID).error().is_no_rows());
  EXPECT_FALSE(place_images->Delete(p->ID));
  ASSERT_FALSE(thing_images->Delete(t->ID));
  EXPECT_TRUE(thing_images->Get(t->ID).error().is_no_rows());
}

TEST_F(ImageTest, OwnersMustExist) {
  EXPECT_TRUE(IsFKViolationError(place_images->Add({.PlaceID = 0, .Image = "/files/a.jpg"})));
  EXPECT_TRUE(IsFKViolationError(thing_images->Add({.ThingID = 42, .Image = "/files/a.jpg"})));
}

TEST_F(ImageTest, ListsAreNewestFirstAcrossTheSubtree) {
  int64_t flat = AddPlace("Flat");
  int64_t room = AddPlace("Room", flat);
  int64_t shelf = AddPlace("Shelf", room);
  int64_t empty = AddPlace("Empty", flat);
  int64_t lamp = AddThing("Lamp", flat);
  int64_t book = AddThing("Book", shelf);
  AddThing("Bare", empty);
  ASSERT_FALSE(place_images->Add({.PlaceID = shelf, .Image = "/files/1.jpg"}));
  ASSERT_FALSE(place_images->Add({.PlaceID = flat, .Image = "/files/2.jpg"}));
  ASSERT_FALSE(place_images->Add({.PlaceID = room, .Image = "/files/3.jpg"}));
  ASSERT_FALSE(thing_images->Add({.ThingID = book, .Image = "/files/4.jpg"}));
  ASSERT_FALSE(thing_images->Add({.ThingID = lamp, .Image = "/files/5.jpg"}));
  ASSERT_FALSE(thing_images->Add({.ThingID = book, .Image = "/files/6.jpg"}));

  auto paths = [](const Result<std::vector<models::Image>>& images) {
    std::vector<std::string> out;
    for (const auto& i : images.value()) out.push_back(i.Image);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(paths(place_images->GetByPlaceID(flat)), (V{"/files/3.jpg", "/files/2.jpg", "/files/1.jpg"}));
  EXPECT_EQ(paths(place_images->GetByPlaceID(room)), (V{"/files/3.jpg", "/files/1.jpg"}));
  EXPECT_EQ(paths(thing_images->GetByPlaceID(flat)), (V{"/files/6.jpg", "/files/5.jpg", "/files/4.jpg"}));
  EXPECT_EQ(paths(thing_images->GetByPlaceID(shelf)), (V{"/files/6.jpg", "/files/4.jpg"}));
  EXPECT_EQ(paths(thing_images->GetByThingID(book)), (V{"/files/6.jpg", "/files/4.jpg"}));
  // Things without images, and never the place images.
  EXPECT_EQ(paths(thing_images->GetByPlaceID(empty)), V{});
  EXPECT_EQ(paths(thing_images->GetByThingID(book + 100)), V{});
  EXPECT_EQ(paths(place_images->GetByPlaceID(flat + 100)), V{});

  auto rows = thing_images->GetByPlaceID(flat);
  ASSERT_TRUE(rows);
  for (const auto& i : *rows) EXPECT_FALSE(i.PlaceID.has_value());
}

TEST_F(ImageTest, RowsOfAnUploadCommitTogether) {
  int64_t room = AddPlace("Room");
  int64_t lamp = AddThing("Lamp", room);
  {
    auto tx = thing_images->BeginTx(db::IsolationLevel::ReadCommitted);
    ASSERT_TRUE(tx);
    ASSERT_FALSE(thing_images->Add({.ThingID = lamp, .Image = "/files/a.jpg"}, &*tx));
    EXPECT_TRUE(thing_images->Add({.ThingID = lamp + 100, .Image = "/files/b.jpg"}, &*tx));
  }
  EXPECT_TRUE(thing_images->GetByThingID(lamp)->empty());

  auto tx = place_images->BeginTx(db::IsolationLevel::ReadCommitted);
  ASSERT_TRUE(tx);
  ASSERT_FALSE(place_images->Add({.PlaceID = room, .Image = "/files/c.jpg"}, &*tx));
  ASSERT_FALSE(place_images->Add({.PlaceID = room, .Image = "/files/d.jpg"}, &*tx));
  EXPECT_TRUE(place_images->GetByPlaceID(room)->empty());
  ASSERT_FALSE(place_images->CommitTx(&*tx));
  EXPECT_EQ(place_images->GetByPlaceID(room)->size(), 2u);
}

}  // namespace
}  // namespace nookery::repositories
