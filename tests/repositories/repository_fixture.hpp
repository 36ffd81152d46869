#pragma once
// Each test gets a fresh database with the schema in the shared throwaway cluster, a pool over
// it and one of each repository.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/repositories/repositories.hpp"
#include "internal/services/db/db.hpp"
#include "tests/support/pg_cluster.hpp"

// The tests name only the fields a case is about; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nookery::repositories {

// The broken constraint of a write's error, written short for the checks below.
inline bool IsDuplicateKeyError(const Error& err) { return err.is_unique_violation(); }
inline bool IsDuplicateKeyError(const MaybeError& err) { return err && err->is_unique_violation(); }
inline bool IsFKViolationError(const Error& err) { return err.is_foreign_key_violation(); }
inline bool IsFKViolationError(const MaybeError& err) { return err && err->is_foreign_key_violation(); }

class RepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& cluster = nookery::testing::PgCluster::Shared();
    dbname_ = cluster.CreateDatabase();
    db::PoolSettings settings;
    settings.conninfo = cluster.ConnectionString(dbname_);
    settings.max_open = 8;
    settings.max_idle = 4;
    auto pool = db::OpenPool(settings);
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
    places = std::make_unique<PlaceRepository>(pool_);
    links = std::make_unique<PlaceThingRepository>(pool_);
    things = std::make_unique<ThingRepository>(pool_);
    tags = std::make_unique<TagRepository>(pool_);
    thing_tags = std::make_unique<ThingTagRepository>(pool_);
    place_images = std::make_unique<PlaceImageRepository>(pool_);
    thing_images = std::make_unique<ThingImageRepository>(pool_);
    notifications = std::make_unique<ThingNotificationRepository>(pool_);
    users = std::make_unique<UserRepository>(pool_);
    unit_of_work = std::make_unique<UnitOfWork>(pool_);
  }

  // Trimmed output of psql for checks on the tables themselves.
  std::string Sql(const std::string& sql) const {
    std::string out = nookery::testing::PgCluster::Shared().Psql(dbname_, sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  int64_t AddPlace(const std::string& title, std::optional<int64_t> parent = std::nullopt) {
    auto id = places->Add({.title = title, .parent_id = parent});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // A thing together with its link, as the service always stores one.
  int64_t AddThing(const std::string& title, int64_t place_id, const std::string& description = "") {
    auto id = things->Add({.title = title, .description = description});
    EXPECT_TRUE(id) << id.error().message();
    auto err = links->Add({.place_id = place_id, .thing_id = id.value_or(0)});
    EXPECT_FALSE(err) << err->message();
    return id.value_or(0);
  }

  void SetParent(int64_t place_id, std::optional<int64_t> parent) {
    auto err = places->Update({.id = place_id, .title = "p" + std::to_string(place_id), .parent_id = parent});
    ASSERT_FALSE(err) << err->message();
  }

  static SysMicros Now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  }

  std::string dbname_;
  std::shared_ptr<db::Pool> pool_;
  std::unique_ptr<interfaces::PlaceRepository> places;
  std::unique_ptr<interfaces::PlaceThingRepository> links;
  std::unique_ptr<interfaces::ThingRepository> things;
  std::unique_ptr<interfaces::TagRepository> tags;
  std::unique_ptr<interfaces::ThingTagRepository> thing_tags;
  std::unique_ptr<interfaces::PlaceImageRepository> place_images;
  std::unique_ptr<interfaces::ThingImageRepository> thing_images;
  std::unique_ptr<interfaces::ThingNotificationRepository> notifications;
  std::unique_ptr<interfaces::UserRepository> users;
  std::unique_ptr<interfaces::UnitOfWork> unit_of_work;
};

// The ids of a list, in its order.
template <typename T>
std::vector<int64_t> Ids(const std::vector<T>& records) {
  std::vector<int64_t> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

}  // namespace nookery::repositories
