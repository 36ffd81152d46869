// Places, place links, transactions, the subtree reads and the error predicates.

#include <algorithm>

#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using PlaceTest = RepositoryTest;

// Two results are kept apart here: listing a table without rows succeeds with an empty list, while
// asking for one unknown id is an error of the no-rows kind. The list has to be read before the
// first AddPlace.
TEST_F(PlaceTest, AddGetAndListsOfAnEmptyTable) {
  auto all = places->GetAll();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());

  int64_t flat = AddPlace("Flat");
  int64_t room = AddPlace("Room", flat);
  auto got = places->Get(room);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->id, room);
  EXPECT_EQ(got->title, "Room");
  EXPECT_EQ(got->parent_id, flat);
  // A new row carries one time in both columns. Later tests rely on this when they take updated_at
  // > created_at as proof of an update.
  EXPECT_EQ(got->created_at, got->updated_at);

  auto top = places->Get(flat);
  ASSERT_TRUE(top);
  EXPECT_FALSE(top->parent_id.has_value());

  auto missing = places->Get(room + 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_rows());
  EXPECT_EQ(missing.error().message(), kNoRowsMessage);
}

// With Flat > Room > Shelf, asking for Flat gives Room but not Shelf. An unknown parent gives an
// empty list, not an error as Get would.
TEST_F(PlaceTest, NestedPlacesAreTheDirectChildrenOnly) {
  int64_t flat = AddPlace("Flat");
  int64_t room = AddPlace("Room", flat);
  AddPlace("Shelf", room);
  auto nested = places->GetNestedPlaces(flat);
  ASSERT_TRUE(nested);
  EXPECT_EQ(Ids(*nested), std::vector<int64_t>{room});
  auto none = places->GetNestedPlaces(flat + 100);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PlaceTest, UpdateWritesTitleAndParentTogether) {
  int64_t flat = AddPlace("Flat");
  int64_t room = AddPlace("Room", flat);
  auto before = places->Get(room);
  ASSERT_TRUE(before);

  struct Case {
    // Passed to Update and compared with the row read back, so an empty value must come back
    // empty.
    std::optional<int64_t> parent;
  };
  // No parent makes a top-level place; its own id is stored unchecked.
  for (const Case& c : {Case{std::nullopt}, Case{room}, Case{flat}}) {
    // Update returns an optional error, so false means success. The parent is overwritten even
    // when it is empty: a caller who just renames a place has to pass the current parent along, or
    // the place moves to the top level.
    ASSERT_FALSE(places->Update({.id = room, .title = "Kitchen", .parent_id = c.parent}));
    auto after = places->Get(room);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->title, "Kitchen");
    EXPECT_EQ(after->parent_id, c.parent);
    EXPECT_EQ(after->created_at, before->created_at);
    EXPECT_GT(after->updated_at.utc(), before->updated_at.utc());
  }

  // A missing id changes nothing and is no error.
  EXPECT_FALSE(places->Update({.id = room + 100, .title = "x"}));
  auto missing = places->Get(room + 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_no_rows());
}

// Checks the parent reference from both ends: a child cannot name a missing parent, and a parent
// cannot be deleted from under its child.
TEST_F(PlaceTest, ReferencesAreEnforced) {
  int64_t flat = AddPlace("Flat");
  AddPlace("Room", flat);

  auto orphan = places->Add({.title = "Orphan", .parent_id = flat + 100});
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(IsFKViolationError(orphan.error()));

  // A place that still has children cannot go.
  auto err = places->Delete(flat);
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsFKViolationError(err));

  // Deleting an id that has no row counts as success, so callers cannot learn from Delete whether
  // the place existed.
  EXPECT_FALSE(places->Delete(flat + 100));
}

