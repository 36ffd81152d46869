// The search over a generated household (generate.sql): the median time of one search for a
// 3-letter, a 6-letter and a misspelt text; its throughput against pgbench sending the very
// statements the search sent, with the same clients; the cost at 100,000 against 1,000
// things; and for broad and narrow texts the median time of one search at 1 and 16 clients next
// to the plainest statement that lists the same things (checked equal). See bench/README.md.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/support.hpp"
#include "internal/repositories/search_repository.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using namespace nookery;
using nookery::testing::PgCluster;
using bench::OpenBenchPool;

// The defaults of a run, which main overwrites from the command line. The two client lists are
// separate: clients is for the comparison with pgbench, text_clients for the comparison with the
// plain statement.
struct Options {
  // The length of one measurement, not of the whole run: each text, client count and side takes
  // this long again.
  double seconds = 5;
  // Timed searches per query in TimeOne, at both database sizes.
  int samples = 300;
  std::vector<int> clients{1, 8};
  bool scale = true;
  std::vector<int> text_clients{1, 16};
  // While both CPU lists are empty, DefaultSplit chooses them.
  std::string client_cpus;
  std::string server_cpus;
};

struct Query {
  const char* name;
  const char* text;
};
// The order matters: main stores the medians of the large database by position and reads them back
// by the same index in the scale table.
constexpr Query kQueries[] = {{"3 letters", "дре"}, {"6 letters", "отверт"}, {"misspelt", "отвертак"}};

// Passes every statement on and keeps a copy of the statements of the last search when asked.
class RecordingPool final : public db::Pool {
 public:
  explicit RecordingPool(std::shared_ptr<db::Pool> inner) : inner_(std::move(inner)) {}
  struct Statement {
    std::string sql;
    std::vector<std::string> params;
  };
  // Switching on drops the earlier statements, switching off keeps them. So Record(true), one
  // search, Record(false) leaves exactly that search's statements to be read at leisure.
  void Record(bool on) {
    std::lock_guard lock(mu_);
    recording_ = on;
    if (on) statements_.clear();
  }
  // Returns a copy made under the lock, which stays valid when a later recording clears the list.
  std::vector<Statement> statements() {
    std::lock_guard lock(mu_);
    return statements_;
  }

  // Only statements sent through this method are recorded. Those run inside a transaction from
  // Begin go to the inner pool unseen.
  Result<db::Rows> Query(std::string_view sql, std::span<const db::Param> params) override {
    {
      // The lock ends with this block, before the statement is sent. Held any longer, it would
      // make concurrent clients wait for each other's database calls and spoil the throughput
      // figures.
      std::lock_guard lock(mu_);
      if (recording_) {
        // Text and parameters are copied, because the views passed in need not outlive the call.
        Statement s{std::string(sql), {}};
        for (const auto& p : params) s.params.push_back(p.is_null() ? std::string() : p.value());
        statements_.push_back(std::move(s));
      }
    }
    return inner_->Query(sql, params);
  }
  Result<db::Transaction> Begin(db::IsolationLevel level) override { return inner_->Begin(level); }
  MaybeError Ping() override { return inner_->Ping(); }
  Stats GetStats() const override { return inner_->GetStats(); }

 private:
  std::shared_ptr<db::Pool> inner_;
  // Guards recording_ and statements_. inner_ is set once in the constructor and needs no lock.
  std::mutex mu_;
  bool recording_ = false;
  std::vector<Statement> statements_;
};

// Fills a database by running generate.sql through psql, with the number of things passed as a
// psql variable. The password travels in the environment, which the shell and psql inherit, and
// stays set for this process afterwards.
void Load(const PgCluster& cluster, const std::string& dbname, int things) {
  ::setenv("PGPASSWORD", cluster.password().c_str(), 1);
  // The environment variable wins over the path built into the program, so the bench can also run
  // against a source tree that has been moved.
  std::string source = std::getenv("NOOKERY_SOURCE_DIR") ? std::getenv("NOOKERY_SOURCE_DIR") : NOOKERY_SOURCE;
  std::string cmd = fmt::format(
      "/usr/lib/postgresql/15/bin/psql -X -q -h {} -p {} -U {} -d {} -v things={} -f {} >/dev/null 2>&1",
      cluster.host(), cluster.port(), cluster.user(), dbname, things,
      bench::ShellQuote(source + "/bench/search/generate.sql"));
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "loading %d things failed: %s\n", things, cmd.c_str());
    std::exit(1);
  }
}

