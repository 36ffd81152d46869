#pragma once
// The service's answer and its reference's rows as the same sorted lines, so that a row is timed
// against its reference only when both give the same things and tags.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nookery::testing {
class PgCluster;
}

namespace nookery::bench {

// One statement of a reference transaction as pgbench runs it, with :name variables.
struct Statement {
  std::string sql{};    // without the closing ';'
  std::string lines{};  // a select list over its rows giving the answer's lines; empty: it carries none
  std::string gset{};   // set: the column whose one value later statements read as :gset
};

using Vars = std::map<std::string, std::string>;

// The statements as one pgbench transaction, `sets` (\set lines) first.
std::string ScriptOf(const std::vector<Statement>& statements, std::string_view sets = "");

// A JSON answer as lines: "thing|id|place_id|title|description" for the answer's thing or each of
// its "things", "tag|thing_id|id|title|style" for each tag of a thing and, with thing_id empty,
// for each of a top-level "tags"; "place|id|parent_id|title" for the answer's place or each of its
// "places", a list or a tree (its nesting is not compared); "user|username". Sorted; empty with
// `error` set when the text is no such answer.
std::vector<std::string> AnswerLines(std::string_view json, std::string& error);

// The lines the statements give when run in turn through psql with these values for their
// variables (quoted as literals). Sorted; `error` set when one fails.
std::vector<std::string> ReferenceLines(const testing::PgCluster& cluster, const std::string& dbname,
                                        const std::vector<Statement>& statements, Vars vars, std::string& error);

// The lines with the things' ids left out, for answers that each add a new thing.
std::vector<std::string> WithoutThingIds(std::vector<std::string> lines);

// Empty when equal; else the first line each side has that the other lacks.
std::string Difference(const std::vector<std::string>& service, const std::vector<std::string>& reference);

}  // namespace nookery::bench
