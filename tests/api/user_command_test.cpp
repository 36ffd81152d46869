// The first-account command, run as a process against the test cluster, its account then used
// over HTTP.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/api/auth_api_fixture.hpp"

namespace nookery::api::testing {
namespace {

// Runs the account-adding tool as a separate process and checks what it prints, how it exits and
// what it leaves in the database. A test hands Command an argument string and the text for
// standard input, and gets both results back in a CommandRun. The fixture's settings file names
// its own test database, so an account the process adds can be read with Sql and logged in with
// over HTTP. The status stays -1 when the process could not be opened or did not exit normally.
struct CommandRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

class UserCommandTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    dir_ = ::testing::TempDir() + "/nookery-user-" + RandomText(6);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    mkdir((dir_ + "/cmd").c_str(), 0700);
    mkdir((dir_ + "/cmd/app").c_str(), 0700);
    auto& cluster = nookery::testing::PgCluster::Shared();
    // Where the service's default "../../.env" points from cmd/app.
    std::ofstream env(dir_ + "/.env");
    env << "DB_HOST=" << cluster.host() << "\nDB_PORT=" << cluster.port() << "\nDB_NAME=" << dbname_
        << "\nDB_USER=" << cluster.user() << "\nDB_PASSWORD=\"" << cluster.password() << "\"\nJWT_SECRET_KEY=x\n";
  }

  // Runs the command in `cwd` with `input` on standard input (a file, so not a terminal).
  CommandRun Command(const std::string& args, const std::string& input, const std::string& cwd = "") {
    const char* binary_dir = std::getenv("NOOKERY_BINARY_DIR");
    const std::string tool = std::string(binary_dir ? binary_dir : ".") + "/cmd/app/nookery-user";
    const std::string in_path = dir_ + "/stdin";
    {
      // The inner block closes the file before the shell opens it; otherwise buffered input could
      // be missing.
      std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
      in << input;
    }
    // args reaches the shell unquoted, so callers quote for themselves: add ' bob ' passes the
    // name with its blanks.
    const std::string command =
        "cd '" + (cwd.empty() ? dir_ + "/cmd/app" : cwd) + "' && '" + tool + "' " + args + " < '" + in_path + "' 2>&1";
    CommandRun run;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return run;
    char buf[4096];
    // Read to the end before pclose, so the tool is not cut off while still writing.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) run.output.append(buf, n);
    int raw = pclose(p);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
  }

  std::string dir_;
};

TEST_F(UserCommandTest, AddsAnAccountThatLogsIn) {
  const std::string password = RandomText();
  auto run = Command("add admin", password + "\n");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find(password), std::string::npos) << "the password was printed";
  const std::string hash = Sql("SELECT password FROM \"user\" WHERE username = 'admin'");
  EXPECT_TRUE(hash.starts_with("$2a$10$")) << hash;
  EXPECT_TRUE(container().GetAuthService().IsCorrectPassword(password, hash));

  std::string token = Login("admin", password);
  ASSERT_FALSE(token.empty());
  auto check = Get("/api/v1/auth/check", token);
  EXPECT_EQ(check.body, R"({"username":"admin"})");
}

TEST_F(UserCommandTest, ReadsTheConfigNamedOnTheCommandLineAndALastLineWithoutNewline) {
  const std::string password = RandomText();
  // From / the default ../../.env does not lead to the fixture's directory, so the settings have
  // to come from -config.
  auto run = Command("add ' bob ' -config '" + dir_ + "/.env'", password, "/");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(Login("bob", password).empty());
}

TEST_F(UserCommandTest, Refusals) {
  ASSERT_EQ(Command("add admin", "first password\n").status, 0);
  struct Case {
    const char* what;
    std::string args, input, message;
  };
  // Blanks are trimmed before counting: ninechars with one on each side is 11 characters but
  // counts as 9. The umlauts are 9 characters in 18 bytes, so a byte count would let them through.
  // With an empty name, pw is too short as well; the expected message shows that the name is
  // judged first.
  const std::vector<Case> cases = {
      {"existing name", "add admin", "second password\n", "already exists"},
      {"nine characters", "add carol", " ninechars \n", "at least 10 characters"},
      {"nine characters of two bytes each", "add carol", "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\n",
       "at least 10 characters"},
      {"empty name", "add ''", "pw\n", "user name is empty"},
      {"blank name", "add ' \t'", "pw\n", "user name is empty"},
      {"control character in the name", "add 'car\x1bol'", "a long password\n", "cannot contain control characters"},
      {"name too long", "add " + std::string(65, 'c'), "a long password\n", "at most 64 characters"},
      {"no password", "add carol", "", "no password"},
      {"blank password", "add carol", "  \n", "password is empty"},
      {"missing config file", "add carol -config /nonexistent/.env", "pw\n", "/nonexistent/.env"},
      {"no subcommand", "", "", "Usage"},
      {"unknown subcommand", "remove admin", "", "Usage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = Command(c.args, c.input);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // A single name left shows that none of the refused runs added a row.
  EXPECT_EQ(Sql("SELECT string_agg(username, ',') FROM \"user\""), "admin");
  EXPECT_TRUE(Login("admin", "second password").empty());

  // Ten characters are enough, whatever their bytes.
  ASSERT_EQ(Command("add dora", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c" "1234\n").status, 0);
  // Six two-byte letters and four digits: 10 characters in 16 bytes. The literal is split before
  // 1234 because a hex escape would swallow the digits after it.
  EXPECT_FALSE(Login("dora", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c" "1234").empty());
}

}  // namespace
}  // namespace nookery::api::testing
