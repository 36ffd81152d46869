// The shared test cluster itself: what every database test relies on.
#include <gtest/gtest.h>

#include "tests/support/pg_cluster.hpp"

namespace nookery::testing {
namespace {

// Checks what database tests rely on, against the one cluster returned by Shared(): databases with
// or without the schema, case folding beyond ASCII, password login over TCP, and a restart that
// keeps port and data. Each test works in a database it has just made and compares raw psql
// output, which is why expected values end in a newline.
TEST(PgClusterTest, CreatesDatabasesWithTheSchemaAndFoldsCyrillicCase) {
  auto& cluster = PgCluster::Shared();
  EXPECT_EQ(cluster.host(), "127.0.0.1");
  EXPECT_GT(cluster.port(), 0);
  std::string a = cluster.CreateDatabase();
  std::string b = cluster.CreateDatabase(false);
  EXPECT_NE(a, b);
  // The default call loads the schema and passing false leaves it out, so the same count gives 1
  // here and 0 below.
  EXPECT_EQ(cluster.Psql(a, "SELECT count(*) FROM information_schema.tables WHERE table_name = 'thing'"), "1\n");
  EXPECT_EQ(cluster.Psql(b, "SELECT count(*) FROM information_schema.tables WHERE table_name = 'thing'"), "0\n");
  EXPECT_EQ(cluster.Psql(b, "SELECT 'Дрель' ILIKE 'дрель', 'ДРЕЛЬ' ILIKE '%рел%'"), "t|t\n");
  EXPECT_EQ(cluster.Psql(b, "SHOW server_encoding"), "UTF8\n");
}

TEST(PgClusterTest, PasswordIsRequiredOverTcp) {
  auto& cluster = PgCluster::Shared();
  std::string db = cluster.CreateDatabase(false);
  EXPECT_EQ(cluster.Psql(db, "SELECT auth_method FROM pg_hba_file_rules WHERE type = 'host' LIMIT 1"),
            "scram-sha-256\n");
}

TEST(PgClusterTest, RestartKeepsPortAndData) {
  auto& cluster = PgCluster::Shared();
  std::string db = cluster.CreateDatabase(false);
  cluster.Psql(db, "CREATE TABLE kept (v text); INSERT INTO kept VALUES ('x')");
  int port = cluster.port();
  cluster.Restart();
  EXPECT_EQ(cluster.port(), port);
  EXPECT_EQ(cluster.Psql(db, "SELECT v FROM kept"), "x\n");
}

}  // namespace
}  // namespace nookery::testing
