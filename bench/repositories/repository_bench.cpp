// Repository reads and writes from N threads against pgbench sending the same statement with
// the same parameters and number of clients, in the same run on the same throwaway cluster;
// then the scale run: per-call cost of the subtree reads and the search at 1,000 and at
// 100,000 things over a tree of 10,000 places. See bench/README.md.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/support.hpp"
#include "internal/repositories/repositories.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using nookery::testing::PgCluster;
using namespace nookery;
using bench::OpenBenchPool;
using Rng = std::mt19937_64;

// LoadTable creates this many rows and TableOps draws ids from 1 up to the same numbers. That
// relies on a new database handing out ids from 1 without gaps; raising a count in only one of the
// two places would make calls miss.
constexpr int kPlaces = 1000;
constexpr int kThings = 10000;
constexpr int kTags = 100;
constexpr int kUsers = 100;

struct Options {
  double seconds = 10;
  // Given in full only to the first slice of each measurement in RunTable; the scale run uses half
  // of it for each read.
  double warmup = 1;
  // Every operation of the table is measured once for each entry, and the largest entry sets the
  // size of the pool.
  std::vector<int> clients{1, 16};
  std::string only;  // run only the operations whose name contains this
  bool table = true;
  bool scale = true;
  std::string client_cpus;  // the bench's threads and pgbench
  std::string server_cpus;  // PostgreSQL
};

constexpr const char* kUsage =
    "repository_bench [--seconds S] [--quick] [--only TEXT] [--clients 1,16] [--no-scale]\n"
    "                 [--scale-only] [--client-cpus LIST] [--server-cpus LIST]\n";

// One operation in two forms: the script that pgbench runs and the call that goes through the
// repository. Both must draw from the same ranges and send the same values, or the ratio compares
// different work. The call returns true on success and is run by many threads at once, so its only
// changing state should be the generator each thread passes in.
struct Op {
  std::string name;
  std::string script;
  std::vector<std::string> defines;  // pgbench -D name=value, for the fixed text arguments
  std::function<bool(Rng&)> call;
};

// Both ends are included, as in pgbench's random(): for 11 and 100 the remainder of a division by
// 90 is 0 to 89, giving 11 to 100. Needs lo <= hi; with hi one below lo the divisor would be zero.
int64_t Draw(Rng& rng, int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); }