// AddThing has already stored the link from Drill to A, which is why the first read finds one
// without a call to links->Add.
TEST_F(PlaceTest, PlaceLinks) {
  int64_t a = AddPlace("A");
  int64_t b = AddPlace("B");
  int64_t thing = AddThing("Drill", a);

  auto link = links->GetByThingID(thing);
  ASSERT_TRUE(link) << link.error().message();
  EXPECT_EQ(link->place_id, a);
  EXPECT_EQ(link->thing_id, thing);

  // The thing's id selects the row and place_id is the new value. The link is changed in place,
  // which the unchanged created_at below confirms.
  ASSERT_FALSE(links->UpdatePlace({.thing_id = thing, .place_id = b}));
  auto moved = links->GetByThingID(thing);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->place_id, b);
  EXPECT_EQ(moved->created_at, link->created_at);
  // The server does the comparison, and psql prints a true boolean as "t".
  EXPECT_EQ(Sql("SELECT updated_at > created_at FROM place_thing WHERE thing_id = " + std::to_string(thing)), "t");

  // One link per thing, and only to a place that exists.
  auto second = links->Add({.place_id = a, .thing_id = thing});
  ASSERT_TRUE(second);
  EXPECT_TRUE(IsDuplicateKeyError(second));
  // Saw is added without a link so that the missing place is the one constraint the next insert
  // can break. With Drill, the duplicate thing would be a second reason to fail.
  auto loose = things->Add({.title = "Saw"});
  ASSERT_TRUE(loose);
  EXPECT_TRUE(IsFKViolationError(links->Add({.place_id = b + 100, .thing_id = *loose})));
  EXPECT_TRUE(IsFKViolationError(links->Add({.place_id = a, .thing_id = *loose + 100})));

  ASSERT_FALSE(links->DeleteThing(thing));
  auto gone = links->GetByThingID(thing);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_no_rows());
  EXPECT_FALSE(links->DeleteThing(thing));
}

