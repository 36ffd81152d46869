// nookery-admin check [--repair]: integrity problems the API cannot see or make any more.
//
//   - places whose parent chain loops (made before moves were checked, or by hand in SQL): no
//     tree shows them; --repair makes the lowest id of each loop a top-level place
//   - image rows whose file is missing under web/files
//   - files directly in web/files that no image row names (left by a crash between file and row)
//   - things in no place
//
// Exit status 0 when nothing is wrong (after the repair), 1 when something is.

#include <libpq-fe.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cmd/admin/commands.hpp"
#include "internal/services/files/files.hpp"

namespace nookery::admin {

namespace {

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using PgResult = std::unique_ptr<PGresult, ResultClearer>;

// Each loop once: its lowest id and its members, lowest first.
constexpr std::string_view kCycles = R"sql(
WITH RECURSIVE walk (start, id) AS (
    SELECT id, parent_id FROM place WHERE parent_id IS NOT NULL
  UNION
    SELECT w.start, p.parent_id FROM walk w JOIN place p ON p.id = w.id WHERE p.parent_id IS NOT NULL
), on_cycle AS (
  SELECT DISTINCT start AS id FROM walk WHERE id = start
)
SELECT lowest, string_agg(id::text, ' -> ' ORDER BY id)
FROM (SELECT c.id, (SELECT min(w.id) FROM walk w WHERE w.start = c.id) AS lowest FROM on_cycle c) loops
GROUP BY lowest ORDER BY lowest)sql";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class Db {
 public:
  explicit Db(PGconn* conn) : conn_(conn) {}
  // Rows of text, or nothing with the error kept.
  std::optional<std::vector<std::vector<std::string>>> Rows(std::string_view sql) {
    PgResult r(PQexec(conn_, std::string(sql).c_str()));
    auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      error = Trim(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn_));
      return std::nullopt;
    }
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      std::vector<std::string> row;
      for (int j = 0; j < PQnfields(r.get()); ++j) row.emplace_back(PQgetvalue(r.get(), i, j));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  std::string error;

 private:
  PGconn* conn_;
};

}  // namespace

int Check(const Context& context, const Args& args) {
  bool repair = false;
  for (const auto& arg : args) {
    if (arg == "--repair" || arg == "-repair") {
      repair = true;
    } else {
      return UsageOf("check");
    }
  }
  Conn conn(PQconnectdb(context.Conninfo().c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return Fail(Trim(conn ? PQerrorMessage(conn.get()) : "out of memory"));
  }
  Db db(conn.get());
  int problems = 0;

  // Loops are found and broken in one transaction, so a move made meanwhile cannot slip between.
  if (!db.Rows("BEGIN ISOLATION LEVEL SERIALIZABLE")) return Fail(db.error);
  auto cycles = db.Rows(kCycles);
  if (!cycles) return Fail(db.error);
  for (const auto& cycle : *cycles) {
    std::cout << "place cycle: " << cycle[1] << (repair ? "; place " + cycle[0] + " is now a top-level place" : "")
              << '\n';
  }
  if (repair && !cycles->empty()) {
    std::string ids;
    for (const auto& cycle : *cycles) ids += (ids.empty() ? "" : ",") + cycle[0];
    // The ids come from the database as integers; nothing from outside is spliced in.
    if (!db.Rows("UPDATE place SET parent_id = NULL, updated_at = now() WHERE id IN (" + ids + ")")) return Fail(db.error);
  } else {
    problems += static_cast<int>(cycles->size());
  }
  if (!db.Rows("COMMIT")) return Fail(db.error);

  // Image rows and files.
  namespace fs = std::filesystem;
  auto images = db.Rows("SELECT 'place', id, image FROM place_image UNION ALL SELECT 'thing', id, image FROM thing_image "
                        "ORDER BY 1, 2");
  if (!images) return Fail(db.error);
  std::set<std::string> named;
  for (const auto& row : *images) {
    named.insert(row[2]);
    std::error_code ec;
    if (!fs::is_regular_file(context.web_dir / fs::path(row[2]).relative_path(), ec)) {
      std::cout << row[0] << " image " << row[1] << ": its file " << row[2] << " is missing\n";
      ++problems;
    }
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(context.web_dir / "files", ec)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(ec) || name.starts_with(".")) continue;
    // A thumbnail belongs to its photo's row.
    std::string owner = "/files/" + name;
    if (owner.ends_with(services::files::kThumbnailSuffix)) {
      owner.resize(owner.size() - services::files::kThumbnailSuffix.size());
    }
    if (!named.contains(owner)) {
      std::cout << "file /files/" << name << " belongs to no image row\n";
      ++problems;
    }
  }

  auto homeless = db.Rows("SELECT t.id FROM thing t WHERE NOT EXISTS (SELECT 1 FROM place_thing pt WHERE "
                          "pt.thing_id = t.id) ORDER BY t.id");
  if (!homeless) return Fail(db.error);
  for (const auto& row : *homeless) {
    std::cout << "thing " << row[0] << " is in no place\n";
    ++problems;
  }

  if (problems == 0) {
    std::cout << "no problems found\n";
    return 0;
  }
  std::cout << problems << " problem(s) found\n";
  return 1;
}

}  // namespace nookery::admin
