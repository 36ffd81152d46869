// The built nookery program mails the day's reminders to a stock SMTP server (aiosmtpd with its
// own LOGIN prompts, tests/mailer/smtp_server.py) and counts the mail on /metrics, in both forms.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "internal/core/base64.hpp"
#include "tests/harness/process.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/mailer/smtp_peer.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using nookery::services::mailer::testing::ExpectMailForm;
using nookery::services::mailer::testing::RandomText;
using nookery::services::mailer::testing::SmtpServer;
using nookery::testing::BuiltProgram;
using nookery::testing::Child;
using nookery::testing::FreePort;
using nookery::testing::HeaderList;
using nookery::testing::PgCluster;
using nookery::testing::SendHttp;

// Goes into both the service's settings and the Authorization header below, which have to agree.
constexpr const char* kScraper = "scraper";

TEST(MailerService, DigestReachesAStockServerAndIsCounted) {
  std::string pattern = (fs::temp_directory_path() / "nookery-mail-service-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer; the
  // path is read from it afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  // The service runs in cmd/app, two levels below the directory that holds its .env.
  fs::create_directories(root / "cmd/app");
  fs::create_directories(root / "web/files");

  const std::string user = "digest-" + RandomText("abcdefghijklmnopqrstuvwxyz", 8) + "@localhost";
  // Letters and digits only, so the value cannot end the single quotes around it in .env.
  const std::string password = RandomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 20);
  const std::string scrape_password = RandomText("abcdefghijklmnopqrstuvwxyz0123456789", 16);
  // With no certificate, the peer has to accept a login over a plain connection.
  SmtpServer peer(root / "smtp", root / "no-certs", {.cert = "", .auth_without_tls = true}, user, password);
  ASSERT_TRUE(peer.Ready()) << peer.Log();

  // One thing overdue, so the day's digest has something to say.
  PgCluster& pg = PgCluster::Shared();
  // The digest query below reads the whole table, so the test needs a database of its own. Its
  // tables must exist already, as rows go in before the service starts.
  const std::string db = pg.CreateDatabase();
  // One statement passes each new id on to the next insert and leaves a single notification dated
  // an hour ago.
  pg.Psql(db,
          "WITH p AS (INSERT INTO place (title) VALUES ('Pantry') RETURNING id), "
          "t AS (INSERT INTO thing (title) VALUES ('Milk') RETURNING id), "
          "l AS (INSERT INTO place_thing (thing_id, place_id) SELECT t.id, p.id FROM t, p RETURNING thing_id) "
          "INSERT INTO thing_notification (thing_id, notification_date) SELECT thing_id, now() - interval '1 hour' "
          "FROM l");

  const uint16_t port = FreePort();
  {
    // The inner block closes the stream, so the settings are on disk before the service is
    // started.
    std::ofstream out(root / ".env");
    // Hour 0 in UTC has been reached at whatever time the test runs, so the digest is due at once.
    out << "APP_PORT=" << port << "\nDB_HOST=127.0.0.1\nDB_PORT=" << pg.port() << "\nDB_NAME=" << db
        << "\nDB_USER=" << pg.user() << "\nDB_PASSWORD='" << pg.password() << "'\nJWT_SECRET_KEY=k\n"
        << "BASIC_AUTH_USER=" << kScraper << "\nBASIC_AUTH_PASSWORD=" << scrape_password << "\n"
        << "SMTP_HOST=127.0.0.1\nSMTP_PORT=" << peer.Port() << "\nSMTP_USER=" << user << "\nSMTP_PASSWORD='"
        << password << "'\nSMTP_FROM='Nookery <house@example.org>'\nSMTP_AUTH=login\n"
        << "REMINDERS_EMAIL=ann@example.com\nREMINDERS_HOUR=0\nREMINDERS_TIMEZONE=UTC\n";
  }
  // Taken before the start and again after the wait, these two times enclose the moment of mailing
  // for the check of the mail's form.
  const std::time_t before = std::time(nullptr);
  Child service({.cwd = root / "cmd/app", .argv = {BuiltProgram("nookery")}, .err = root / "service.log"});
  ASSERT_EQ(service.Await(port, std::chrono::seconds(60)), Child::State::kListening);

  // The service records the day as sent only after the mail was handed over and counted.
  std::string status;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status != "sent" && std::chrono::steady_clock::now() < until) {
    // max over no rows is null, so coalesce yields empty text until a digest is recorded. The loop
    // below strips the line end that would spoil the comparison.
    status = pg.Psql(db, "SELECT coalesce(max(status), '') FROM reminder_digest");
    while (!status.empty() && (status.back() == '\n' || status.back() == ' ')) status.pop_back();
    // A recorded failure ends the wait early, and the assertion then prints both logs.
    if (status == "failed") break;
    if (status != "sent") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::time_t after = std::time(nullptr);
  std::ifstream log(root / "service.log");
  ASSERT_EQ(status, "sent") << std::string(std::istreambuf_iterator<char>(log), {}) << peer.Log();

  auto messages = peer.Events("message");
  ASSERT_EQ(messages.size(), 1u);
  // The envelope carries the bare address, without the display name set in SMTP_FROM.
  EXPECT_EQ(messages[0].at("mail_from").as_string(), "house@example.org");
  EXPECT_EQ(messages[0].at("rcpt_tos").as_array()[0].as_string(), "ann@example.com");
  ExpectMailForm(messages[0], before, after, "example.org");
  auto logins = peer.Events("auth");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].at("success").as_bool());

  const std::string authorization = "Basic " + nookery::EncodeBase64(std::string(kScraper) + ":" + scrape_password);
  // Both requests go to the same path; the Accept header selects the form.
  auto text = SendHttp(port, "GET", "/metrics", {}, HeaderList{{"Authorization", authorization}, {"Accept", "text/plain"}});
  ASSERT_EQ(text.status, 200);
  for (const std::string line : {"nookery_mails_total{kind=\"digest\",result=\"sent\"} 1",
                                 "nookery_mails_total{kind=\"digest\",result=\"failed\"} 0",
                                 "nookery_mails_total{kind=\"alert\",result=\"sent\"} 0",
                                 "nookery_mails_total{kind=\"alert\",result=\"failed\"} 0"}) {
    // The line breaks on both sides make it a whole-line match, so a count of 10 cannot pass for
    // 1. Kinds that sent nothing must still be listed with 0.
    EXPECT_NE(text.body.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text.body;
  }
  auto figures = SendHttp(port, "GET", "/metrics", {},
                          HeaderList{{"Authorization", authorization}, {"Accept", "application/json"}});
  ASSERT_EQ(figures.status, 200);
  // Comparing serialized text also fixes the order of the members.
  EXPECT_EQ(json::serialize(json::parse(figures.body).at("mail")),
            R"({"alert":{"sent":0,"failed":0},"digest":{"sent":1,"failed":0}})");

  std::error_code ignored;
  // The error_code form does not throw, so a failed cleanup does not fail the test. An assertion
  // that stops the test earlier leaves the directory and its logs in place.
  fs::remove_all(root, ignored);
}

}  // namespace