// Calls per second over `seconds`, measured after `warmup` seconds with the same threads, so
// connections are open and caches warm on both sides of the comparison.
double RunOurs(const std::function<bool(Rng&)>& call, int clients, double warmup, double seconds,
               int64_t* failed = nullptr) {
  // Each counter fills a cache line of its own, so threads adding to neighbouring counters do not
  // slow each other down.
  struct alignas(64) Counter {
    std::atomic<int64_t> calls{0};
  };
  // Sized once and never grown: atomics can't be moved, and the threads hold references into it.
  std::vector<Counter> counts(static_cast<size_t>(clients));
  std::atomic<bool> stop{false};
  std::atomic<int64_t> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      // Fixed seeds give each thread its own sequence and make runs repeatable. Every call of
      // RunOurs starts these sequences again from the beginning.
      Rng rng(static_cast<uint64_t>(c) + 1);
      while (!stop.load(std::memory_order_relaxed)) {
        // A failed call is still counted as a call below, so a rate can look good while calls
        // fail; the failure count has to be read beside it. It also takes in failures during the
        // warm-up, since it is never reset.
        if (!call(rng)) failures.fetch_add(1, std::memory_order_relaxed);
        counts[static_cast<size_t>(c)].calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // Reads the counters while the threads go on adding, so the total is a close snapshot and not an
  // exact one. Over a slice of seconds the difference does not matter.
  auto sum = [&] {
    int64_t n = 0;
    for (auto& c : counts) n += c.calls.load(std::memory_order_relaxed);
    return n;
  };
  // The threads are already calling. Nothing is reset afterwards: the warm-up drops out because
  // only the difference between two sums is used.
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  int64_t before = sum();
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  int64_t after = sum();
  // Divides by the time that really passed, as a sleep may last longer than asked.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  // Each thread finishes the call it is in before it sees the flag. The join must come before the
  // return, because the threads use this function's locals by reference, and before the failures
  // are read, so that the last ones are included.
  for (auto& t : threads) t.join();
  if (failed != nullptr) *failed = failures.load();
  return static_cast<double>(after - before) / elapsed;
}

// pgbench -M extended (the same unnamed-statement protocol as the repositories) after a
// warm-up run of its own; its "tps = ..." line without the connection time, 0 when it failed.
double RunPgbench(const PgCluster& cluster, const std::string& dbname, const Op& op, int clients, double warmup,
                  double seconds) {
  bench::PgbenchRun run;
  run.dbname = dbname;
  run.script = op.script;
  run.defines = op.defines;
  run.clients = clients;
  auto once = [&](double s) {
    // The run length is a whole number of seconds, rounded and at least 1: 2.5 becomes 3, 2.4
    // becomes 2, and a warm-up of 0.2 becomes 1.
    run.seconds = std::max(1, static_cast<int>(s + 0.5));
    const auto result = bench::RunPgbench(cluster, run);
    // A rate of zero is taken as failure; the output is shown and the zero goes back to the
    // caller, which then prints a ratio of 0.
    if (result.tps == 0) std::fprintf(stderr, "%s: pgbench failed:\n%s", op.name.c_str(), result.output.c_str());
    return result.tps;
  };
  if (warmup > 0) once(warmup);
  return once(seconds);
}

// A tree of ten roots, each place's parent among the earlier ones, things spread over it, two
// tags per thing, an image per place and per thing, a reminder per thing, users named 1..100.
void LoadTable(const PgCluster& cluster, const std::string& dbname) {
  // Place 57 hangs under place 5, and places 1 to 10 are roots. Thing i goes to place 1 + i %
  // 1000, so each place holds ten things. The second tag is half the tag count away from the
  // first, so the two never coincide: thing 3 gets tags 4 and 54. Reminders run by the minute from
  // about 5,000 minutes ago to 5,000 ahead, so about half are already due.
  cluster.Psql(dbname, fmt::format(
                           "INSERT INTO place (title, parent_id) SELECT 'place ' || i, "
                           "CASE WHEN i <= 10 THEN NULL ELSE (i / 10) END FROM generate_series(1, {0}) i;"
                           "INSERT INTO thing (title, description) SELECT 'thing ' || md5(i::text), '' "
                           "FROM generate_series(1, {1}) i;"
                           "INSERT INTO place_thing (place_id, thing_id) SELECT 1 + (i % {0}), i "
                           "FROM generate_series(1, {1}) i;"
                           "INSERT INTO tag (title, style) SELECT 'tag ' || i, 'red' FROM generate_series(1, {2}) i;"
                           "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + i % {2} FROM generate_series(1, {1}) i;"
                           "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + (i + {2} / 2) % {2} "
                           "FROM generate_series(1, {1}) i;"
                           "INSERT INTO place_image (place_id, image) SELECT i, 'files/p' || i || '.jpg' "
                           "FROM generate_series(1, {0}) i;"
                           "INSERT INTO thing_image (thing_id, image) SELECT i, 'files/t' || i || '.jpg' "
                           "FROM generate_series(1, {1}) i;"
                           "INSERT INTO thing_notification (thing_id, notification_date) "
                           "SELECT i, now() + (i - {1} / 2) * interval '1 minute' FROM generate_series(1, {1}) i;"
                           "INSERT INTO \"user\" (username, password) SELECT i::text, 'hash' FROM generate_series(1, {3}) i;",
                           kPlaces, kThings, kTags, kUsers));
  // Sent by itself because VACUUM can't run inside a transaction block. It also gives the planner
  // statistics for the rows just loaded, before anything is measured.
  cluster.Psql(dbname, "VACUUM ANALYZE");
}

// The calls capture by value, so each holds a share of its repository and stays usable after this
// function returns.
std::vector<Op> TableOps(const std::shared_ptr<db::Pool>& pool) {
  using namespace repositories;
  auto places = std::make_shared<PlaceRepository>(pool);
  auto links = std::make_shared<PlaceThingRepository>(pool);
  auto things = std::make_shared<ThingRepository>(pool);
  auto tags = std::make_shared<TagRepository>(pool);
  auto thing_tags = std::make_shared<ThingTagRepository>(pool);
  auto place_images = std::make_shared<PlaceImageRepository>(pool);
  auto thing_images = std::make_shared<ThingImageRepository>(pool);
  auto reminders = std::make_shared<ThingNotificationRepository>(pool);
  auto users = std::make_shared<UserRepository>(pool);

  const std::string now = "now=NOW()";
  // The same moment as the Instant below, in text for pgbench. Change the two together, or the
  // sides write different values.
  const std::string date_text = "2030-01-02 03:04:05.000000+00:00";
  const Instant date(std::chrono::sys_days(std::chrono::year(2030) / 1 / 2) + std::chrono::hours(3) +
                     std::chrono::minutes(4) + std::chrono::seconds(5));
  // Both sides store this same text, so the password update carries an argument of equal size in
  // each.
  const std::string hash = "$2a$10$abcdefghijklmnopqrstuuN0p3F5kZ3m7Qy0a4bq1mJbVv6Y5s8Qe";
  // Writes one line of a pgbench script: id, 11 and 100 give "\set id random(11, 100)". The limits
  // are inclusive, matching Draw.
  auto set = [](const char* var, int lo, int hi) { return fmt::format("\\set {} random({}, {})\n", var, lo, hi); };
  // Mid-level places: a subtree of about eleven places and a hundred things.
  const std::string mid = set("id", 11, 100);

  // RunTable works through this list in order on a single database, so each entry sees what the
  // writes before it left behind. Rows added by the Add entries get new ids beyond the loaded
  // ones, which the later draws never pick. Calls that return a value are tested with has_value()
  // and those that return an error are negated, so true means success in both.
  return {
      {"PlaceRepository.Get", bench::PgbenchScript(place_sql::kGet, {"id"}, set("id", 1, kPlaces)), {},
       [=](Rng& r) { return places->Get(Draw(r, 1, kPlaces)).has_value(); }},
      {"PlaceRepository.Update",
       bench::PgbenchScript(place_sql::kUpdate, {"title", "parent", "now", "id"}, set("id", 11, kPlaces) + "\\set parent :id / 10\n"),
       {"title=renamed place", now},
       [=](Rng& r) {
         // The parent is the one the loader gave, 5 for place 57, so the update leaves the shape
         // of the tree as it was and the subtree reads after it keep their size. Roots are left
         // out by starting at 11: place 10 would be moved under place 1, and for 1 to 9 the parent
         // would be 0, which no place has.
         int64_t id = Draw(r, 11, kPlaces);
         return !places->Update({.id = id, .title = "renamed place", .parent_id = id / 10});
       }},
      {"PlaceThingRepository.GetByThingID", bench::PgbenchScript(place_thing_sql::kGetByThingID, {"id"}, set("id", 1, kThings)), {},
       [=](Rng& r) { return links->GetByThingID(Draw(r, 1, kThings)).has_value(); }},
      {"PlaceThingRepository.UpdatePlace",
       bench::PgbenchScript(place_thing_sql::kUpdatePlace, {"place", "now", "id"}, set("id", 1, kThings) + set("place", 1, kPlaces)),
       {now},
       [=](Rng& r) {
         // Things move to places drawn evenly, so a place still holds ten on average, but no
         // longer exactly ten when the reads by place further down run.
         int64_t thing = Draw(r, 1, kThings);
         return !links->UpdatePlace({.thing_id = thing, .place_id = Draw(r, 1, kPlaces)});
       }},
      {"ThingRepository.Get", bench::PgbenchScript(thing_sql::kGet, {"id"}, set("id", 1, kThings)), {},
       [=](Rng& r) { return things->Get(Draw(r, 1, kThings)).has_value(); }},
      {"ThingRepository.GetAllByPlaceID", bench::PgbenchScript(thing_sql::kGetAllByPlaceID, {"id"}, mid), {},
       [=](Rng& r) { return things->GetAllByPlaceID(Draw(r, 11, 100)).has_value(); }},
      {"ThingRepository.Add", bench::PgbenchScript(thing_sql::kAdd, {"title", "description"}), {"title=Drill", "description=cordless"},
       [=](Rng&) { return things->Add({.title = "Drill", .description = "cordless"}).has_value(); }},
      {"ThingRepository.Update", bench::PgbenchScript(thing_sql::kUpdate, {"title", "description", "now", "id"}, set("id", 1, kThings)),
       {"title=Drill", "description=cordless", now},
       [=](Rng& r) { return !things->Update({.id = Draw(r, 1, kThings), .title = "Drill", .description = "cordless"}); }},
      {"TagRepository.Get", bench::PgbenchScript(tag_sql::kGet, {"id"}, set("id", 1, kTags)), {},
       [=](Rng& r) { return tags->Get(Draw(r, 1, kTags)).has_value(); }},
      {"TagRepository.Update", bench::PgbenchScript(tag_sql::kUpdate, {"title", "style", "now", "id"}, set("id", 1, kTags)),
       {"title=tools", "style=blue", now},
       [=](Rng& r) { return !tags->Update({.id = Draw(r, 1, kTags), .title = "tools", .style = "blue"}); }},
      {"ThingTagRepository.GetByPlaceID", bench::PgbenchScript(thing_tag_sql::kGetByPlaceID, {"id"}, mid), {},
       [=](Rng& r) { return thing_tags->GetByPlaceID(Draw(r, 11, 100)).has_value(); }},
      {"ThingTagRepository.Delete",
       bench::PgbenchScript(thing_tag_sql::kDelete, {"thing", "tag"}, set("thing", 1, kThings) + set("tag", 1, kTags)), {},
       [=](Rng& r) {
         // A loaded thing has two of the 100 tags, so at first about one draw in fifty names a
         // link that exists, and fewer as links are removed. What is measured is mainly a delete
         // that finds no row, on both sides alike.
         int64_t thing = Draw(r, 1, kThings);
         return !thing_tags->Delete({.thing_id = thing, .tag_id = Draw(r, 1, kTags)});
       }},
      {"PlaceImageRepository.Get", bench::PgbenchScript(place_image_sql::kGet, {"id"}, set("id", 1, kPlaces)), {},
       [=](Rng& r) { return place_images->Get(Draw(r, 1, kPlaces)).has_value(); }},
      {"PlaceImageRepository.Add", bench::PgbenchScript(place_image_sql::kAdd, {"place", "image"}, set("place", 1, kPlaces)),
       {"image=files/new.jpg"},
       [=](Rng& r) { return !place_images->Add({.place_id = Draw(r, 1, kPlaces), .image = "files/new.jpg"}); }},
      {"ThingImageRepository.GetByThingID", bench::PgbenchScript(thing_image_sql::kGetByThingID, {"id"}, set("id", 1, kThings)), {},
       [=](Rng& r) { return thing_images->GetByThingID(Draw(r, 1, kThings)).has_value(); }},
      {"ThingImageRepository.Add", bench::PgbenchScript(thing_image_sql::kAdd, {"thing", "image"}, set("thing", 1, kThings)),
       {"image=files/new.jpg"},
       [=](Rng& r) { return !thing_images->Add({.thing_id = Draw(r, 1, kThings), .image = "files/new.jpg"}); }},
      {"ThingNotificationRepository.Get", bench::PgbenchScript(thing_notification_sql::kGet, {"id"}, set("id", 1, kThings)), {},
       [=](Rng& r) { return reminders->Get(Draw(r, 1, kThings)).has_value(); }},
      {"ThingNotificationRepository.Update",
       bench::PgbenchScript(thing_notification_sql::kUpdate, {"date", "now", "id"}, set("id", 1, kThings)), {"date=" + date_text, now},
       [=](Rng& r) { return !reminders->Update({.thing_id = Draw(r, 1, kThings), .notification_date = date}); }},
      {"UserRepository.Get", bench::PgbenchScript(user_sql::kGet, {"name"}, set("name", 1, kUsers)), {},
       [=](Rng& r) { return users->Get(std::to_string(Draw(r, 1, kUsers))).has_value(); }},
      {"UserRepository.Update", bench::PgbenchScript(user_sql::kUpdatePassword, {"now", "hash", "id"}, set("id", 1, kUsers)),
       {now, "hash=" + hash},
       [=](Rng& r) { return !users->Update({.id = Draw(r, 1, kUsers), .username = {}, .password = hash}); }},
  };
}

// One database serves the whole table, so with --only an operation may meet different data than in
// a full run, where earlier writes came before it.
void RunTable(const Options& o, PgCluster& cluster) {
  std::string dbname = cluster.CreateDatabase();
  LoadTable(cluster, dbname);
  int most = 1;
  for (int c : o.clients) most = std::max(most, c);
  // As many connections as clients, as pgbench opens.
  auto pool = OpenBenchPool(cluster, dbname, most);
  std::printf("%-38s %7s %12s %12s %7s\n", "operation", "clients", "repo/s", "pgbench/s", "ratio");
  for (const Op& op : TableOps(pool)) {
    // A plain, case-sensitive search in the name: "Image" selects the entries of both image
    // repositories.
    if (!o.only.empty() && op.name.find(o.only) == std::string::npos) continue;
    for (int clients : o.clients) {
      // Alternating slices, so a change in the machine's background load hits both sides alike.
      int rounds = std::max(1, static_cast<int>(o.seconds / 2));
      // Slices last about two seconds: 10 s makes five of 2 s, 5 s makes two of 2.5 s, and
      // anything under 4 s is a single slice.
      double slice = o.seconds / rounds;
      double ours = 0, theirs = 0;
      int64_t failed = 0;
      for (int r = 0; r < rounds; ++r) {
        int64_t f = 0;
        // Adding each rate divided by the number of rounds gives the mean rate. Only the first
        // slice gets the full warm-up; later ones start with the pool open and the caches filled,
        // so 0.2 s is enough for the new threads to get going.
        ours += RunOurs(op.call, clients, r == 0 ? o.warmup : 0.2, slice, &f) / rounds;
        theirs += RunPgbench(cluster, dbname, op, clients, r == 0 ? o.warmup : 0, slice) / rounds;
        failed += f;
      }
      // Above 1 the repository is faster than pgbench. A ratio of 0.00 means pgbench gave no rate.
      std::printf("%-38s %7d %12.0f %12.0f %7.2f\n", op.name.c_str(), clients, ours, theirs,
                  theirs > 0 ? ours / theirs : 0.0);
      if (failed > 0) std::printf("  (%lld failed calls)\n", static_cast<long long>(failed));
      // Shows each result as it comes, even when the output goes to a file or a pipe, since a full
      // table takes many minutes.
      std::fflush(stdout);
    }
  }
}

// ---- Scale ----

constexpr int kScalePlaces = 10000;
constexpr int kScaleMid = 55;  // level 1: itself, 550-559 and 5500-5599, 111 places
// Three letters are the least from which a pattern like '%kwz%' gives a trigram index a whole
// trigram to look up. The loader spells the same letters in its matching rows, so the two must
// change together.
constexpr const char* kSearchText = "kwz";

// 10,000 places and `things` things. The first 1,000 things lie the same way at both sizes: 100
// in the subtree of the mid-level place, 30 of them (and 20 outside it) matching the search
// text; the rest lie in places 6000-9999, outside that subtree, and never match (md5 text holds
// no k, w or z), so both sizes read the same rows.
void LoadScale(const PgCluster& cluster, const std::string& dbname, int things) {
  // Of the first 1,000 things, every twentieth (20, 40, ...) matches by title and those halfway
  // between (10, 30, ...) by description, in mixed case so that only a case-insensitive search
  // finds them. Things 1 to 100 go one each to places 5500-5599, below place 55. Those from 1001
  // on go to places such as 6000, whose ancestors are 600, 60 and 6, so they never enter that
  // subtree.
  cluster.Psql(dbname,
               fmt::format("INSERT INTO place (title, parent_id) SELECT 'place ' || i, "
                           "CASE WHEN i <= 10 THEN NULL ELSE (i / 10) END FROM generate_series(1, {0}) i;"
                           "INSERT INTO thing (title, description) SELECT CASE WHEN i % 20 = 0 THEN 'Kwzx box ' || i "
                           "ELSE 'thing ' || md5(i::text) END, CASE WHEN i % 20 = 10 THEN 'a KWZ part' ELSE "
                           "md5('d' || i) END FROM generate_series(1, 1000) i;"
                           "INSERT INTO place_thing (place_id, thing_id) SELECT CASE WHEN i <= 100 THEN 5500 + i % 100 "
                           "ELSE 100 + i % 400 END, i FROM generate_series(1, 1000) i;"
                           "INSERT INTO thing (title, description) SELECT 'item ' || md5(i::text), md5('d' || i) "
                           "FROM generate_series(1001, {1}) i;"
                           "INSERT INTO place_thing (place_id, thing_id) SELECT 6000 + i % 4000, i "
                           "FROM generate_series(1001, {1}) i;"
                           "INSERT INTO tag (title, style) SELECT 'tag ' || i, '' FROM generate_series(1, 20) i;"
                           "INSERT INTO thing_tag (thing_id, tag_id) SELECT i, 1 + i % 20 FROM generate_series(1, {1}) i;"
                           "INSERT INTO place_image (place_id, image) SELECT i, 'files/p' || i FROM generate_series(1, {0}) i;"
                           "INSERT INTO thing_image (thing_id, image) SELECT i, 'files/t' || i FROM generate_series(1, {1}) i;",
                           kScalePlaces, things));
  // What autovacuum would have done by then: statistics, and the trigram indexes' pending lists merged.
  cluster.Psql(dbname, "VACUUM ANALYZE");
}

// The plan's scan nodes, one line: tells whether the trigram index is used.
std::string PlanSummary(const PgCluster& cluster, const std::string& dbname, const std::string& sql) {
  // Plain EXPLAIN plans the statement without running it, and leaving out the costs keeps figures
  // out of the summary. The statement must have its values written in, as there is nothing here to
  // supply a parameter.
  std::string plan = cluster.Psql(dbname, "EXPLAIN (COSTS OFF) " + sql);
  std::string out;
  size_t pos = 0;
  while (pos < plan.size()) {
    size_t end = plan.find('\n', pos);
    // The last line may lack a newline; it then ends where the text ends, and the step past it
    // below finishes the loop.
    if (end == std::string::npos) end = plan.size();
    std::string line = plan.substr(pos, end - pos);
    if (line.find("Scan") != std::string::npos) {
      // Drops the indentation and the arrow: "  ->  Seq Scan on thing t" becomes "Seq Scan on
      // thing t".
      size_t first = line.find_first_not_of(" ->");
      if (!out.empty()) out += "; ";
      out += line.substr(first == std::string::npos ? 0 : first);
    }
    pos = end + 1;
  }
  return out;
}

// Measures each size in a new database and prints only after both are done, since every line
// compares the two.
void RunScale(const Options& o, PgCluster& cluster) {
  using namespace repositories;
  struct Read {
    const char* name;
    double goal;  // the largest ratio 100k/1k the read may reach
    std::function<size_t(int&)> call;
  };
  const int sizes[2] = {1000, 100000};
  // Microseconds per call, first by size, then by read. The second dimension is fixed, so adding a
  // read means widening these arrays and the loop that prints them.
  double cost[2][5] = {};
  size_t rows[2][5] = {};
  std::string plans[2], subtree_plans[2][4];
  double goals[5] = {};
  // Points at string literals, so the names remain valid after the list of reads, which is rebuilt
  // for each size, is gone.
  const char* names[5] = {};
  for (int s = 0; s < 2; ++s) {
    std::string dbname = cluster.CreateDatabase();
    LoadScale(cluster, dbname, sizes[s]);
    // One connection for one calling thread, so the rate turned upside down is the time of a
    // single call, with no waiting for others.
    auto pool = OpenBenchPool(cluster, dbname, 1);
    ThingRepository things(pool);
    ThingTagRepository thing_tags(pool);
    PlaceImageRepository place_images(pool);
    ThingImageRepository thing_images(pool);
    const std::vector<Read> reads = {
        {"ThingRepository.GetAllByPlaceID", 2, [&](int&) { return things.GetAllByPlaceID(kScaleMid).value().size(); }},
        {"ThingTagRepository.GetByPlaceID", 2, [&](int&) { return thing_tags.GetByPlaceID(kScaleMid).value().size(); }},
        {"PlaceImageRepository.GetByPlaceID", 2,
         [&](int&) { return place_images.GetByPlaceID(kScaleMid).value().size(); }},
        {"ThingImageRepository.GetByPlaceID", 2,
         [&](int&) { return thing_images.GetByPlaceID(kScaleMid).value().size(); }},
        {"ThingRepository.Search", 3, [&](int&) { return things.Search(kSearchText).value().size(); }},
    };
    for (size_t i = 0; i < reads.size(); ++i) {
      names[i] = reads[i].name;
      goals[i] = reads[i].goal;
      int unused = 0;
      // One call outside the timing records the row count, which must agree between the sizes for
      // the costs to be comparable.
      rows[s][i] = reads[i].call(unused);
      // The timed part lasts at least one second, so --quick, where a third of the time would be
      // 0.67 s, still measures for 1 s.
      double per_second = RunOurs([&](Rng&) { int u = 0; return reads[i].call(u) > 0; }, 1, o.warmup / 2,
                                  std::max(1.0, o.seconds / 3));
      // Turns calls per second into microseconds per call: 4,000 per second gives 250. Without any
      // calls the cost is 0, which the ratio below guards against.
      cost[s][i] = per_second > 0 ? 1e6 / per_second : 0;
    }
    // Explains the query written here, not the statement the repository sends, so a change to the
    // repository's search does not show in this plan by itself.
    plans[s] = PlanSummary(cluster, dbname,
                           fmt::format("SELECT t.id FROM thing t JOIN place_thing p ON p.thing_id = t.id WHERE t.title "
                                       "ILIKE '%{0}%' OR t.description ILIKE '%{0}%' ORDER BY t.updated_at DESC",
                                       kSearchText));
    // In the same order as the first four reads, because the plans are printed under names[i].
    const std::string_view subtree_sql[4] = {thing_sql::kGetAllByPlaceID, thing_tag_sql::kGetByPlaceID,
                                             place_image_sql::kGetByPlaceID, thing_image_sql::kGetByPlaceID};
    for (int i = 0; i < 4; ++i) {
      std::string subtree(subtree_sql[i]);
      // Puts the place id where the parameter stood, as EXPLAIN gets no arguments. Each statement
      // needs exactly one $1: with none, replace throws std::out_of_range, and a second one would
      // stay in the text.
      subtree.replace(subtree.find("$1"), 2, std::to_string(kScaleMid));
      subtree_plans[s][i] = PlanSummary(cluster, dbname, subtree);
      // Setting the variable to anything, even to nothing, turns this on. Unlike the summary,
      // EXPLAIN ANALYZE runs the read, after its timing is over.
      if (std::getenv("NOOKERY_BENCH_EXPLAIN"))
        std::printf("%s\n", cluster.Psql(dbname, "EXPLAIN ANALYZE " + subtree).c_str());
    }
  }
  std::printf("\nscale: %d places, things %d -> %d, mid-level place %d, search \"%s\"\n", kScalePlaces, sizes[0],
              sizes[1], kScaleMid, kSearchText);
  std::printf("%-38s %6s %12s %12s %7s %5s\n", "read", "rows", "us/call 1k", "us/call 100k", "ratio", "goal");
  for (int i = 0; i < 5; ++i) {
    // How much dearer the read gets with a hundred times the things: 200 us growing to 300 us is
    // 1.50. As both sizes read the same rows, a ratio near 1 means the cost follows the rows read
    // and not the size of the table.
    double ratio = cost[0][i] > 0 ? cost[1][i] / cost[0][i] : 0;
    std::printf("%-38s %6zu %12.1f %12.1f %7.2f %5.0f%s%s\n", names[i], rows[1][i], cost[0][i], cost[1][i], ratio,
                goals[i], ratio > goals[i] ? "  (over the goal)" : "",
                rows[0][i] != rows[1][i] ? "  (row counts differ!)" : "");
  }
  std::printf("search plan at 1k:   %s\nsearch plan at 100k: %s\n", plans[0].c_str(), plans[1].c_str());
  for (int i = 0; i < 4; ++i) {
    std::printf("%s plan at 1k:   %s\n", names[i], subtree_plans[0][i].c_str());
    std::printf("%s plan at 100k: %s\n", names[i], subtree_plans[1][i].c_str());
    // Matches thing and every table whose name begins with it, such as thing_tag, but not
    // place_thing. Only the large size is checked, since on a small table a sequential scan can be
    // the cheapest plan.
    if (subtree_plans[1][i].find("Seq Scan on thing") != std::string::npos)
      std::printf("  (sequential scan of a thing table!)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bench::Args args(argc, argv, kUsage);
  while (args.Next()) {
    if (args.Is("--seconds")) {
      o.seconds = args.Double();
    } else if (args.Is("--quick")) {
      // Options apply in the order given, so the later one wins: "--seconds 5 --quick" runs 2 s,
      // while "--quick --seconds 5" runs 5 s with the short warm-up.
      o.seconds = 2;
      o.warmup = 0.5;
    } else if (args.Is("--only")) {
      // Narrows the table only; the scale run still follows unless --no-scale is given too.
      o.only = args.Value();
    } else if (args.Is("--clients")) {
      o.clients = args.Ints();
    } else if (args.Is("--no-scale")) {
      o.scale = false;
    } else if (args.Is("--scale-only")) {
      o.table = false;
    } else if (args.Is("--client-cpus")) {
      o.client_cpus = args.Value();
    } else if (args.Is("--server-cpus")) {
      o.server_cpus = args.Value();
    } else {
      return args.Fail();
    }
  }
  // Rejected before a cluster is started: without a positive time there is no rate to compute, and
  // without clients the table would have no rows.
  if (o.seconds <= 0 || o.clients.empty()) return args.Fail();
  // Split the cores so the server does not compete with the clients: the lower part for this
  // process and pgbench, the upper part for PostgreSQL (its backends inherit the postmaster's).
  bench::DefaultSplit(o.client_cpus, o.server_cpus);
  // Takes the core lists after DefaultSplit has had its chance to fill them in, so this must stay
  // below that call.
  auto& cluster = bench::StartSplit(o.client_cpus, o.server_cpus);
  std::printf("cores: clients %s, server %s; %.0f s per run after %.1f s warm-up\n",
              o.client_cpus.empty() ? "all" : o.client_cpus.c_str(), o.server_cpus.empty() ? "all" : o.server_cpus.c_str(),
              o.seconds, o.warmup);
  // The two parts share the cluster but not their data: each creates its own databases, so either
  // can run alone.
  if (o.table) RunTable(o, cluster);
  if (o.scale) RunScale(o, cluster);
  return 0;
}