// Sets both spellings to the same text. Callers replace the alternative before they search, and
// the other fields keep their defaults, among them the limit that CompareTexts hands to the plain
// statement.
models::SearchQuery MakeQuery(const char* text) {
  models::SearchQuery q;
  q.text = text;
  q.alternative = text;  // what the handler passes for these texts is computed below
  return q;
}

// All three values are in milliseconds.
struct Spread {
  double median = 0, p10 = 0, p90 = 0;
};

// Times of one search in ms, one client, after a warm-up.
Spread TimeOne(const repositories::SearchRepository& repo, const models::SearchQuery& q, int samples) {
  for (int i = 0; i < 20; ++i) (void)repo.Search(q);
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto r = repo.Search(q);
    // The time is taken before the result is looked at, so the check for failure is not part of
    // the sample.
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!r) {
      std::fprintf(stderr, "search failed: %s\n", r.error().message().c_str());
      std::exit(1);
    }
  }
  return {bench::Median(ms), bench::Percentile(ms, 0.1), bench::Percentile(ms, 0.9)};
}

// Gives searches per second in a closed loop: each thread starts its next search as soon as the
// last one returns, so the load never exceeds the number of clients.
double RunOurs(const repositories::SearchRepository& repo, const models::SearchQuery& q, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0};
  std::atomic<bool> counting{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        (void)repo.Search(q);
        // Counts by completion: a search begun during the warm-up second but finished after it is
        // included, one still running at the end is not. Relaxed order is enough, since the
        // counter carries no other data between threads.
        if (counting.load(std::memory_order_relaxed)) calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(1.0));
  counting = true;
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // The count is read first and the clock right after it, both before stop is set, so the wait for
  // the last searches to finish stays out of the rate.
  const int64_t n = calls.load();
  // The measured time is used rather than the requested one, since a sleep may overrun.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  for (auto& t : threads) t.join();
  return static_cast<double>(n) / elapsed;
}

// The recorded statements as one pgbench transaction: $n of statement k becomes :s<k>_<n>.
double RunPgbench(const PgCluster& cluster, const std::string& dbname,
                  const std::vector<RecordingPool::Statement>& statements, int clients, double seconds) {
  bench::PgbenchRun run;
  run.dbname = dbname;
  run.clients = clients;
  // All statements of a search go into one script, so one pgbench transaction stands for one
  // search and its rate compares directly with RunOurs.
  for (size_t k = 0; k < statements.size(); ++k) {
    const auto& s = statements[k];
    std::vector<std::string> names;
    for (size_t n = 0; n < s.params.size(); ++n) {
      // The statement's index keeps the names apart: the second parameter of statement 0 becomes
      // s0_2, and that of statement 1 becomes s1_2.
      names.push_back(fmt::format("s{}_{}", k, n + 1));
      run.defines.push_back(names.back() + "=" + s.params[n]);
    }
    run.script += bench::PgbenchScript(s.sql, names);
  }
  // Runs the same script for the given time. A failed run prints pgbench's output and yields 0,
  // which the caller's ratio must allow for.
  auto once = [&](int secs) {
    run.seconds = secs;
    const auto result = bench::RunPgbench(cluster, run);
    if (result.tps == 0) std::fprintf(stderr, "pgbench failed:\n%s\n", result.output.c_str());
    return result.tps;
  };
  // A first second whose result is thrown away, as a warm-up like the one in RunOurs.
  once(1);
  // Rounds to whole seconds with at least one: 2.5 becomes 3, and 0.2 becomes 1 instead of 0.
  return once(std::max(1, static_cast<int>(seconds + 0.5)));
}


