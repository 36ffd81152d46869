// Place and thing deletion over HTTP: what goes, what stays, in the tables and on disk.

#include <string>

#include "tests/api/image_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Deletes places, things and images through the API and then looks at the tables and the web
// directory directly. A typical test builds rows and files, some on the target and some on a
// neighbour, sends the DELETE, and checks that the target's part is gone and the neighbour's is
// untouched. Together the tests pin down one order of work: rows go in a single transaction, and
// files are removed after it commits. A failed transaction therefore leaves rows and files alike,
// while a failed file removal leaves the rows gone.
std::string S(int64_t v) { return std::to_string(v); }

class DeleteApiTest : public ImageApiTest {
 protected:
  // A trigger that makes deleting from the table fail, so the transaction cannot commit.
  void RefuseDeletes(const std::string& table) {
    // The exception aborts the whole transaction, not just this statement. The trigger fires per
    // row, so it has no effect on a delete that matches nothing. Function and trigger have fixed
    // names, so a second call in the same database would fail.
    Sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'deletion refused'; END $$; "
        "CREATE TRIGGER refuse BEFORE DELETE ON " + table + " FOR EACH ROW EXECUTE FUNCTION refuse();");
  }
};

TEST_F(DeleteApiTest, PlaceWithEverythingInIt) {
  const int64_t place = AddPlace("Cupboard");
  const int64_t elsewhere = AddPlace("Attic");
  const int64_t drill = AddThing("Drill", place);
  const int64_t saw = AddThing("Saw", place);
  const int64_t lamp = AddThing("Lamp", elsewhere);
  // Both drill and lamp carry red, so deleting drill's links must spare the tag and lamp's link to
  // it.
  const int64_t red = AddTag("red"), tools = AddTag("tools");
  Attach(drill, red);
  Attach(drill, tools);
  Attach(lamp, red);
  AddReminder(drill);
  AddReminder(lamp);
  AddImage("thing_image", drill, "drill.jpg");
  AddImage("place_image", place, "cupboard.jpg");
  AddImage("thing_image", lamp, "lamp.jpg");
  AddImage("place_image", elsewhere, "attic.jpg");

  auto reply = Call("DELETE", "/api/v1/places/" + S(place));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");

  // These queries have no filter and expect the neighbour's row alone, which shows both what went
  // and what stayed.
  EXPECT_EQ(Sql("SELECT id FROM place"), S(elsewhere));
  EXPECT_EQ(Sql("SELECT id FROM thing"), S(lamp));
  EXPECT_EQ(Sql("SELECT thing_id || ':' || place_id FROM place_thing"), S(lamp) + ":" + S(elsewhere));
  EXPECT_EQ(Sql("SELECT thing_id || ':' || tag_id FROM thing_tag"), S(lamp) + ":" + S(red));
  // Tags outlive their things: tools remains although nothing carries it any more.
  EXPECT_EQ(Count("tag"), 2);
  EXPECT_EQ(Sql("SELECT thing_id FROM thing_notification"), S(lamp));
  // The column holds the path under /files/, while AddImage and FileExists take the bare file
  // name.
  EXPECT_EQ(Sql("SELECT image FROM thing_image"), "/files/lamp.jpg");
  EXPECT_EQ(Sql("SELECT image FROM place_image"), "/files/attic.jpg");
  EXPECT_FALSE(FileExists("drill.jpg"));
  EXPECT_FALSE(FileExists("cupboard.jpg"));
  EXPECT_TRUE(FileExists("lamp.jpg"));
  EXPECT_TRUE(FileExists("attic.jpg"));
  (void)saw;

  // Once deleted, the place is answered like one that never existed.
  auto again = Call("DELETE", "/api/v1/places/" + S(place));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{}");
}

TEST_F(DeleteApiTest, PlaceRefusals) {
  const int64_t parent = AddPlace("Room");
  // The child is what blocks the parent's deletion; things and images in a place do not, as the
  // test above shows.
  const int64_t child = AddPlace("Shelf", parent);
  const int64_t thing = AddThing("Box", parent);
  AddImage("place_image", parent, "room.jpg");

  // The second element is wrapped in std::string because a braced list needs elements of one type.
  for (const std::string& target : {"/api/v1/places/" + S(parent), std::string("/api/v1/places/987654")}) {
    auto reply = Call("DELETE", target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.body, "{}") << target;
  }
  EXPECT_EQ(Count("place"), 2);
  EXPECT_EQ(Count("thing", "id = " + S(thing)), 1);
  EXPECT_EQ(Count("place_thing"), 1);
  EXPECT_EQ(Count("place_image"), 1);
  EXPECT_TRUE(FileExists("room.jpg"));

  // The empty leaf goes alone; afterwards its parent may go too.
  auto leaf = Call("DELETE", "/api/v1/places/" + S(child));
  EXPECT_EQ(leaf.status, 200);
  EXPECT_EQ(leaf.body, "{}");
  EXPECT_EQ(Sql("SELECT id FROM place"), S(parent));
  // The thing lies in the parent, so removing the leaf must not touch it.
  EXPECT_EQ(Count("thing"), 1);
}

