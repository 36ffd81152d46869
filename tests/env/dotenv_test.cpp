/*
 * Checks ParseDotenv against a table of small settings texts. A row supplies the text, a fake
 * environment for `$NAME` expansion, and either the pairs expected or the parser's message. The
 * loop passes text and lookup straight to the parser, so neither a file on disk nor the real
 * process environment can change a result. Rows share nothing, and order counts in the comparison:
 * a text that sets A twice must yield both A pairs in their places.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/services/env/dotenv.hpp"

namespace nookery::services::env {
namespace {

// Case tables leave the trailing fields of a row at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct FormatCase {
  std::string name;
  // In the rows written as raw strings a `\n` is two characters, a backslash and an n, which the
  // parser has to deal with; in the ordinary literals it is a real line feed.
  std::string input;
  // Variables the fake lookup knows. One set to empty text still counts as set: with B=file in the
  // text and B empty here, `[$B]` becomes `[]`, not `[file]`.
  std::map<std::string, std::string> environment;
  Settings want;      // pairs in file order
  // Also selects the branch in the loop below: empty means the text must parse, even if no pairs
  // are expected.
  std::string error;  // parser message; when set, `want` is ignored
};

// The lambda captures its own copy of the map, so the lookup stays valid after the caller's map is
// gone.
EnvironmentLookup FakeEnvironment(const std::map<std::string, std::string>& vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    // Uses find so that a variable set to empty text comes back as an optional holding "", which
    // the parser must tell apart from an unset one.
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

// Expansion asks the environment first, then earlier lines, then gives empty text: `A=$B` before
// `B=1` leaves A empty. Lower-case `$home` is no name here and stays as written, even with that
// variable set. In a refused line the text after a secret's key is replaced, so `DB_PASSWORD
// hunter2` is reported as `DB_PASSWORD <redacted>`, while a secret's key standing alone is shown
// whole.
TEST(DotenvTest, FileFormat) {
  // The byte-order mark is a separate literal glued to the text. Written as one, `\xBFA` would
  // take the A as a further hex digit.
  const std::vector<FormatCase> cases = {
      {"empty file", "", {}, {}},
      {"only blanks and comments", "\n  \n# A=1\n   # B=2\n\t\n", {}, {}},
      {"byte-order mark", "\xEF\xBB\xBF" "A=1\n", {}, {{"A", "1"}}},
      {"byte-order mark only at the start", "A=1\n\xEF\xBB\xBF" "B=2\n", {}, {}, "line `\xEF\xBB\xBF" "B=2` doesn't match format"},
      {"surrounding white space", "   A=1   \n\tB=2\t\n", {}, {{"A", "1"}, {"B", "2"}}},
      {"export prefix", "export A=1\nexport\tB = 2\n", {}, {{"A", "1"}, {"B", "2"}}},
      {"key named export", "export=1\n", {}, {{"export", "1"}}},
      {"white space around equals", "A = 1\nB\t=\t2\nC =3\nD= 4\n", {}, {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}},
      {"colon and white space", "A: 1\nB:\t\"two\"\n", {}, {{"A", "1"}, {"B", "two"}}},
      {"colon without white space", "A:1\n", {}, {}, "line `A:1` doesn't match format"},
      {"white space before colon", "A : 1\n", {}, {}, "line `A : 1` doesn't match format"},
      {"colon with nothing after", "A:   \n", {}, {}, "line `A:` doesn't match format"},
      {"key characters", "a.b_C9=x\n9=y\n", {}, {{"a.b_C9", "x"}, {"9", "y"}}},
      {"empty values", "A=\nB=   \nC=''\nD=\"\"\nE=# only a comment\n", {},
       {{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}, {"E", ""}}},
      {"empty value does not take the next line", "A=\nB=2\n", {}, {{"A", ""}, {"B", "2"}}},
      {"unquoted value ends at number sign", "A=abc#def\nB=abc # def\nC=a b  c  \n", {},
       {{"A", "abc"}, {"B", "abc"}, {"C", "a b  c"}}},
      {"unquoted backslashes kept", R"(A=C:\dir\n)", {}, {{"A", R"(C:\dir\n)"}}},
      {"unquoted quote inside", "A=it's \"so\"\n", {}, {{"A", "it's \"so\""}}},
      {"no escapes in single quotes", R"(A='x \' # y')", {}, {{"A", R"(x \)"}}},
      {"single quotes keep everything", R"(A='x $B ${B} \n # y' # c)", {{"B", "no"}}, {{"A", R"(x $B ${B} \n # y)"}}},
      {"double quote escapes", R"(A="a\nb\rc\"d\\e\qf\#")", {}, {{"A", "a\nb\rc\"d\\eqf#"}}},
      {"double quotes keep number sign", "A=\"a#b\" # note\nB=\"x\"#tight\n", {}, {{"A", "a#b"}, {"B", "x"}}},
      {"quoted white space kept", "A=\"  a  \"\nB='  b  '\n", {}, {{"A", "  a  "}, {"B", "  b  "}}},
      {"multi-line double quotes", "A=\"line 1\nline 2\n\"\nB=2\n", {}, {{"A", "line 1\nline 2\n"}, {"B", "2"}}},
      {"multi-line single quotes", "A='-----BEGIN\nabc=\n-----END'\nB=2\n", {}, {{"A", "-----BEGIN\nabc=\n-----END"}, {"B", "2"}}},
      {"escaped quote does not close", "A=\"say \\\"hi\\\"\"\n", {}, {{"A", "say \"hi\""}}},
      {"escaped backslash before closing quote", "A=\"dir\\\\\"\nB=1\n", {}, {{"A", "dir\\"}, {"B", "1"}}},
      {"missing double quote", "A=\"abc\nB=2\n", {}, {}, "missing quotes"},
      {"missing single quote", "A='abc\n", {}, {}, "missing quotes"},
      {"escaped quote only", "A=\"abc\\\"\n", {}, {}, "missing quotes"},
      {"text after closing quote", "A=\"x\" y\n", {}, {}, "line `A=\"x\" y` doesn't match format"},
      {"expansion from environment", "A=$HOME/x\nB=\"${HOME}y\"\nC=${HOME}${HOME}\n", {{"HOME", "/h"}},
       {{"A", "/h/x"}, {"B", "/hy"}, {"C", "/h/h"}}},
      {"expansion from earlier lines", "B=1\nA=${B}2\nC=\"$A-$B\"\n", {}, {{"B", "1"}, {"A", "12"}, {"C", "12-1"}}},
      {"environment before earlier lines", "B=file\nA=$B\n", {{"B", "env"}}, {{"B", "file"}, {"A", "env"}}},
      {"set but empty variable wins", "B=file\nA=[$B]\n", {{"B", ""}}, {{"B", "file"}, {"A", "[]"}}},
      {"later lines are not seen", "A=$B\nB=1\n", {}, {{"A", ""}, {"B", "1"}}},
      {"unknown name is empty", "A=x${NOPE}y$NOPE.z\n", {}, {{"A", "xy.z"}}},
      {"escaped dollar", R"(A=\$HOME
B="\$HOME ${HOME}"
C=\${HOME})", {{"HOME", "/h"}}, {{"A", "$HOME"}, {"B", "$HOME /h"}, {"C", "${HOME}"}}},
      {"not a name", "A=$home ${home} $ ${B x$\n", {{"home", "no"}}, {{"A", "$home ${home} $ ${B x$"}}},
      {"name ends at first other character", "A=$B-c\nB=\"$B.c\"\n", {{"B", "b"}}, {{"A", "b-c"}, {"B", "b.c"}}},
      {"export of an earlier key", "A=1\nexport A\nexport A # again\n", {}, {{"A", "1"}}},
      {"export of an unknown key", "export A\n", {}, {}, "line `export A` has an unset variable"},
      {"export of a later key", "export A\nA=1\n", {}, {}, "line `export A` has an unset variable"},
      {"key without value", "A\n", {}, {}, "line `A` doesn't match format"},
      {"words", "  just some words  \n", {}, {}, "line `just some words` doesn't match format"},
      {"no key", "=value\n", {}, {}, "line `=value` doesn't match format"},
      {"space inside key", "A B=1\n", {}, {}, "line `A B=1` doesn't match format"},
      {"error names the failing line", "A=1\nB=2\n-C=3\nD=4\n", {}, {}, "line `-C=3` doesn't match format"},
      {"repeated keys in order", "A=1\nB=2\nA=3\n", {}, {{"A", "1"}, {"B", "2"}, {"A", "3"}}},
      {"CRLF line ends", "A=1\r\nB=\"x\r\ny\"\r\n\r\nC=3", {}, {{"A", "1"}, {"B", "x\ny"}, {"C", "3"}}},
      {"no final line feed", "A=1", {}, {{"A", "1"}}},
      {"secret in a refused line", "DB_PASSWORD hunter2\n", {}, {}, "line `DB_PASSWORD <redacted>` doesn't match format"},
      {"secret after a quote", "export jwt_secret_key='s3' x\n", {}, {}, "line `export jwt_secret_key <redacted>` doesn't match format"},
      {"secret key alone", "SMTP_PASSWORD\n", {}, {}, "line `SMTP_PASSWORD` doesn't match format"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseDotenv(c.input, FakeEnvironment(c.environment));
    if (!c.error.empty()) {
      // A failed ASSERT leaves the whole test function, so the rows after it do not run; a failed
      // EXPECT lets the loop go on.
      ASSERT_FALSE(got.has_value());
      // The quoted line is part of the comparison, and it comes without its outer white space: `
      // just some words  ` is reported as `just some words`.
      EXPECT_EQ(got.error().message(), c.error);
    } else {
      // The streamed text is evaluated when the assertion fails, so error() is not called on a
      // successful result.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace nookery::services::env
