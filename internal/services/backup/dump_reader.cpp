/*
 * Reads a plain pg_dump text and takes out the table rows and sequence values without running any
 * of it. The parser goes statement by statement: it skips blanks, cuts out the text up to the
 * closing semicolon, and sorts it by its first words into ignored, used or refused. All steps
 * share one read position in the stream, so after a COPY statement the rows are read from exactly
 * where the statement ended. Rows go to the caller's sink as they come, while names, counts and
 * sequences gather in the result.
 */
#include "internal/services/backup/dump_reader.hpp"

#include <cctype>
#include <regex>
#include <set>

namespace nookery::services::backup {

namespace {

// Far beyond any statement of the schema (the longest function is a few dozen kB).
constexpr size_t kMaxStatement = 4u << 20;

// Takes an int because isalnum is defined only for unsigned char values and EOF, so callers cast
// first. '$' counts because it may stand inside an identifier, where it opens no dollar quoting.
bool IdentChar(int c) { return c == '_' || c == '$' || std::isalnum(c) != 0; }

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The first `n` words of a statement, upper case, for telling its kind.
std::vector<std::string> Words(std::string_view text, size_t n) {
  // Stops early at a character that belongs to no word: "SELECT pg_catalog.setval(...)" gives
  // SELECT and PG_CATALOG and ends at the dot, even if three words were asked for.
  std::vector<std::string> words;
  size_t i = 0;
  while (words.size() < n && i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    if (i == start) break;
    words.push_back(Upper(text.substr(start, i - start)));
  }
  return words;
}

// Strips the outer quotes and halves doubled ones: "a""b" in quotes becomes a"b. A name without
// quotes comes back as it is.
std::string Unquoted(const std::string& ident) {
  if (ident.empty() || ident[0] != '"') return ident;
  std::string out;
  for (size_t i = 1; i + 1 < ident.size(); ++i) {
    out.push_back(ident[i]);
    if (ident[i] == '"') ++i;
  }
  return out;
}

class Parser {
 public:
  // Reads the stream's buffer directly, one character at a time. The stream and the sink are held
  // by reference and must outlive the parser.
  Parser(std::istream& in, const DumpRowSink& sink) : in_(*in.rdbuf()), sink_(sink) {}

  Result<DumpData> Run() {
    for (;;) {
      SkipBlanksAndComments();
      int c = in_.sgetc();
      if (c == EOF) break;
      // A backslash counts as a psql command only here, between statements; inside a statement or
      // a row it is ordinary text.
      if (c == '\\') {
        if (auto e = MetaCommand()) return std::unexpected(*e);
        continue;
      }
      auto statement = Statement();
      if (!statement) return std::unexpected(statement.error());
      if (auto e = Classify(*statement)) return std::unexpected(*e);
    }
    return std::move(data_);
  }

 private:
  int Get() { return in_.sbumpc(); }
  int Peek() { return in_.sgetc(); }

  // Handles blanks and "--" comments. A block comment is left to Statement, which turns it into a
  // space.
  void SkipBlanksAndComments() {
    for (;;) {
      int c = Peek();
      if (c != EOF && std::isspace(c)) {
        Get();
      } else if (c == '-' && in_.snextc() == '-') {
        while ((c = Get()) != EOF && c != '\n') {
        }
      } else if (c == '-') {
        // One '-' was taken by snextc: a statement cannot start with it, and none of ours does.
        in_.sungetc();
        return;
      } else {
        return;
      }
    }
  }

  // The newline is taken but not returned, and a last line without one is returned like the
  // others. A carriage return stays in the text.
  std::string Line() {
    std::string line;
    for (int c = Get(); c != EOF && c != '\n'; c = Get()) line.push_back(static_cast<char>(c));
    return line;
  }

  // pg_dump 15.14 and later fence the file with \restrict and \unrestrict; nothing else of psql's.
  MaybeError MetaCommand() {
    std::string line = Line();
    static const std::regex fence(R"(\\(un)?restrict [A-Za-z0-9]+)");
    if (std::regex_match(line, fence)) return std::nullopt;
    // The message shows the command word alone, cut to 20 characters, and not its arguments.
    std::string command = line.substr(0, line.find_first_of(" \t"));
    return Refused("its database.sql holds a psql command (" + command.substr(0, 20) + "), which no backup holds");
  }