// Needs no database, since the errors are built by hand. Both overloads of each predicate, for a
// plain error and for an optional one, must agree.
TEST(ErrorPredicates, ReadOnlyTheServersSqlstate) {
  struct Case {
    const char* name;
    MaybeError err;
    bool duplicate;
    bool foreign_key;
  };
  // The "plain" case has 23505 as its message and not as a server code, so it must match neither
  // predicate. The predicates may not search the text.
  const Case cases[] = {
      {"none", std::nullopt, false, false},
      {"no rows", Error::NoRows(), false, false},
      {"plain", Error("23505"), false, false},
      {"unique", Error::Database("23505", "duplicate key"), true, false},
      {"foreign key", Error::Database("23503", "violates foreign key"), false, true},
      {"other server error", Error::Database("42P01", "relation does not exist"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDuplicateKeyError(c.err), c.duplicate) << c.name;
    EXPECT_EQ(IsFKViolationError(c.err), c.foreign_key) << c.name;
    // Dereferencing picks the overload for a plain Error, which is possible just when the optional
    // holds one.
    if (c.err) {
      EXPECT_EQ(IsDuplicateKeyError(*c.err), c.duplicate) << c.name;
      EXPECT_EQ(IsFKViolationError(*c.err), c.foreign_key) << c.name;
    }
  }
}

using TransactionTest = RepositoryTest;

// The repositories join a transaction through the pointer given as their last argument; &*tx turns
// the result of Begin into that pointer.
TEST_F(TransactionTest, WritesAreInvisibleUntilCommit) {
  auto tx = unit_of_work->Begin();
  ASSERT_TRUE(tx) << tx.error().message();
  auto id = places->Add({.title = "Cellar"}, &*tx);
  ASSERT_TRUE(id) << id.error().message();
  // One transaction serves the writes of several repositories.
  auto thing = things->Add({.title = "Wine"}, &*tx);
  ASSERT_TRUE(thing);
  // The link refers to two rows that are not committed yet. Its foreign keys hold because the
  // insert runs in the same transaction as theirs; on another connection those rows would not be
  // visible.
  ASSERT_FALSE(links->Add({.place_id = *id, .thing_id = *thing}, &*tx));

  // Reads run on the pool and see only committed rows.
  EXPECT_TRUE(places->Get(*id).error().is_no_rows());
  EXPECT_TRUE(things->GetByPlaceID(*id)->empty());

  ASSERT_FALSE(tx->Commit());
  EXPECT_TRUE(places->Get(*id));
  EXPECT_EQ(things->GetByPlaceID(*id)->size(), 1u);
}

// Equal times need a clock that stands still within a transaction, as PostgreSQL's now() does. A
// clock read anew for each statement would give three different values.
TEST_F(TransactionTest, UpdatesInOneTransactionShareTheirTime) {
  int64_t place = AddPlace("Room");
  int64_t thing = AddThing("Lamp", place);
  auto tag = tags->Add({.title = "red", .style = "red"});
  ASSERT_TRUE(tag);

  auto tx = unit_of_work->Begin();
  ASSERT_TRUE(tx);
  ASSERT_FALSE(places->Update({.id = place, .title = "Hall"}, &*tx));
  ASSERT_FALSE(things->Update({.id = thing, .title = "Lamp", .description = "bright"}, &*tx));
  ASSERT_FALSE(tags->Update({.id = *tag, .title = "blue", .style = "blue"}, &*tx));
  // The reads below do not take part in the transaction, so before this commit they would still
  // return the old rows.
  ASSERT_FALSE(tx->Commit());

  auto p = places->Get(place);
  auto t = things->Get(thing);
  auto g = tags->Get(*tag);
  ASSERT_TRUE(p && t && g);
  EXPECT_EQ(p->updated_at, t->updated_at);
  EXPECT_EQ(p->updated_at, g->updated_at);
  EXPECT_GT(p->updated_at.utc(), p->created_at.utc());
}

// The inner block matters: tx is destroyed at its closing brace, and the checks after it look at
// what that destruction leaves behind. The id is declared outside so that it outlives the block.
TEST_F(TransactionTest, AbandonedTransactionRollsBackAndFreesItsConnection) {
  int64_t id = 0;
  {
    auto tx = unit_of_work->Begin();
    ASSERT_TRUE(tx);
    auto place = places->Add({.title = "Attic"}, &*tx);
    ASSERT_TRUE(place);
    id = *place;
    auto thing = things->Add({.title = "Box"}, &*tx);
    ASSERT_TRUE(thing);
    // The link to a missing place fails; the request gives up without commit or rollback.
    auto err = links->Add({.place_id = id + 100, .thing_id = *thing}, &*tx);
    // After a failed statement PostgreSQL refuses further work in the transaction until it is
    // rolled back, so the place and thing added before it are lost too.
    ASSERT_TRUE(err);
    EXPECT_TRUE(IsFKViolationError(err));
  }
  // The pattern ends in % because a transaction that has failed shows as "idle in transaction
  // (aborted)".
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                "AND state LIKE 'idle in transaction%'"),
            "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM place"), "0");
  // The rollback alone is not enough; the connection must also be back in the pool, or abandoned
  // requests would use up its eight connections.
  EXPECT_EQ(pool_->GetStats().in_use, 0);
  EXPECT_TRUE(places->Get(id).error().is_no_rows());
}

using SubtreeTest = RepositoryTest;

// Counts of what the four subtree reads return for a place.
struct SubtreeCounts {
  size_t things = 0;
  // Counts pairs of thing and tag, so one tag on two things counts twice.
  size_t thing_tags = 0;
  size_t place_images = 0;
  size_t thing_images = 0;
  bool operator==(const SubtreeCounts&) const = default;
};

// Because Furnish adds one record of each kind, a count from Read equals the number of furnished
// places reached. A place missed or visited twice shows up as a wrong number.
class SubtreeFixture : public RepositoryTest {
 protected:
  // Gives the place one thing with one tag and one image, and one place image.
  void Furnish(int64_t place) {
    int64_t thing = AddThing("t" + std::to_string(place), place);
    auto tag = tags->Add({.title = "tag", .style = "s"});
    ASSERT_TRUE(tag);
    ASSERT_FALSE(thing_tags->Add({.thing_id = thing, .tag_id = *tag}));
    ASSERT_FALSE(thing_images->Add({.thing_id = thing, .image = "/files/t.jpg"}));
    ASSERT_FALSE(place_images->Add({.place_id = place, .image = "/files/p.jpg"}));
  }

