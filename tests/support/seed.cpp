/*
 * Seeds inventory rows by assembling INSERT statements as text and running them through psql
 * against one database of the shared cluster. Inserts whose new key the test needs go through Id,
 * which parses it from psql's output; link and reminder rows go through Run, which drops the
 * output. Ids returned by one call feed the next.
 */
#include "tests/support/seed.hpp"

#include <gtest/gtest.h>

#include "tests/support/pg_cluster.hpp"

namespace nookery::testing {

// Doubles each single quote, so O'Neil becomes 'O''Neil'. Other characters, backslashes included,
// pass through unchanged.
std::string Seed::Literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

int64_t Seed::Id(const std::string& insert_returning_id) const {
  // The RETURNING row comes first; psql may add the command's status line after it.
  const std::string out = PgCluster::Shared().Psql(dbname_, insert_returning_id);
  try {
    // Without a newline, find gives npos and substr keeps the whole text. Empty output or the
    // stderr text of a failed statement makes stoll throw.
    return std::stoll(out.substr(0, out.find('\n')));
  } catch (const std::exception&) {
    ADD_FAILURE() << "no id from «" << insert_returning_id << "»: " << out;
    return 0;
  }
}

void Seed::Run(const std::string& sql) const { PgCluster::Shared().Psql(dbname_, sql); }

int64_t Seed::Place(std::string_view title, std::optional<int64_t> parent) const {
  return Id("INSERT INTO place (title, parent_id) VALUES (" + Literal(title) + ", " +
            (parent ? std::to_string(*parent) : std::string("NULL")) + ") RETURNING id");
}

int64_t Seed::Thing(int64_t place_id, std::string_view title, std::string_view description) const {
  // A single statement, so the thing and its link are stored together or not at all. The link
  // takes the id from t's RETURNING row.
  return Id("WITH t AS (INSERT INTO thing (title, description) VALUES (" + Literal(title) + ", " +
            Literal(description) + ") RETURNING id), l AS (INSERT INTO place_thing (place_id, thing_id) SELECT " +
            std::to_string(place_id) + ", id FROM t) SELECT id FROM t");
}

int64_t Seed::Tag(std::string_view title, std::string_view style) const {
  return Id("INSERT INTO tag (title, style) VALUES (" + Literal(title) + ", " + Literal(style) + ") RETURNING id");
}

void Seed::Attach(int64_t thing_id, int64_t tag_id) const {
  Run("INSERT INTO thing_tag (thing_id, tag_id) VALUES (" + std::to_string(thing_id) + ", " + std::to_string(tag_id) +
      ")");
}

void Seed::Reminder(int64_t thing_id, std::string_view date_sql) const {
  // The date goes in unquoted so the database evaluates it; a literal must bring its own quotes.
  Run("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(thing_id) + ", " +
      std::string(date_sql) + ")");
}

}  // namespace nookery::testing
