/*
 * Turns a service's JSON answer and the rows of its reference SQL into the same kind of sorted,
 * pipe-separated lines, so that the two can be compared as plain vectors. AnswerLines picks the
 * shape of the answer by its keys and flattens it through the Add helpers, while ReferenceLines
 * binds variables into each statement, runs it through psql and collects what it prints. Both
 * report failure through `error` and return no lines. Difference needs both inputs sorted, so
 * every function here that returns lines to a caller sorts them last.
 */
#include "bench/api/answers.hpp"

#include <algorithm>
#include <sstream>

#include <boost/json.hpp>

#include "tests/support/pg_cluster.hpp"

namespace nookery::bench {

namespace {

namespace json = boost::json;

// A missing key and a null both become an empty field, the same as the coalesced parent_id on the
// reference side. Strings go in without JSON quotes, and other values as JSON text, so the number
// 7 gives 7.
std::string Text(const json::value* v) {
  if (v == nullptr || v->is_null()) return "";
  if (v->is_string()) return std::string(v->as_string());
  return json::serialize(*v);
}

std::string ThingLine(const json::object& t) {
  return "thing|" + Text(t.if_contains("id")) + "|" + Text(t.if_contains("place_id")) + "|" +
         Text(t.if_contains("title")) + "|" + Text(t.if_contains("description"));
}

// A thing's tags ("tags": a list, or null for none) or a top-level list (thing_id empty).
bool AddTags(const json::value* tags, const std::string& thing_id, std::vector<std::string>& out) {
  if (tags == nullptr || tags->is_null()) return true;
  if (!tags->is_array()) return false;
  for (const auto& g : tags->as_array()) {
    if (!g.is_object()) return false;
    const auto& o = g.as_object();
    out.push_back("tag|" + thing_id + "|" + Text(o.if_contains("id")) + "|" + Text(o.if_contains("title")) + "|" +
                  Text(o.if_contains("style")));
  }
  return true;
}

// The tag lines repeat the thing's id because sorting parts them from their thing's line.
bool AddThing(const json::value& v, std::vector<std::string>& out) {
  if (!v.is_object()) return false;
  const auto& t = v.as_object();
  out.push_back(ThingLine(t));
  return AddTags(t.if_contains("tags"), Text(t.if_contains("id")), out);
}

std::string PlaceLine(const json::object& p) {
  return "place|" + Text(p.if_contains("id")) + "|" + Text(p.if_contains("parent_id")) + "|" +
         Text(p.if_contains("title"));
}

// A list of places, or of tree nodes ({"place": ..., "nested": a list of nodes or null}).
bool AddPlaces(const json::value& places, std::vector<std::string>& out) {
  if (places.is_null()) return true;
  if (!places.is_array()) return false;
  for (const auto& v : places.as_array()) {
    const json::object* o = v.if_object();
    if (o == nullptr) return false;
    // Chosen per element: a "place" key marks a tree node, anything else is read as the place
    // itself. A node without "nested" is a leaf, as is one where it is null.
    if (const json::value* node = o->if_contains("place")) {
      if (!node->is_object()) return false;
      out.push_back(PlaceLine(node->as_object()));
      const json::value* nested = o->if_contains("nested");
      if (nested != nullptr && !AddPlaces(*nested, out)) return false;
    } else {
      out.push_back(PlaceLine(*o));
    }
  }
  return true;
}

// 'it''s' for it's: every value goes in as a literal, as pgbench hands it over as a parameter.
std::string Literal(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out + "'";
}

// The cast matters: std::isalnum is undefined for negative values, which a plain char can hold for
// non-ASCII bytes.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// :name (not ::type) replaced by the literal of its value.
std::string Bind(const std::string& sql, const Vars& vars) {
  std::string out;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    // In x::text the first colon is followed by no name character and the second is preceded by a
    // colon, so both are copied. With n = 42, CAST(:n AS text) becomes CAST('42' AS text). A name
    // that is not in vars stays as written.
    if (sql[i] == ':' && (i == 0 || sql[i - 1] != ':') && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
      std::size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      auto it = vars.find(sql.substr(i + 1, end - i - 1));
      if (it != vars.end()) {
        out += Literal(it->second);
        // The loop's ++i then lands on the first character after the name.
        i = end - 1;
        continue;
      }
    }
    out.push_back(sql[i]);
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace

// \gset takes the place of the semicolon: it sends the query and stores its columns as pgbench
// variables. Nothing is put between `sets` and the first statement, so `sets` must end with its
// own newline.
std::string ScriptOf(const std::vector<Statement>& statements, std::string_view sets) {
  std::string script(sets);
  for (const auto& s : statements) script += s.sql + (s.gset.empty() ? ";\n" : " \\gset\n");
  return script;
}

// An empty list such as "things": null gives no lines and leaves `error` untouched, so a caller
// must test `error`, not emptiness.
std::vector<std::string> AnswerLines(std::string_view text, std::string& error) {
  boost::system::error_code ec;
  const json::value v = json::parse(text, ec);
  std::vector<std::string> out;
  const json::object* o = ec ? nullptr : v.if_object();
  bool ok = o != nullptr;
  // The order of the tests matters: a single thing may carry "tags" too, so a top-level tag list
  // is accepted only without an "id".
  if (ok && o->contains("things")) {
    const json::value& things = o->at("things");
    ok = things.is_null() || things.is_array();
    if (ok && things.is_array()) {
      // After the first malformed thing the rest are skipped, and the lines gathered so far are
      // dropped below.
      for (const auto& t : things.as_array()) ok = ok && AddThing(t, out);
    }
  } else if (ok && o->contains("places")) {
    ok = AddPlaces(o->at("places"), out);
  } else if (ok && o->contains("tags") && !o->contains("id")) {
    ok = AddTags(o->if_contains("tags"), "", out);
  } else if (ok && o->contains("username")) {
    out.push_back("user|" + Text(o->if_contains("username")));
  } else if (ok && o->contains("id") && o->contains("place_id")) {
    ok = AddThing(v, out);
  } else if (ok && o->contains("id") && o->contains("parent_id")) {
    out.push_back(PlaceLine(*o));
  } else {
    ok = false;
  }
  if (!ok) {
    error = "not an answer of things, tags, places or a user: " + std::string(text.substr(0, 200));
    return {};
  }
  std::sort(out.begin(), out.end());
  return out;
}

// `vars` is a copy, so values captured by gset reach later statements but not the caller.
std::vector<std::string> ReferenceLines(const testing::PgCluster& cluster, const std::string& dbname,
                                        const std::vector<Statement>& statements, Vars vars, std::string& error) {
  std::vector<std::string> out;
  for (const auto& s : statements) {
    const std::string sql = Bind(s.sql, vars);
    // A CTE, so that a write returning rows may be read as well.
    std::string query = sql;
    // gset is tested first, so a statement that has both gset and lines only sets its variable.
    // One with neither runs as it is and adds no lines.
    if (!s.gset.empty()) {
      query = "WITH r AS (" + sql + ") SELECT " + s.gset + " FROM r";
    } else if (!s.lines.empty()) {
      query = "WITH r AS (" + sql + ") SELECT " + s.lines + " FROM r";
    }
    const std::string got = cluster.Psql(dbname, query);
    if (got.find("ERROR:") != std::string::npos) {
      error = "the reference failed: " + got.substr(0, 300);
      return {};
    }
    if (!s.gset.empty()) {
      const auto values = Lines(got);
      // Lines drops empty lines, so an empty value counts as none and fails here, as do no rows or
      // several.
      if (values.size() != 1) {
        error = "the reference's " + s.gset + " is not one value";
        return {};
      }
      vars[s.gset] = values.front();
    } else if (!s.lines.empty()) {
      for (auto& line : Lines(got)) out.push_back(std::move(line));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> WithoutThingIds(std::vector<std::string> lines) {
  for (auto& line : lines) {
    if (line.rfind("thing|", 0) != 0) continue;
    // 6 is the length of "thing|". For thing|17|1|bench thing|d the next bar is at 8, so two
    // characters go and thing||1|bench thing|d remains.
    const std::size_t end = line.find('|', 6);
    if (end != std::string::npos) line.erase(6, end - 6);
  }
  // Removing ids can change the order: thing|10|2 sorts before thing|9|1, but thing||2 sorts after
  // thing||1.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Repeated lines count: one that the service gives twice and the reference once is reported as
// only the service's.
std::string Difference(const std::vector<std::string>& service, const std::vector<std::string>& reference) {
  if (service == reference) return "";
  std::vector<std::string> only_service, only_reference;
  std::set_difference(service.begin(), service.end(), reference.begin(), reference.end(),
                      std::back_inserter(only_service));
  std::set_difference(reference.begin(), reference.end(), service.begin(), service.end(),
                      std::back_inserter(only_reference));
  std::string out = std::to_string(service.size()) + " lines from the service, " + std::to_string(reference.size()) +
                    " from the reference";
  if (!only_service.empty()) out += "; only the service: " + only_service.front();
  if (!only_reference.empty()) out += "; only the reference: " + only_reference.front();
  return out;
}

}  // namespace nookery::bench