  // Up to the ';' that ends it outside quotes, comments and dollar quoting; the ';' is dropped.
  Result<std::string> Statement() {
    std::string text;
    auto too_long = [&] { return Refused("its database.sql holds a statement that is too long"); };
    for (;;) {
      int c = Get();
      if (c == EOF) {
        // Trailing text without a word, such as a last block comment, is a normal end of the file;
        // Classify ignores it.
        if (Words(text, 1).empty()) return text;
        return std::unexpected(Refused("its database.sql ends inside a statement"));
      }
      if (text.size() > kMaxStatement) return std::unexpected(too_long());
      if (c == ';') return text;
      const char prev = text.empty() ? ' ' : text.back();
      text.push_back(static_cast<char>(c));
      // A semicolon inside quotes does not end the statement, so the quoted text is consumed
      // whole. In E'it\'s' the backslash protects the quote; in TYPE'x' the E is the end of a
      // longer word, so the backslash keeps no special meaning there.
      if (c == '\'' || c == '"') {
        // E'...' takes backslash escapes; every other quoted text doubles its quote.
        const bool escapes = c == '\'' && (prev == 'E' || prev == 'e') &&
                             (text.size() < 3 || !IdentChar(static_cast<unsigned char>(text[text.size() - 3])));
        for (;;) {
          int q = Get();
          if (q == EOF) return std::unexpected(Refused("its database.sql ends inside a quoted text"));
          if (text.size() > kMaxStatement) return std::unexpected(too_long());
          text.push_back(static_cast<char>(q));
          if (escapes && q == '\\') {
            int next = Get();
            if (next == EOF) return std::unexpected(Refused("its database.sql ends inside a quoted text"));
            text.push_back(static_cast<char>(next));
          } else if (q == c) {
            // A quote followed by the same quote stands for one character of the text, as in
            // 'it''s'; any other follower means the text has ended.
            if (Peek() != c) break;
            text.push_back(static_cast<char>(Get()));
          }
        }
      } else if (c == '-' && Peek() == '-') {
        // The comment gives way to a newline, so the words on either side of it do not run
        // together.
        text.pop_back();
        Line();
        text.push_back('\n');
      } else if (c == '/' && Peek() == '*') {
        text.pop_back();
        Get();
        int depth = 1;
        while (depth > 0) {
          int d = Get();
          if (d == EOF) return std::unexpected(Refused("its database.sql ends inside a comment"));
          if (d == '*' && Peek() == '/') {
            Get();
            --depth;
          } else if (d == '/' && Peek() == '*') {
            Get();
            ++depth;
          }
        }
        text.push_back(' ');
      } else if (c == '$' && !IdentChar(static_cast<unsigned char>(prev))) {
        std::string tag = "$";
        while (Peek() != EOF && (std::isalnum(Peek()) || Peek() == '_') && tag.size() < 64) tag.push_back(static_cast<char>(Get()));
        // A tag cannot start with a digit and must end in '$', so $1 is a parameter and goes on as
        // plain text. The first '$' is already in `text`, hence the substr(1).
        if (Peek() != '$' || (tag.size() > 1 && std::isdigit(static_cast<unsigned char>(tag[1])))) {
          text += tag.substr(1);
          continue;
        }
        tag.push_back(static_cast<char>(Get()));
        text += tag.substr(1);
        // The body, up to the same tag.
        std::string body;
        for (;;) {
          int d = Get();
          if (d == EOF) return std::unexpected(Refused("its database.sql ends inside a quoted text"));
          body.push_back(static_cast<char>(d));
          if (text.size() + body.size() > kMaxStatement) return std::unexpected(too_long());
          // The body ends as soon as its last characters equal the whole tag. With the tag $body$,
          // a semicolon or a $$ inside the function does not end it.
          if (body.size() >= tag.size() && body.compare(body.size() - tag.size(), tag.size(), tag) == 0) break;
        }
        text += body;
      }
    }
  }

  // Nothing here is executed: an accepted schema statement is simply dropped, and only SELECT and
  // COPY add to the result. A statement kind that is not named is refused.
  MaybeError Classify(const std::string& statement) {
    auto words = Words(statement, 3);
    // A lone semicolon or a comment leaves no words and is passed over.
    if (words.empty()) return std::nullopt;
    const std::string& head = words[0];
    const std::string second = words.size() > 1 ? words[1] : "";
    auto refuse = [&] {
      std::string shown = head + (second.empty() ? "" : " " + second);
      return Refused("its database.sql holds a statement no backup holds (" + shown + ")");
    };
    if (head == "SET" || head == "COMMENT") return std::nullopt;
    if (head == "CREATE") {
      static const std::set<std::string> forbidden = {"ROLE", "USER", "DATABASE", "TABLESPACE", "EVENT", "SUBSCRIPTION",
                                                      "PUBLICATION", "SERVER"};
      if (forbidden.contains(second)) return refuse();
      return std::nullopt;
    }
    if (head == "ALTER") {
      static const std::set<std::string> allowed = {"TABLE", "INDEX", "SEQUENCE", "FUNCTION", "TYPE", "EXTENSION"};
      if (!allowed.contains(second)) return refuse();
      return std::nullopt;
    }
    // The data statements are short; a long one is no dump's (and the patterns stay cheap).
    if ((head == "SELECT" || head == "COPY") && statement.size() > 8192) return refuse();
    if (head == "SELECT") return Select(statement, refuse);
    if (head == "COPY") return Copy(statement);
    return refuse();
  }