// Texts from narrow to a word in half the descriptions, with the alternative the handler passes.
struct Text {
  const char* what;
  const char* text;
  // Passed to the search and to the plain statement beside the text. For дре it is lht, which the
  // same keys give in the other keyboard layout.
  const char* alternative;
  bool second_pass = false;  // found only through the stored words, which the plain statement skips
};
// Holds the three texts of kQueries as well, with the alternatives that Alternative gives, so the
// two must be changed together.
constexpr Text kTexts[] = {
    {"half the descriptions", "лежит", "kt;bn"},
    {"house (every thing)", "Дом", "Ljv"},
    {"room near the top", "kitchen", "лшесрут"},
    {"ten tags", "инструмент", "bycnhevtyn"},
    {"title prefix", "box", ",jx"},
    {"inside titles", "ерт", "thn"},
    {"6 letters", "отверт", "jndthn"},
    {"misspelt", "отвертак", "jndthnfr", true},
    {"accents", "etagere", "уефпуку"},
    {"3 letters", "дре", "lht"},
};

// The plainest statement that lists the things the search lists when its first pass fills the
// limit: every match ranked at once from the stored folded columns, all sorted.
constexpr std::string_view kPlainThings = R"SQL(
WITH RECURSIVE q AS (
  SELECT search_fold($1) AS fa, search_fold($2) AS fb, search_contains($1) AS ca, search_contains($2) AS cb,
         search_word_start($1) AS wa, search_word_start($2) AS wb),
hit_places (id) AS (
  SELECT p.id FROM place p, q WHERE p.title_fold LIKE ANY (ARRAY[q.ca, q.cb])
  UNION SELECT p.id FROM place p JOIN hit_places h ON p.parent_id = h.id)
SELECT t.id FROM thing t JOIN place_thing pt ON pt.thing_id = t.id, q,
LATERAL (SELECT CASE
  WHEN t.title_fold IN (q.fa, q.fb) THEN 0
  WHEN starts_with(t.title_fold, q.fa) OR starts_with(t.title_fold, q.fb) THEN 1
  WHEN t.title_fold ~ q.wa OR t.title_fold ~ q.wb THEN 2
  WHEN t.title_fold LIKE ANY (ARRAY[q.ca, q.cb]) THEN 3
  WHEN EXISTS (SELECT 1 FROM thing_tag tt JOIN tag g ON g.id = tt.tag_id
               WHERE tt.thing_id = t.id AND g.title_fold LIKE ANY (ARRAY[q.ca, q.cb])) THEN 4
  WHEN pt.place_id IN (SELECT id FROM hit_places) THEN 5
  WHEN t.description_fold LIKE ANY (ARRAY[q.ca, q.cb])
    OR EXISTS (SELECT 1 FROM thing_details d WHERE d.thing_id = t.id AND d.search_text LIKE ANY (ARRAY[q.ca, q.cb]))
    THEN 6 END AS rank) r
WHERE r.rank IS NOT NULL
ORDER BY r.rank, t.title_fold COLLATE "C", t.title, t.id LIMIT $3
)SQL";

