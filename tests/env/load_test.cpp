#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "internal/services/env/env.hpp"

namespace nookery::services::env {
namespace {

namespace fs = std::filesystem;

EnvironmentLookup FakeEnvironment(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    if (auto it = vars.find(name); it != vars.end()) return it->second;
    return std::nullopt;
  };
}

// Gives 17 characters, lower-case letters and digits alone, so the secret holds nothing the file
// format would treat as a quote, comment or expansion. Being random, it will not turn up in an
// error message by chance.
std::string RandomSecret() {
  std::random_device rd;
  std::string s = "s";
  // The alphabet has 36 characters, so the index runs from 0 to 35 and cannot reach the
  // terminating null.
  for (int i = 0; i < 16; ++i) s += "abcdefghijklmnopqrstuvwxyz0123456789"[rd() % 36];
  return s;
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nookery-env-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why it gets the string's writable buffer and
    // why `pattern` holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the full path of the written file. `name` may contain a directory, as in `conf/a.env`,
  // and writing the same name again replaces the content.
  std::string Write(const std::string& content, const std::string& name = "test.env") {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Load opens it.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Each call rewrites the same test.env, so a test can load several texts in turn.
  Result<std::shared_ptr<const EnvSettings>> LoadText(const std::string& content, std::map<std::string, std::string> vars = {}) {
    return Load(Write(content), FakeEnvironment(std::move(vars)));
  }

  fs::path dir_;
};

// Gives the keys distinct values where it can, so that two swapped fields show up. Integers use
// the forms ParseInt accepts: `0x10` gives 16 and `1_800` gives 1800. An unknown key is no error.
TEST_F(LoadTest, EveryKeyFillsItsField) {
  auto got = LoadText(
      "APP_PORT=8080\nDB_HOST=db.local\nDB_PORT=5432\nDB_NAME=nookery\nDB_USER=nook\nDB_PASSWORD=pw1\n"
      "DB_MAX_OPEN_CONNS=10\nDB_MAX_IDLE_CONNS=0x10\nDB_MAX_CONN_LIFETIME=-1\nDB_MAX_IDLE_CONN_LIFETIME=1_800\n"
      "CORS_ALLOW_ORIGING=https://a.example,https://b.example\nCORS_ALLOW_METHODS=GET,POST\n"
      "JWT_SECRET_KEY=key\nJWT_LIFETIME=3600\nBASIC_AUTH_USER=admin\nBASIC_AUTH_PASSWORD=pw2\n"
      "SMTP_HOST=mail.local\nSMTP_PORT=587\nSMTP_USER=bot@example.org\nSMTP_PASSWORD=pw3\n"
      "ERRORS_EMAIL=ops@example.org\nUNKNOWN_KEY=ignored\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The first star opens the result, the second the shared pointer; the reference is good as long
  // as `got` lives.
  const interfaces::Env& e = **got;
  EXPECT_EQ(e.GetAppPort(), "8080");
  EXPECT_EQ(e.GetDBHost(), "db.local");
  EXPECT_EQ(e.GetDBPort(), "5432");
  EXPECT_EQ(e.GetDBName(), "nookery");
  EXPECT_EQ(e.GetDBUser(), "nook");
  EXPECT_EQ(e.GetDBPassword(), "pw1");
  EXPECT_EQ(e.GetDBMaxOpenConns(), 10);
  EXPECT_EQ(e.GetDBMaxIdleConns(), 16);
  EXPECT_EQ(e.GetDBMaxConnLifetime(), -1);
  EXPECT_EQ(e.GetDBMaxIdleConnLifetime(), 1800);
  EXPECT_EQ(e.GetCORSAllowOrigins(), "https://a.example,https://b.example");
  EXPECT_EQ(e.GetCORSAllowMethods(), "GET,POST");
  EXPECT_EQ(e.GetJWTSecretKey(), "key");
  EXPECT_EQ(e.GetJWTLifetime(), 3600);
  EXPECT_EQ(e.GetBasicAuthUser(), "admin");
  EXPECT_EQ(e.GetBasicAuthPassword(), "pw2");
  EXPECT_EQ(e.GetSMTPHost(), "mail.local");
  EXPECT_EQ(e.GetSMTPPort(), "587");
  EXPECT_EQ(e.GetSMTPUser(), "bot@example.org");
  EXPECT_EQ(e.GetSMTPPassword(), "pw3");
  EXPECT_EQ(e.GetErrorsEmail(), "ops@example.org");
}

TEST_F(LoadTest, MailSenderAndLogin) {
  auto got = LoadText("SMTP_FROM=\"Nookery <house@example.org>\"\nsmtp_auth=none\n", {{"SMTP_AUTH", "plain"}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ((*got)->GetSMTPFrom(), "Nookery <house@example.org>");
  EXPECT_EQ((*got)->GetSMTPAuth(), "plain");
  // Absent, the mailer decides: the sender is SMTP_USER, the login LOGIN.
  auto absent = LoadText("SMTP_USER=bot@example.org\n");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ((*absent)->GetSMTPFrom(), "");
  EXPECT_EQ((*absent)->GetSMTPAuth(), "");
}

TEST_F(LoadTest, ListeningAddressAndDatabaseDeadlines) {
  auto got = LoadText("APP_HOST=127.0.0.1\nDB_ACQUIRE_TIMEOUT=3\nDB_STATEMENT_TIMEOUT=20\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ((*got)->GetAppHost(), "127.0.0.1");
  EXPECT_EQ((*got)->GetDBAcquireTimeout(), 3);
  EXPECT_EQ((*got)->GetDBStatementTimeout(), 20);
  // Absent, they leave the choice to their users' defaults.
  auto absent = LoadText("APP_PORT=1\n");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ((*absent)->GetAppHost(), "");
  EXPECT_EQ((*absent)->GetDBAcquireTimeout(), 0);
  EXPECT_EQ((*absent)->GetDBStatementTimeout(), 0);
  auto bad = LoadText("DB_STATEMENT_TIMEOUT=ten\n");
  ASSERT_FALSE(bad.has_value());
  // Looks for the quoted key alone; the exact wording of integer errors is compared in the tests
  // further down.
  EXPECT_NE(bad.error().message().find("'DB_STATEMENT_TIMEOUT'"), std::string::npos) << bad.error().message();
}

// A relative WEB_DIR names a place beside the settings file, whatever the working directory.
TEST_F(LoadTest, WebDirIsReadRelativeToTheSettingsFile) {
  struct Case {
    std::string file, line, want;
  };
  const std::string conf = (dir_ / "conf").string();
  // `../site` from conf/ is folded to the sibling directory, `site/` keeps its trailing slash, an
  // absolute path is unchanged, and an absent key stays empty instead of becoming the file's own
  // directory.
  const Case cases[] = {
      {"conf/a.env", "WEB_DIR=../site\n", (dir_ / "site").string()},
      {"conf/b.env", "WEB_DIR=site/\n", conf + "/site/"},
      {"conf/c.env", "WEB_DIR=/srv/nookery/web\n", "/srv/nookery/web"},
      {"conf/d.env", "APP_PORT=1\n", ""},
  };
  for (const auto& c : cases) {
    auto got = Load(Write(c.line, c.file), FakeEnvironment({}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ((*got)->GetWebDir(), c.want) << c.line;
  }
  // From a relative settings path the result is relative to the working directory, as that path is.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_ / "conf");
  // Reads the a.env the first row left in conf/. The path has no directory part, so nothing is put
  // in front of `../site`.
  auto relative = Load("a.env", FakeEnvironment({}));
  // Restored before the assertions: a failed ASSERT returns at once and would leave later tests
  // inside a directory that TearDown removes.
  fs::current_path(previous);
  ASSERT_TRUE(relative.has_value()) << relative.error().message();
  EXPECT_EQ((*relative)->GetWebDir(), "../site");
}

// The key read is CORS_ALLOW_ORIGING, with a final G, so the spelling with S fills nothing. An
// integer key with an empty value gives 0 and no error, although ParseInt refuses empty text.
TEST_F(LoadTest, MissingKeysStayEmptyAndOnlyTheGSpellingIsRead) {
  auto got = LoadText("CORS_ALLOW_ORIGINS=https://x.example\nDB_MAX_OPEN_CONNS=\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ((*got)->cors_allow_origins, "");
  EXPECT_EQ((*got)->db_max_open_conns, 0);
  EXPECT_EQ((*got)->app_port, "");
  EXPECT_EQ((*got)->jwt_life_time, 0);
}

// Case does not separate keys, so app_port, APP_PORT and App_Port are three settings of one key
// and the last, 2, stands.
TEST_F(LoadTest, KeysIgnoreCaseAndTheLaterLineWins) {
  auto got = LoadText("app_port=8080\nDb_Host=a\nDB_HOST=b\nAPP_PORT=1\nApp_Port=2\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ((*got)->app_port, "2");
  EXPECT_EQ((*got)->db_host, "b");
}

struct OverrideCase {
  std::string name;
  std::string file;
  std::map<std::string, std::string> environment;
  std::string app_port;
};

// A variable overrides a key the file names, in any case, and is looked up under the upper-case
// name. Empty variables are passed over here, unlike in `$NAME` expansion, where an empty variable
// wins over an earlier line.
TEST_F(LoadTest, EnvironmentOverride) {
  const std::vector<OverrideCase> cases = {
      {"variable replaces the file's value", "APP_PORT=8080\n", {{"APP_PORT", "9090"}}, "9090"},
      {"empty variable overrides nothing", "APP_PORT=8080\n", {{"APP_PORT", ""}}, "8080"},
      {"key the file does not name is not read", "DB_HOST=x\n", {{"APP_PORT", "9090"}}, ""},
      {"variable name is the key in upper case", "app_port=8080\n", {{"APP_PORT", "9090"}}, "9090"},
      {"lower-case variable is not the key", "APP_PORT=8080\n", {{"app_port", "9090"}}, "8080"},
      {"file value empty, variable set", "APP_PORT=\n", {{"APP_PORT", "9090"}}, "9090"},
  };
  for (const OverrideCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = LoadText(c.file, c.environment);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ((*got)->app_port, c.app_port);
  }
}

// Both file values are valid integers, so the error shows that the override is in place before
// conversion. `0b11` converts, which leaves JWT_LIFETIME as the one error counted.
TEST_F(LoadTest, OverrideIsParsedAsInteger) {
  auto got = LoadText("DB_MAX_OPEN_CONNS=1\nJWT_LIFETIME=5\n", {{"DB_MAX_OPEN_CONNS", "0b11"}, {"JWT_LIFETIME", "soon"}});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "1 error(s) decoding:\n\n"
            "cannot parse 'JWT_LIFETIME' as int: strconv.ParseInt: parsing \"soon\": invalid syntax");
}

// Errors follow a fixed key order, neither the file's nor the alphabet's: jwt_lifetime comes first
// in the text but is reported last, and OPEN comes before IDLE. Keys are reported in upper case,
// and the quoted `1 ` fails because its space is kept.
TEST_F(LoadTest, EveryBadIntegerIsListedInKeyOrder) {
  auto got = LoadText(
      "jwt_lifetime=99999999999999999999\nDB_MAX_OPEN_CONNS=ten\nDB_MAX_IDLE_CONNS=5\n"
      "DB_MAX_IDLE_CONN_LIFETIME=\"1 \"\n");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "3 error(s) decoding:\n\n"
            "cannot parse 'DB_MAX_OPEN_CONNS' as int: strconv.ParseInt: parsing \"ten\": invalid syntax\n"
            "cannot parse 'DB_MAX_IDLE_CONN_LIFETIME' as int: strconv.ParseInt: parsing \"1 \": invalid syntax\n"
            "cannot parse 'JWT_LIFETIME' as int: strconv.ParseInt: parsing \"99999999999999999999\": value out of range");
}

TEST_F(LoadTest, TrustedProxiesAreReadAndAListThatDoesNotReadStopsTheStart) {
  auto none = LoadText("APP_PORT=1\n");
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->GetTrustedProxies(), "");
  auto good = LoadText("TRUSTED_PROXIES=\"127.0.0.1, 10.0.0.0/8 ::1\"\n");
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ((*good)->GetTrustedProxies(), "127.0.0.1, 10.0.0.0/8 ::1");
  auto bad = LoadText("TRUSTED_PROXIES=127.0.0.1,proxy.local\nDB_MAX_OPEN_CONNS=ten\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "2 error(s) decoding:\n\n"
            "cannot parse 'DB_MAX_OPEN_CONNS' as int: strconv.ParseInt: parsing \"ten\": invalid syntax\n"
            "cannot parse 'TRUSTED_PROXIES': \"proxy.local\" is not an IP address or network");
}

TEST_F(LoadTest, PublicUrlMustBeAnAbsoluteWebAddressOrTheStartStops) {
  struct Case {
    std::string value;
    std::string problem;  // empty: accepted
  };
  const std::string must = ": it must be an absolute http or https address such as https://inventory.example.org.";
  const std::vector<Case> cases = {
      {"", ""},
      {"https://inventory.example.org", ""},
      {"HTTP://home.example.org:8080/nook/", ""},
      {"http://[2001:db8::1]:8080/", ""},
      {"https://example.org/a%20b/?x=1", ""},
      {"inventory.example.org", "PUBLIC_URL \"inventory.example.org\" does not start with http:// or https://" + must},
      {"ftp://example.org", "PUBLIC_URL \"ftp://example.org\" does not start with http:// or https://" + must},
      {"/nook/", "PUBLIC_URL \"/nook/\" does not start with http:// or https://" + must},
      {"https://", "PUBLIC_URL \"https://\" names no host" + must},
      {"https:///nook", "PUBLIC_URL \"https:///nook\" names no host" + must},
      {"https://me:secret@example.org",
       "PUBLIC_URL \"https://me:secret@example.org\" carries a user name or password, which every link would show" +
           must},
      {"https://exa mple.org", "PUBLIC_URL \"https://exa mple.org\" has a character a host name cannot have" + must},
      {"https://example.org/#/home",
       "PUBLIC_URL \"https://example.org/#/home\" has a fragment (#), where the links to things go" + must},
      {"https://example.org/a b",
       "PUBLIC_URL \"https://example.org/a b\" has a space or a character a link cannot carry unescaped" + must},
      {"https://example.org/<script>",
       "PUBLIC_URL \"https://example.org/<script>\" has a space or a character a link cannot carry unescaped" + must},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = LoadText("APP_PORT=1\nPUBLIC_URL=\"" + c.value + "\"\n");
    if (c.problem.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ((*got)->GetPublicURL(), c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "1 error(s) decoding:\n\n" + c.problem);
    }
  }
}

TEST_F(LoadTest, ParserErrorsAreWrapped) {
  auto got = LoadText("APP_PORT=1\noops\n");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "While parsing config: line `oops` doesn't match format");
  auto quotes = LoadText("A=\"never closed\n");
  ASSERT_FALSE(quotes.has_value());
  EXPECT_EQ(quotes.error().message(), "While parsing config: missing quotes");
}

// HOST_NAME=db makes DB_HOST `db.local`, and DB_NAME then takes that already expanded value from
// the earlier line.
TEST_F(LoadTest, ExpansionUsesTheSameEnvironment) {
  auto got = LoadText("DB_HOST=${HOST_NAME}.local\nDB_NAME=$DB_HOST\n", {{"HOST_NAME", "db"}});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ((*got)->db_host, "db.local");
  EXPECT_EQ((*got)->db_name, "db.local");
}

TEST_F(LoadTest, SecretsNeverInErrorText) {
  for (std::string_view key : kSecretKeys) {
    SCOPED_TRACE(std::string(key));
    const std::string secret = RandomSecret();
    // Three texts put the secret itself on a line the parser refuses, the fourth has a good secret
    // line before a broken one, and the last parses but fails at integer conversion. All must
    // fail, or there would be no message to search.
    const std::vector<std::string> files = {
        std::string(key) + " " + secret + "\n",
        std::string(key) + "='" + secret + "' trailing\n",
        "export " + std::string(key) + "=\"" + secret + "\"" + secret + "\n",
        std::string(key) + "=" + secret + "\nDB_MAX_OPEN_CONNS=many\nbroken line\n",
        std::string(key) + "=" + secret + "\nDB_MAX_OPEN_CONNS=many\n",
    };
    for (const std::string& file : files) {
      auto got = LoadText(file);
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message().find(secret), std::string::npos) << got.error().message();
    }
  }
}

TEST_F(LoadTest, FileSystemErrors) {
  const std::string missing = (dir_ / "none.env").string();
  auto got = Load(missing, FakeEnvironment({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "open " + missing + ": no such file or directory");

  // A directory is reported with `read` where an absent file is reported with `open`.
  auto dir = Load(dir_.string(), FakeEnvironment({}));
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "read " + dir_.string() + ": is a directory");

  // No fallback: every key set in the environment does not replace the file.
  auto no_file = Load(missing, FakeEnvironment({{"APP_PORT", "1"}}));
  EXPECT_FALSE(no_file.has_value());
}

// Init reads the default path relative to the working directory and the real process environment.
TEST_F(LoadTest, InitDefaultPathAndProcessEnvironment) {
  // Two levels below dir_, so that the default `../../.env` lands on the .env file which Write
  // creates in dir_.
  const fs::path work = dir_ / "a" / "b";
  fs::create_directories(work);
  const fs::path previous = fs::current_path();
  fs::current_path(work);

  auto missing = Init(CommandLine{});
  EXPECT_FALSE(missing.has_value());
  // Checked with EXPECT and an if, because an ASSERT here would return before the working
  // directory is restored.
  if (!missing) {
    EXPECT_EQ(missing.error().message(), "open ../../.env: no such file or directory");
  }

  Write("APP_PORT=8080\nDB_HOST=file-host\n", ".env");
  const char* saved = std::getenv("DB_HOST");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::optional<std::string> saved_host = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("DB_HOST", "env-host", 1);
  // An empty config_path has to select the same default path as the plain CommandLine above.
  auto got = Init(CommandLine{.config_path = ""});
  if (saved_host) {
    ::setenv("DB_HOST", saved_host->c_str(), 1);
  } else {
    ::unsetenv("DB_HOST");
  }
  fs::current_path(previous);

  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The real environment may hold APP_PORT, which then overrides the file; unset or empty, the
  // file's 8080 stands.
  EXPECT_EQ((*got)->GetAppPort(), std::getenv("APP_PORT") && *std::getenv("APP_PORT") ? std::getenv("APP_PORT") : "8080");
  EXPECT_EQ((*got)->GetDBHost(), "env-host");
}

}  // namespace
}  // namespace nookery::services::env