TEST_F(DeleteApiTest, PlaceWhoseImageFileIsAlreadyGone) {
  const int64_t place = AddPlace("Box");
  AddImage("place_image", place, "never-written.jpg", /*with_file=*/false);
  const int64_t thing = AddThing("Ball", place);
  AddImage("thing_image", thing, "ball.jpg");
  auto reply = Call("DELETE", "/api/v1/places/" + S(place));
  // A file that is already missing counts as removed, so it neither fails the request nor keeps
  // ball.jpg from being deleted.
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(Count("place"), 0);
  EXPECT_EQ(Count("thing_image"), 0);
  EXPECT_FALSE(FileExists("ball.jpg"));
}

TEST_F(DeleteApiTest, PlaceDeletionThatCannotCommitLeavesEverything) {
  const int64_t place = AddPlace("Cupboard");
  const int64_t drill = AddThing("Drill", place);
  const int64_t tag = AddTag("red");
  Attach(drill, tag);
  AddReminder(drill);
  AddImage("thing_image", drill, "drill.jpg");
  AddImage("place_image", place, "cupboard.jpg");
  // Set up last, on the place's own table: links, images and things deleted earlier in the same
  // transaction have to come back when this delete fails.
  RefuseDeletes("place");

  auto reply = Call("DELETE", "/api/v1/places/" + S(place));
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("deletion refused"), std::string::npos) << reply.body;
  EXPECT_EQ(Count("place"), 1);
  EXPECT_EQ(Count("thing"), 1);
  EXPECT_EQ(Count("place_thing"), 1);
  EXPECT_EQ(Count("thing_tag"), 1);
  EXPECT_EQ(Count("thing_notification"), 1);
  EXPECT_EQ(Count("thing_image"), 1);
  EXPECT_EQ(Count("place_image"), 1);
  // The files are still there because their removal waits for the commit; removing them first
  // would leave restored rows naming missing files.
  EXPECT_TRUE(FileExists("drill.jpg"));
  EXPECT_TRUE(FileExists("cupboard.jpg"));
}

TEST_F(DeleteApiTest, ThingWithEverythingOnIt) {
  const int64_t place = AddPlace("Shelf");
  const int64_t drill = AddThing("Drill", place);
  const int64_t saw = AddThing("Saw", place);
  // Three tags on one thing, one of them shared with saw, show that all of drill's links go but no
  // tag and no link of saw.
  const int64_t a = AddTag("a"), b = AddTag("b"), c = AddTag("c");
  Attach(drill, a);
  Attach(drill, b);
  Attach(drill, c);
  Attach(saw, a);
  AddReminder(drill);
  AddImage("thing_image", drill, "d1.jpg");
  AddImage("thing_image", drill, "d2.jpg");
  AddImage("thing_image", saw, "saw.jpg");
  AddImage("place_image", place, "shelf.jpg");

  auto reply = Call("DELETE", "/api/v1/things/" + S(drill));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(Sql("SELECT id FROM thing"), S(saw));
  EXPECT_EQ(Sql("SELECT thing_id FROM place_thing"), S(saw));
  EXPECT_EQ(Sql("SELECT thing_id || ':' || tag_id FROM thing_tag"), S(saw) + ":" + S(a));
  EXPECT_EQ(Count("tag"), 3);
  EXPECT_EQ(Count("thing_notification"), 0);
  EXPECT_EQ(Sql("SELECT image FROM thing_image"), "/files/saw.jpg");
  // The place's picture belongs to the shelf and stays, although a thing on that shelf is deleted.
  EXPECT_EQ(Count("place_image"), 1);
  EXPECT_EQ(Count("place"), 1);
  EXPECT_FALSE(FileExists("d1.jpg"));
  EXPECT_FALSE(FileExists("d2.jpg"));
  EXPECT_TRUE(FileExists("saw.jpg"));
  EXPECT_TRUE(FileExists("shelf.jpg"));

  auto again = Call("DELETE", "/api/v1/things/" + S(drill));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{}");
}