// The median time of one call at the given number of clients, each calling for `seconds`.
template <typename Call>
double MedianAt(int clients, double seconds, Call call) {
  std::mutex mu;
  std::vector<double> all;
  std::vector<std::thread> threads;
  // One deadline for all threads, set before they start, so each thread's untimed first call also
  // uses up some of it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      std::vector<double> mine;
      call();
      // Takes at least three samples even past the deadline. With 5 s and calls of 4 s, the
      // untimed call ends at 4 s and the timed ones at 8, 12 and 16 s.
      while (std::chrono::steady_clock::now() < end || mine.size() < 3) {
        auto start = std::chrono::steady_clock::now();
        call();
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      // Each thread gathers its times privately and merges them once at the end, so no timed call
      // waits for this lock.
      std::lock_guard lock(mu);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  return all.empty() ? 0 : bench::Median(all);
}

// The text and blanks up to width characters (printf pads by bytes).
std::string Padded(std::string_view text, std::size_t width) {
  std::size_t chars = 0;
  // Counts the bytes that do not continue a UTF-8 character (those not of the form 10xxxxxx).
  // "дре" is 6 bytes but 3 characters, so a width of 11 adds 8 blanks. Longer text is not cut.
  for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return std::string(text) + std::string(chars < width ? width - chars : 0, ' ');
}

// Checks each text once for equal results, then times both sides at each client count. The pool
// given should be the one behind the repository, so that both sides pay the same cost for it.
void CompareTexts(const repositories::SearchRepository& repo, db::Pool& pool, const std::vector<int>& clients,
                  double seconds) {
  std::printf("\n%-22s %-11s %7s", "text", "", "clients");
  std::printf(" %10s %10s %12s  %s\n", "search", "plain", "plain/search", "things (same as plain)");
  for (const auto& t : kTexts) {
    auto query = MakeQuery(t.text);
    query.alternative = t.alternative;
    // Uses the query's own limit, without which the two lists could differ in length.
    auto plain_things = [&] {
      return db::Exec(pool, nullptr, kPlainThings,
                      {db::Param::Text(query.text), db::Param::Text(query.alternative), db::Param::Int(query.limit)});
    };
    auto ours = repo.Search(query);
    auto plain = plain_things();
    if (!ours || !plain) {
      std::fprintf(stderr, "%s failed\n", t.text);
      std::exit(1);
    }
    // Same means the same ids in the same order, not just the same set. A row whose id cannot be
    // read counts as different.
    bool same = plain->size() == static_cast<int>(ours->things.size());
    for (int i = 0; same && i < plain->size(); ++i) {
      auto id = (*plain)[i].Int(0);
      same = id && *id == ours->things[i].id;
    }
    for (int c : clients) {
      const double mine = MedianAt(c, seconds, [&] { (void)repo.Search(query); });
      const double theirs = MedianAt(c, seconds, [&] { (void)plain_things(); });
      // A ratio above 1 means the search is faster: 4 ms against 12 ms prints 3.0. For a
      // second_pass text the outcome of the comparison is not shown, and a difference elsewhere is
      // printed without ending the run.
      std::printf("%-22s %s %7d %8.2fms %8.2fms %12.1f  %zu (%s)\n", t.what, Padded(t.text, 11).c_str(), c, mine, theirs,
                  mine > 0 ? theirs / mine : 0.0, ours->things.size(),
                  t.second_pass ? "plain lists the first pass only" : same ? "same" : "DIFFERENT");
      std::fflush(stdout);
    }
  }
}
}  // namespace

// The layout switch lives with the handler; the bench links only the repository, so the
// alternatives of its three texts are written out here.
static const char* Alternative(const char* text) {
  // Copied into a string so that == compares the characters and not the pointers. A text not
  // listed here is returned as its own alternative.
  std::string t = text;
  if (t == "дре") return "lht";
  if (t == "отверт") return "jndthn";
  if (t == "отвертак") return "jndthnfr";
  return text;
}