  SubtreeCounts Read(int64_t place) {
    auto t = things->GetAllByPlaceID(place);
    auto g = thing_tags->GetByPlaceID(place);
    auto pi = place_images->GetByPlaceID(place);
    auto ti = thing_images->GetByPlaceID(place);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. The next line therefore has to stop before a failed result is dereferenced.
    EXPECT_TRUE(t && g && pi && ti);
    if (!(t && g && pi && ti)) return {};
    return {t->size(), g->size(), pi->size(), ti->size()};
  }
};

// Flat > Room > Shelf form one tree and Other stands apart. Flat counts itself and two places
// below, giving 3; Room gives 2, Shelf 1, and Other's records appear in none of them.
TEST_F(SubtreeFixture, ProperTree) {
  int64_t flat = AddPlace("Flat");
  int64_t room = AddPlace("Room", flat);
  int64_t shelf = AddPlace("Shelf", room);
  int64_t other = AddPlace("Other");
  for (int64_t p : {flat, room, shelf, other}) Furnish(p);

  EXPECT_EQ(Read(flat), (SubtreeCounts{3, 3, 3, 3}));
  EXPECT_EQ(Read(room), (SubtreeCounts{2, 2, 2, 2}));
  EXPECT_EQ(Read(shelf), (SubtreeCounts{1, 1, 1, 1}));
  EXPECT_EQ(Read(other + 100), (SubtreeCounts{}));

  // Each record keeps the place it lies in directly.
  auto below = things->GetAllByPlaceID(room);
  ASSERT_TRUE(below);
  std::vector<int64_t> place_ids;
  for (const auto& t : *below) place_ids.push_back(t.place_id);
  std::sort(place_ids.begin(), place_ids.end());
  EXPECT_EQ(place_ids, (std::vector<int64_t>{room, shelf}));

  // A leaf gives the same rows as the direct listing.
  EXPECT_EQ(Ids(*things->GetAllByPlaceID(shelf)), Ids(*things->GetByPlaceID(shelf)));
  // Things kept only in a child: none directly, all through the subtree.
  int64_t box = AddPlace("Box");
  int64_t inner = AddPlace("Inner", box);
  AddThing("Screws", inner);
  EXPECT_TRUE(things->GetByPlaceID(box)->empty());
  // The size is asserted before front() is called, which is undefined on an empty list.
  ASSERT_EQ(things->GetAllByPlaceID(box)->size(), 1u);
  EXPECT_EQ(things->GetAllByPlaceID(box)->front().place_id, inner);
}

TEST_F(SubtreeFixture, CyclesEnd) {
  // A place that is its own parent.
  int64_t self = AddPlace("Self");
  Furnish(self);
  // The loop is closed by an update, since a place's id is not known until it has been added.
  SetParent(self, self);
  EXPECT_EQ(Read(self), (SubtreeCounts{1, 1, 1, 1}));

  // Two places that are each other's parent, with a child hanging off the loop.
  int64_t a = AddPlace("A");
  int64_t b = AddPlace("B", a);
  int64_t c = AddPlace("C", b);
  for (int64_t p : {a, b, c}) Furnish(p);
  // A now lies under B and B under A, with C under B. From A the descent finds B, then C, and
  // meets A again without counting it: 3. C gives 1, because the descent goes to children and not
  // up to parents.
  SetParent(a, b);
  EXPECT_EQ(Read(a), (SubtreeCounts{3, 3, 3, 3}));
  EXPECT_EQ(Read(b), (SubtreeCounts{3, 3, 3, 3}));
  EXPECT_EQ(Read(c), (SubtreeCounts{1, 1, 1, 1}));
}

}  // namespace
}  // namespace nookery::repositories
