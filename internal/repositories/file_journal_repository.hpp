/*
 * Keeps a table of paths whose files are to be removed. Record adds entries and returns their ids,
 * and Drop clears entries by id. TakeDue hands out entries past a given age inside a transaction
 * and tells which paths an image row still uses. The two path listings read the image tables, one
 * of them with the journal's own paths added.
 */
#pragma once
// The journal of files to remove (FileJournalRepository, table file_journal).

#include <memory>
#include <string_view>

#include "internal/interfaces/repositories.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories {

namespace file_journal_sql {
// unnest makes one row of each array element: three paths give three ids, and an empty array
// inserts nothing.
inline constexpr std::string_view kRecord =
    "INSERT INTO file_journal (path) SELECT unnest($1::text[]) RETURNING id";
// Counts the rows really deleted, so a repeated or already missing id adds nothing.
inline constexpr std::string_view kDrop =
    "WITH gone AS (DELETE FROM file_journal WHERE id = ANY($1::bigint[]) RETURNING 1) SELECT count(*) FROM gone";
// SKIP LOCKED passes over entries another transaction holds, so concurrent callers get different
// rows. The third column is 1 while an image row names the path, else 0.
inline constexpr std::string_view kTakeDue =
    "SELECT j.id, j.path, (EXISTS (SELECT 1 FROM place_image WHERE image = j.path) OR "
    "EXISTS (SELECT 1 FROM thing_image WHERE image = j.path))::int "
    "FROM file_journal j WHERE j.created_at < now() - make_interval(secs => $1) "
    "ORDER BY j.id LIMIT $2 FOR UPDATE OF j SKIP LOCKED";
inline constexpr std::string_view kNamedPaths =
    "SELECT image FROM place_image UNION ALL SELECT image FROM thing_image UNION ALL SELECT path FROM file_journal";
inline constexpr std::string_view kImagePaths = "SELECT image FROM place_image UNION ALL SELECT image FROM thing_image";
}  // namespace file_journal_sql

class FileJournalRepository final : public interfaces::FileJournalRepository {
 public:
  explicit FileJournalRepository(std::shared_ptr<db::Pool> db) : db_(std::move(db)) {}

  Result<std::vector<int64_t>> Record(const std::vector<std::string>& paths,
                                      db::Transaction* tx = nullptr) const override;
  Result<int64_t> Drop(const std::vector<int64_t>& ids, db::Transaction* tx = nullptr) const override;
  // tx has no default because the row locks last only until its transaction ends.
  Result<std::vector<interfaces::FileJournalEntry>> TakeDue(std::chrono::seconds min_age, int64_t limit,
                                                            db::Transaction* tx) const override;
  Result<std::vector<std::string>> NamedPaths() const override;
  Result<std::vector<std::string>> ImagePaths() const override;

 private:
  std::shared_ptr<db::Pool> db_;
};

// The array literal of PostgreSQL for the texts: each one quoted, quotes and backslashes escaped.
std::string TextArrayLiteral(const std::vector<std::string>& texts);

}  // namespace nookery::repositories