int main(int argc, char** argv) {
  Options o;
  bench::Args args(argc, argv,
                   "search_bench [--seconds S] [--samples N] [--clients 1,8] [--text-clients 1,16] [--no-scale]\n"
                   "             [--client-cpus A-B] [--server-cpus C-D]\n");
  while (args.Next()) {
    if (args.Is("--seconds")) {
      o.seconds = args.Double();
    } else if (args.Is("--samples")) {
      // Fewer than ten samples would say little about the 10th and 90th percentiles, so --samples
      // 3 runs ten.
      o.samples = std::max(10, args.Int());
    } else if (args.Is("--clients")) {
      o.clients = args.Ints();
    } else if (args.Is("--text-clients")) {
      o.text_clients = args.Ints();
    } else if (args.Is("--no-scale")) {
      o.scale = false;
    } else if (args.Is("--client-cpus")) {
      o.client_cpus = args.Value();
    } else if (args.Is("--server-cpus")) {
      o.server_cpus = args.Value();
    } else {
      return args.Fail();
    }
  }
  // Both lists must be settled before StartSplit, which starts the server on its cores and then
  // pins this process. Threads and pgbench runs started later inherit that pinning.
  bench::DefaultSplit(o.client_cpus, o.server_cpus);
  auto& cluster = bench::StartSplit(o.client_cpus, o.server_cpus);
  const std::string big = cluster.CreateDatabase();
  std::printf("cores: clients %s, server %s\n", o.client_cpus.c_str(), o.server_cpus.c_str());

  Load(cluster, big, 100000);
  // psql ends its answer with a newline.
  auto count = [&](const char* table) {
    return std::atoll(cluster.Psql(big, fmt::format("SELECT count(*) FROM {}", table)).c_str());
  };
  std::printf("100,000 things, %lld places, %lld tags\n", count("place"), count("tag"));

  // The pool is sized for the larger of the two client lists, 16 connections with the defaults, as
  // both comparisons share it.
  int max_clients = std::max(*std::max_element(o.clients.begin(), o.clients.end()),
                             *std::max_element(o.text_clients.begin(), o.text_clients.end()));
  auto recording = std::make_shared<RecordingPool>(OpenBenchPool(cluster, big, max_clients));
  repositories::SearchRepository repo(recording);

  std::vector<double> medians_big;
  std::printf("\n%-10s %-10s %9s %9s %9s %6s  %s\n", "query", "text", "median", "p10", "p90", "stmts", "things found");
  for (const auto& q : kQueries) {
    auto query = MakeQuery(q.text);
    query.alternative = Alternative(q.text);
    recording->Record(true);
    auto result = repo.Search(query);
    // Recording stops before TimeOne, so the timed searches do no copying and the statement count
    // printed below is that of a single search.
    recording->Record(false);
    Spread s = TimeOne(repo, query, o.samples);
    medians_big.push_back(s.median);
    std::printf("%-10s %-10s %7.2fms %7.2fms %7.2fms %6zu  %zu (first: %s)\n", q.name, q.text, s.median, s.p10, s.p90,
                recording->statements().size(), result ? result->things.size() : 0,
                result && !result->things.empty() ? result->things[0].title.c_str() : "-");
  }

  CompareTexts(repo, *recording, o.text_clients, o.seconds);

  std::printf("\n%-10s %7s %12s %12s %7s\n", "query", "clients", "search/s", "pgbench/s", "ratio");
  for (const auto& q : kQueries) {
    auto query = MakeQuery(q.text);
    query.alternative = Alternative(q.text);
    // Recorded anew for each query, because Record(true) has dropped the previous query's
    // statements. The list then serves all client counts.
    recording->Record(true);
    (void)repo.Search(query);
    recording->Record(false);
    auto statements = recording->statements();
    for (int c : o.clients) {
      // The two sides run one after the other, never together, so they do not compete for the
      // server.
      double ours = RunOurs(repo, query, c, o.seconds);
      double theirs = RunPgbench(cluster, big, statements, c, o.seconds);
      // Below 1 the search is slower than its bare statements: 900 against 1,000 per second prints
      // 0.90. A failed pgbench run prints 0.00.
      std::printf("%-10s %7d %12.0f %12.0f %7.2f\n", q.name, c, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
      std::fflush(stdout);
    }
  }

  if (o.scale) {
    const std::string small = cluster.CreateDatabase();
    Load(cluster, small, 1000);
    // One connection is enough, since TimeOne searches from a single thread.
    repositories::SearchRepository small_repo(OpenBenchPool(cluster, small, 1));
    std::printf("\n%-10s %12s %12s %7s\n", "query", "1,000", "100,000", "ratio");
    for (size_t i = 0; i < std::size(kQueries); ++i) {
      auto query = MakeQuery(kQueries[i].text);
      query.alternative = Alternative(kQueries[i].text);
      Spread s = TimeOne(small_repo, query, o.samples);
      // How much the time grows for a hundred times the things: 0.5 ms against 2 ms prints 4.00.
      std::printf("%-10s %10.2fms %10.2fms %7.2f\n", kQueries[i].name, s.median, medians_big[i],
                  medians_big[i] / s.median);
    }
  }
  return 0;
}