TEST_F(DeleteApiTest, ThingPlainMissingOrWithAVanishedFile) {
  const int64_t place = AddPlace("Shelf");
  const int64_t plain = AddThing("Plain", place);
  const int64_t pictured = AddThing("Pictured", place);
  AddImage("thing_image", pictured, "gone.jpg", /*with_file=*/false);
  // Inserted directly, so that no place_thing row exists for it.
  const int64_t unlinked = SqlId("INSERT INTO thing (title) VALUES ('Unlinked') RETURNING id");

  for (const int64_t id : {plain, pictured}) {
    auto reply = Call("DELETE", "/api/v1/things/" + S(id));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "{}");
  }
  // A thing without a place link is not found, like one that does not exist.
  for (const int64_t id : {unlinked, int64_t{987654}}) {
    auto reply = Call("DELETE", "/api/v1/things/" + S(id));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "{}");
  }
  // The 400 must also mean that nothing was deleted: the unlinked thing is still stored.
  EXPECT_EQ(Sql("SELECT id FROM thing"), S(unlinked));
  EXPECT_EQ(Count("thing_image"), 0);
  EXPECT_EQ(Count("place"), 1);
}

// A stored name longer than the file system allows cannot be removed. The rows are committed by
// then, so they are gone; the files after the failing one are not touched.
TEST_F(DeleteApiTest, AFileThatCannotBeRemovedAfterTheCommit) {
  // 304 bytes in all, above the usual limit of 255 for one file name. Removal then fails with a
  // real error, unlike a missing file, which is tolerated. No such file can be created either,
  // hence with_file=false.
  const std::string unremovable = std::string(300, 'n') + ".jpg";
  auto refused = [](const HttpReply& reply) {
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_TRUE(reply.body.starts_with(R"({"error":")")) << reply.body;
    EXPECT_NE(reply.body.find("File name too long"), std::string::npos) << reply.body;
  };

  // Place: its own images' files go before its things' files.
  const int64_t place = AddPlace("Cupboard");
  const int64_t drill = AddThing("Drill", place);
  // The place's image comes first in the removal order, so the failure happens before drill.jpg is
  // reached; it stays on disk without a row.
  AddImage("place_image", place, unremovable, /*with_file=*/false);
  AddImage("thing_image", drill, "drill.jpg");
  refused(Call("DELETE", "/api/v1/places/" + S(place)));
  EXPECT_EQ(Count("place"), 0);
  EXPECT_EQ(Count("thing"), 0);
  EXPECT_EQ(Count("place_image"), 0);
  EXPECT_EQ(Count("thing_image"), 0);
  EXPECT_TRUE(FileExists("drill.jpg"));
  // Repeating the request cannot finish the removal, since the place is no longer found.
  auto again = Call("DELETE", "/api/v1/places/" + S(place));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{}");

  // Thing: files in the order of its images, newest first.
  const int64_t shelf = AddPlace("Shelf");
  const int64_t saw = AddThing("Saw", shelf);
  // Added out of time order on purpose: the unremovable image is the second one inserted but the
  // newest. If files went in insertion order, old.jpg would be gone before the failure, and the
  // check below would notice.
  AddImage("thing_image", saw, "old.jpg", true, "now() - interval '1 day'");
  AddImage("thing_image", saw, unremovable, /*with_file=*/false, "now()");
  AddImage("thing_image", saw, "older.jpg", true, "now() - interval '2 days'");
  refused(Call("DELETE", "/api/v1/things/" + S(saw)));
  EXPECT_EQ(Count("thing"), 0);
  EXPECT_EQ(Count("thing_image"), 0);
  EXPECT_TRUE(FileExists("old.jpg"));
  EXPECT_TRUE(FileExists("older.jpg"));

  // Single image: the row goes before the file.
  const int64_t image = AddImage("place_image", shelf, unremovable, /*with_file=*/false);
  refused(Call("DELETE", "/api/v1/images/place/" + S(image)));
  EXPECT_EQ(Count("place_image"), 0);
  // Deleting a single image leaves its place alone, even when the file removal fails.
  EXPECT_EQ(Count("place", "id = " + S(shelf)), 1);
}

TEST_F(DeleteApiTest, ThingDeletionThatCannotCommitLeavesEverything) {
  const int64_t place = AddPlace("Shelf");
  const int64_t drill = AddThing("Drill", place);
  Attach(drill, AddTag("a"));
  AddReminder(drill);
  AddImage("thing_image", drill, "d1.jpg");
  // The same rollback check as for places, now with the failure on the thing's own row, so its
  // place link, tag link, reminder and image row must all survive.
  RefuseDeletes("thing");

  auto reply = Call("DELETE", "/api/v1/things/" + S(drill));
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("deletion refused"), std::string::npos) << reply.body;
  EXPECT_EQ(Count("thing"), 1);
  EXPECT_EQ(Count("place_thing"), 1);
  EXPECT_EQ(Count("thing_tag"), 1);
  EXPECT_EQ(Count("thing_notification"), 1);
  EXPECT_EQ(Count("thing_image"), 1);
  EXPECT_TRUE(FileExists("d1.jpg"));
}

}  // namespace
}  // namespace nookery::api::testing
