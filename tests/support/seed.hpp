#pragma once
// Inventory rows written straight into the tables of one test database, for tests whose subject is
// not the endpoint or repository that would otherwise make them. Texts are quoted as SQL literals.

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

namespace nookery::testing {

class Seed {
 public:
  explicit Seed(std::string dbname) : dbname_(std::move(dbname)) {}

  int64_t Place(std::string_view title, std::optional<int64_t> parent = std::nullopt) const;
  // A thing together with its place link, as the service always stores one.
  int64_t Thing(int64_t place_id, std::string_view title, std::string_view description = "") const;
  int64_t Tag(std::string_view title, std::string_view style = "red") const;
  void Attach(int64_t thing_id, int64_t tag_id) const;
  // A reminder at a timestamptz SQL expression ("now() + interval '1 day'", "'2027-01-31 08:00+00'").
  void Reminder(int64_t thing_id, std::string_view date_sql) const;

  // `text` as an SQL string literal.
  static std::string Literal(std::string_view text);

 private:
  int64_t Id(const std::string& insert_returning_id) const;
  void Run(const std::string& sql) const;

  std::string dbname_;
};

}  // namespace nookery::testing
