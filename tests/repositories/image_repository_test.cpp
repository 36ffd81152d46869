// Rows of place and thing images.

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using ImageTest = RepositoryTest;

// Checks place and thing images against a real database: which owner a row reports, what a list
// contains and in which order, and how rows behave inside a transaction. The tests first add
// places and things, because an image needs an existing owner. Add, Delete and Commit return an
// error that tests false on success, so ASSERT_FALSE means the step worked. Given a transaction,
// Add belongs to it; without one its row is visible at once.
TEST_F(ImageTest, OwnerFieldsTellTheKindApart) {
  int64_t room = AddPlace("Room");
  int64_t lamp = AddThing("Lamp", room);
  ASSERT_FALSE(place_images->Add({.place_id = room, .image = "/files/room.jpg"}));
  ASSERT_FALSE(thing_images->Add({.thing_id = lamp, .image = "/files/lamp.jpg"}));

  // The ids of the new rows are taken from these lists, as Add reports only an error.
  auto place_rows = place_images->GetByPlaceID(room);
  auto thing_rows = thing_images->GetByThingID(lamp);
  ASSERT_TRUE(place_rows && thing_rows);
  ASSERT_EQ(place_rows->size(), 1u);
  ASSERT_EQ(thing_rows->size(), 1u);

  auto p = place_images->Get(place_rows->front().id);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->image, "/files/room.jpg");
  EXPECT_EQ(p->place_id, room);
  EXPECT_FALSE(p->thing_id.has_value());

  auto t = thing_images->Get(thing_rows->front().id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->image, "/files/lamp.jpg");
  EXPECT_EQ(t->thing_id, lamp);
  EXPECT_FALSE(t->place_id.has_value());

  ASSERT_FALSE(place_images->Delete(p->id));
  EXPECT_TRUE(place_images->Get(p->id).error().is_no_rows());
  // Deleting a row that is already gone is no error, whereas Get reports no rows.
  EXPECT_FALSE(place_images->Delete(p->id));
  ASSERT_FALSE(thing_images->Delete(t->id));
  EXPECT_TRUE(thing_images->Get(t->id).error().is_no_rows());
}

// No place or thing is added here, so both owners are unknown and the foreign keys refuse the
// rows.
TEST_F(ImageTest, OwnersMustExist) {
  EXPECT_TRUE(IsFKViolationError(place_images->Add({.place_id = 0, .image = "/files/a.jpg"})));
  EXPECT_TRUE(IsFKViolationError(thing_images->Add({.thing_id = 42, .image = "/files/a.jpg"})));
}

// Flat holds Room and Empty, and Room holds Shelf. The file names number the rows in the order
// they are added, so newest first means descending numbers.
TEST_F(ImageTest, ListsAreNewestFirstAcrossTheSubtree) {
  int64_t flat = AddPlace("Flat");
  int64_t room = AddPlace("Room", flat);
  int64_t shelf = AddPlace("Shelf", room);
  int64_t empty = AddPlace("Empty", flat);
  int64_t lamp = AddThing("Lamp", flat);
  int64_t book = AddThing("Book", shelf);
  AddThing("Bare", empty);
  ASSERT_FALSE(place_images->Add({.place_id = shelf, .image = "/files/1.jpg"}));
  ASSERT_FALSE(place_images->Add({.place_id = flat, .image = "/files/2.jpg"}));
  ASSERT_FALSE(place_images->Add({.place_id = room, .image = "/files/3.jpg"}));
  ASSERT_FALSE(thing_images->Add({.thing_id = book, .image = "/files/4.jpg"}));
  ASSERT_FALSE(thing_images->Add({.thing_id = lamp, .image = "/files/5.jpg"}));
  ASSERT_FALSE(thing_images->Add({.thing_id = book, .image = "/files/6.jpg"}));

  auto paths = [](const Result<std::vector<models::Image>>& images) {
    std::vector<std::string> out;
    for (const auto& i : images.value()) out.push_back(i.image);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(paths(place_images->GetByPlaceID(flat)), (V{"/files/3.jpg", "/files/2.jpg", "/files/1.jpg"}));
  // Image 2 belongs to Flat, the parent, and is left out: a list reaches down the tree and not up.
  EXPECT_EQ(paths(place_images->GetByPlaceID(room)), (V{"/files/3.jpg", "/files/1.jpg"}));
  // Ordered by image and not grouped by thing: the lamp's 5 stands between the book's 6 and 4.
  EXPECT_EQ(paths(thing_images->GetByPlaceID(flat)), (V{"/files/6.jpg", "/files/5.jpg", "/files/4.jpg"}));
  EXPECT_EQ(paths(thing_images->GetByPlaceID(shelf)), (V{"/files/6.jpg", "/files/4.jpg"}));
  EXPECT_EQ(paths(thing_images->GetByThingID(book)), (V{"/files/6.jpg", "/files/4.jpg"}));
  // Things without images, and never the place images.
  EXPECT_EQ(paths(thing_images->GetByPlaceID(empty)), V{});
  // An unknown owner gives an empty list, not an error.
  EXPECT_EQ(paths(thing_images->GetByThingID(book + 100)), V{});
  EXPECT_EQ(paths(place_images->GetByPlaceID(flat + 100)), V{});

  auto rows = thing_images->GetByPlaceID(flat);
  ASSERT_TRUE(rows);
  for (const auto& i : *rows) EXPECT_FALSE(i.place_id.has_value());
}

TEST_F(ImageTest, RowsOfAnUploadCommitTogether) {
  int64_t room = AddPlace("Room");
  int64_t lamp = AddThing("Lamp", room);
  {
    // This transaction ends without a Commit, so the good first row is dropped along with the
    // refused second one, and the list after the block is empty.
    auto tx = unit_of_work->Begin();
    ASSERT_TRUE(tx);
    ASSERT_FALSE(thing_images->Add({.thing_id = lamp, .image = "/files/a.jpg"}, &*tx));
    EXPECT_TRUE(thing_images->Add({.thing_id = lamp + 100, .image = "/files/b.jpg"}, &*tx));
  }
  EXPECT_TRUE(thing_images->GetByThingID(lamp)->empty());

  auto tx = unit_of_work->Begin();
  ASSERT_TRUE(tx);
  ASSERT_FALSE(place_images->Add({.place_id = room, .image = "/files/c.jpg"}, &*tx));
  ASSERT_FALSE(place_images->Add({.place_id = room, .image = "/files/d.jpg"}, &*tx));
  // Read outside the transaction, which has not committed yet, so neither row may show.
  EXPECT_TRUE(place_images->GetByPlaceID(room)->empty());
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(place_images->GetByPlaceID(room)->size(), 2u);
}

}  // namespace
}  // namespace nookery::repositories