  template <typename Refuse>
  MaybeError Select(const std::string& statement, const Refuse& refuse) {
    static const std::regex set_config(R"(\s*SELECT pg_catalog\.set_config\('[a-z_]+', '[^'\\]*', false\)\s*)");
    // At most 18 digits are matched, so the number fits an int64_t and stoll cannot overflow. A
    // setval of 'public.x_seq', 42, true records x_seq with value 42 and is_called true.
    static const std::regex setval(R"(\s*SELECT pg_catalog\.setval\('public\.([a-z_][a-z0-9_]*)', (\d{1,18}), (true|false)\)\s*)");
    std::smatch m;
    if (std::regex_match(statement, set_config)) return std::nullopt;
    if (!std::regex_match(statement, m, setval)) return refuse();
    SequenceValue value{std::stoll(m[2].str()), m[3].str() == "true"};
    // emplace inserts nothing if the name is already there, which is how a second setval for one
    // sequence is noticed.
    if (value.value < 1 || !data_.sequences.emplace(m[1].str(), value).second) {
      return Refused("its database.sql sets sequence " + m[1].str() + " twice or to nothing");
    }
    return std::nullopt;
  }

  MaybeError Copy(const std::string& statement) {
    // Either a lower-case plain name or a quoted one in which a quote is doubled. The same pattern
    // checks the statement and splits its column list.
    static const std::string ident = R"((?:[a-z_][a-z0-9_]*|"(?:[^"]|"")+"))";
    static const std::regex copy(R"(\s*COPY public\.()" + ident + R"() \(()" + ident + "(?:, " + ident +
                                 R"()*)\) FROM stdin\s*)");
    std::smatch m;
    if (!std::regex_match(statement, m, copy)) return Refused("its database.sql holds a COPY that no backup holds");
    const std::string table = Unquoted(m[1].str());
    std::vector<std::string> columns;
    static const std::regex one(ident);
    std::string list = m[2].str();
    // Matching names one after another, instead of splitting at commas, keeps a quoted name that
    // contains a comma in one piece.
    for (auto it = std::sregex_iterator(list.begin(), list.end(), one); it != std::sregex_iterator(); ++it) {
      columns.push_back(Unquoted(it->str()));
    }
    // Checked before the sink sees it, since a sink may build a file name from the table's name.
    if (!PlainName(table)) return Refused("its database.sql holds data for a table of no known name");
    std::set<std::string> distinct;
    for (const auto& c : columns) {
      if (!PlainName(c) || !distinct.insert(c).second) return Refused("its database.sql holds malformed columns of table " + table);
    }
    if (data_.columns.contains(table)) return Refused("its database.sql holds the data of table " + table + " twice");
    // The rest of the COPY line, then the rows up to "\.".
    std::string rest = Line();
    if (rest.find_first_not_of(" \t\r") != std::string::npos) return Refused("its database.sql holds a malformed COPY");
    data_.columns[table] = columns;
    // The entry is created with 0 and counted up through the reference, so a table without rows is
    // still listed.
    int64_t& rows = data_.rows[table];
    if (auto e = sink_(table, {}, true)) return e;
    for (;;) {
      // The end mark is required: a dump cut off in the middle of a table is refused and not taken
      // as a shorter table.
      if (Peek() == EOF) return Refused("its database.sql ends inside the data of table " + table);
      std::string line = Line();
      // No row can look like this mark, because COPY writes a backslash in the data as two.
      if (line == "\\.") return std::nullopt;
      if (auto e = sink_(table, line, false)) return e;
      ++rows;
    }
  }

  std::streambuf& in_;
  const DumpRowSink& sink_;
  DumpData data_;
};

}  // namespace

Result<DumpData> ReadDump(std::istream& in, const DumpRowSink& sink) {
  Parser parser(in, sink);
  return parser.Run();
}

}  // namespace nookery::services::backup
