/*
 * Records, drops and lists file paths in a journal kept in the database. Lists of any length
 * travel as one text parameter in PostgreSQL's array form, so each call needs a single statement.
 * Methods with a `tx` parameter can join the caller's transaction.
 */
#include "internal/repositories/file_journal_repository.hpp"

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::Scanner;

// Each text is quoted, so commas, braces, empty texts and the word NULL stay plain content. No
// texts give {}.
std::string TextArrayLiteral(const std::vector<std::string>& texts) {
  std::string out = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    for (char c : texts[i]) {
      // Inside the quotes only these two characters need a backslash: a"b is written as "a\"b".
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

namespace {

// Numbers need no quotes: 3 and 7 give {3,7}.
std::string IntArrayLiteral(const std::vector<int64_t>& ids) {
  std::string out = "{";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(ids[i]);
  }
  out.push_back('}');
  return out;
}

}  // namespace

Result<std::vector<int64_t>> FileJournalRepository::Record(const std::vector<std::string>& paths,
                                                           db::Transaction* tx) const {
  // No paths means no ids, without a trip to the database.
  if (paths.empty()) return std::vector<int64_t>{};
  return db::ReadList<int64_t>(Exec(*db_, tx, file_journal_sql::kRecord, {Param::Text(TextArrayLiteral(paths))}),
                               [](Scanner& s, int64_t& id) { s.Int(id); });
}

Result<int64_t> FileJournalRepository::Drop(const std::vector<int64_t>& ids, db::Transaction* tx) const {
  // Nothing to drop counts as 0, again without a query.
  if (ids.empty()) return 0;
  return db::ReadId(Exec(*db_, tx, file_journal_sql::kDrop, {Param::Text(IntArrayLiteral(ids))}));
}

// The age is bound as a whole number of seconds.
Result<std::vector<interfaces::FileJournalEntry>> FileJournalRepository::TakeDue(std::chrono::seconds min_age,
                                                                                 int64_t limit,
                                                                                 db::Transaction* tx) const {
  return db::ReadList<interfaces::FileJournalEntry>(
      Exec(*db_, tx, file_journal_sql::kTakeDue, {Param::Int(min_age.count()), Param::Int(limit)}),
      [](Scanner& s, interfaces::FileJournalEntry& e) {
        int64_t named = 0;
        s.Int(e.id).Text(e.path).Int(named);
        // The query delivers the flag as an integer; any value but 0 means true.
        e.named = named != 0;
      });
}

// Runs outside any caller's transaction, so it does not see changes that one has not yet
// committed.
Result<std::vector<std::string>> FileJournalRepository::NamedPaths() const {
  return db::ReadList<std::string>(Exec(*db_, nullptr, file_journal_sql::kNamedPaths),
                                   [](Scanner& s, std::string& path) { s.Text(path); });
}

Result<std::vector<std::string>> FileJournalRepository::ImagePaths() const {
  return db::ReadList<std::string>(Exec(*db_, nullptr, file_journal_sql::kImagePaths),
                                   [](Scanner& s, std::string& path) { s.Text(path); });
}

}  // namespace nookery::repositories
