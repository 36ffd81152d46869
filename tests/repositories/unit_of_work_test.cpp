// The unit of work: one transaction for the writes of several repositories.

#include "internal/repositories/unit_of_work.hpp"
#include "tests/repositories/repository_fixture.hpp"

namespace nookery::repositories {
namespace {

using UnitOfWorkTest = RepositoryTest;

TEST_F(UnitOfWorkTest, WritesOfSeveralRepositoriesCommitOrGoTogether) {
  const UnitOfWork work(pool_);
  for (bool commit : {false, true}) {
    int64_t place = 0;
    {
      auto tx = work.Begin();
      ASSERT_TRUE(tx) << tx.error().message();
      auto id = places->Add({.title = "Cellar"}, &*tx);
      ASSERT_TRUE(id) << id.error().message();
      place = *id;
      auto thing = things->Add({.title = "Wine"}, &*tx);
      ASSERT_TRUE(thing);
      ASSERT_FALSE(links->Add({.place_id = place, .thing_id = *thing}, &*tx));
      // Nothing is visible outside before the commit.
      EXPECT_TRUE(places->Get(place).error().is_no_rows());
      if (commit) ASSERT_FALSE(tx->Commit());
    }
    // An uncommitted handle rolled back as it went away, and gave its connection back.
    EXPECT_EQ(Sql("SELECT count(*) FROM place WHERE id = " + std::to_string(place)), commit ? "1" : "0");
    EXPECT_EQ(Sql("SELECT count(*) FROM place_thing WHERE place_id = " + std::to_string(place)), commit ? "1" : "0");
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM thing"), "1");
}

}  // namespace
}  // namespace nookery::repositories
