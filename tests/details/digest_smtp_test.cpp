// The daily reminder digest against the real SMTP peer (tests/mailer/smtp_server.py) and a
// throwaway database, with a clock the test sets: once per day across restarts and instances,
// nothing when nothing is due, retried after a failed delivery.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/core/base64.hpp"
#include "internal/services/env/env.hpp"
#include "internal/services/mailer/mailer.hpp"
#include "internal/services/reminders/digest.hpp"
#include "tests/api/tag_support.hpp"

// POSIX leaves it to the program to declare this variable; SmtpPeer copies it for the child
// process.
extern char** environ;

namespace nookery::testing {
namespace {

namespace fs = std::filesystem;
using services::reminders::DigestSender;
using services::reminders::DigestSettings;
using services::reminders::TickResult;

constexpr const char* kUser = "digest@localhost";
// Made once per run, before the tests start, and given to both the SMTP peer and the mailer, so
// the two agree without a fixed password in the source.
const std::string kPassword = [] {
  std::random_device rd;
  return "pw-" + std::to_string(rd()) + std::to_string(rd());
}();

// The real mailer, except that the addresses listed are refused, as a server may refuse one
// recipient of several.
struct RefusingMailer : interfaces::Mailer {
  // Held by reference, so the wrapped mailer must outlive this one.
  const interfaces::Mailer& real;
  std::vector<std::string> refused;
  RefusingMailer(const interfaces::Mailer& m, std::vector<std::string> r) : real(m), refused(std::move(r)) {}
  MaybeError Send(std::string_view to, std::string_view subject, std::string_view body) const override {
    return real.Send(to, subject, body);
  }
  MaybeError SendAlternative(std::string_view to, std::string_view subject, std::string_view text,
                             std::string_view html) const override {
    // The refusal comes before anything is sent, so the peer records no message for that address.
    if (std::find(refused.begin(), refused.end(), to) != refused.end()) return Error("550 mailbox unavailable");
    return real.SendAlternative(to, subject, text, html);
  }
};

// The SMTP peer, plain AUTH allowed on loopback; ready once it printed its port, stopped by pid.
class SmtpPeer {
 public:
  // Starts the server and waits for the line with its port. A failure does not throw: it leaves
  // port_ empty, which the fixture's SetUp checks.
  explicit SmtpPeer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    const char* src = std::getenv("NOOKERY_SOURCE_DIR");
    std::vector<std::string> args = {"/usr/bin/python3", (fs::path(src ? src : ".") / "tests/mailer/smtp_server.py").string(),
                                     "serve", "--auth-without-tls", "--events", (dir_ / "events.jsonl").string()};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string("SMTP_TEST_USER=") + kUser);
    env.push_back("SMTP_TEST_PASSWORD=" + kPassword);
    // The pointer lists refer to the strings in args and env, so neither vector may change from
    // here until the spawn.
    auto argv = Pointers(args);
    auto envp = Pointers(env);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe, the read end is closed and
    // errors go to server.log.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns an error number, 0 for success. A pid_ of 0 keeps the wait loop and the
    // destructor from touching a process that was never started.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end; otherwise read would never see end of file if the
    // child died early.
    close(out[1]);
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The line may arrive in pieces, so they are collected until a line break. Polling in slices
    // of 200 ms lets the 60-second limit be checked even when the server stays silent.
    while (pid_ > 0 && got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{.fd = out[0], .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // "READY 2525" and a line break: the port starts at index 6 and the break is at 10, so 4
    // characters are taken.
    if (got.starts_with("READY ")) port_ = got.substr(6, got.find('\n') - 6);
  }
  ~SmtpPeer() {
    if (pid_ > 0) {
      // waitpid after the signal collects the child, so no zombie is left and the server is gone
      // before the next test.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& port() const { return port_; }

  // The messages received so far, as sent (headers and body).
  std::vector<std::pair<std::string, std::string>> Messages() const {
    std::vector<std::pair<std::string, std::string>> out;
    // The log is read from the start on each call, so the counts in a test are totals since its
    // server started. A log that does not exist yet gives an empty list.
    std::ifstream in(dir_ / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto event = boost::json::parse(line).as_object();
      if (event.at("event").as_string() != "message") continue;
      std::string data;
      DecodeBase64(std::string(event.at("data").as_string()), data);
      // Only the first recipient is kept, which suits a digest sent as a separate message to each
      // address.
      out.emplace_back(std::string(event.at("rcpt_tos").as_array()[0].as_string()), data);
    }
    return out;
  }

 private:
  static std::vector<char*> Pointers(std::vector<std::string>& list) {
    std::vector<char*> out;
    for (auto& s : list) out.push_back(s.data());
    // The null pointer marks the end of the list for posix_spawn.
    out.push_back(nullptr);
    return out;
  }
  fs::path dir_;
  pid_t pid_ = 0;
  std::string port_;
};

// The decoded text of the part of this content type.
std::string Part(const std::string& message, const std::string& type) {
  const size_t at = message.find("Content-Type: " + type);
  if (at == std::string::npos) return "";
  // The first blank line after the type ends the part's headers; 4 steps over its CRLF pair. The
  // body runs to the next line that starts with two hyphens, which Base64 text cannot contain.
  const size_t body = message.find("\r\n\r\n", at) + 4;
  const size_t end = message.find("\r\n--", body);
  std::string encoded;
  for (char c : message.substr(body, end - body)) {
    // Base64 in mail is wrapped into lines, so the breaks are taken out before decoding.
    if (c != '\r' && c != '\n') encoded.push_back(c);
  }
  std::string decoded;
  EXPECT_TRUE(DecodeBase64(encoded, decoded)) << encoded;
  return decoded;
}

// Each test gets its own SMTP peer, in a directory named after the test, so no messages carry
// over. Time comes only from the clock passed to Sender, and what must survive a restart is looked
// for in the database.
class Digest : public InventoryApiTest {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/nookery-digest-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  void SetUp() override {
    InventoryApiTest::SetUp();
    peer_ = std::make_unique<SmtpPeer>(root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_FALSE(peer_->port().empty()) << "the SMTP peer did not start";
    mailer_ = std::make_unique<services::mailer::Mailer>("127.0.0.1", peer_->port(), kUser, kPassword);
    settings_.recipients = {"ann@example.com", "bob@example.com"};
    settings_.hour = 8;
    settings_.zone = date::locate_zone("Europe/Berlin");
  }

  // "YYYY-MM-DD HH:MM" in Berlin.
  static SysMicros Berlin(const std::string& text) {
    std::istringstream in(text);
    date::local_time<std::chrono::minutes> t;
    in >> date::parse("%Y-%m-%d %H:%M", t);
    // to_sys turns Berlin wall time into UTC: 2027-03-10 08:00 becomes 07:00, as Berlin is one
    // hour ahead in winter. It throws for a time that the clock change skips or repeats.
    return date::floor<std::chrono::microseconds>(date::locate_zone("Europe/Berlin")->to_sys(t));
  }

  // A new sender on the same repositories stands for a restarted service or a second instance. It
  // is built from settings_ as they are now, so a test changes them before this call.
  std::unique_ptr<DigestSender> Sender(std::function<SysMicros()> clock,
                                       const interfaces::Mailer* mailer = nullptr) {
    return std::make_unique<DigestSender>(settings_, service_.container().GetThingDetailsRepository(),
                                          service_.container().GetReminderDeliveryRepository(),
                                          mailer ? *mailer : *mailer_, std::move(clock));
  }

  // The time is read as Berlin wall time and stored as an instant. The test must set place_ first.
  void Remind(const std::string& title, const std::string& berlin_time) {
    const int64_t id = seed_.Thing(place_, title);
    Sql("INSERT INTO thing_notification (thing_id, notification_date) VALUES (" + std::to_string(id) + ", '" +
        berlin_time + "'::timestamp AT TIME ZONE 'Europe/Berlin')");
  }

  static inline fs::path root_;
  std::unique_ptr<SmtpPeer> peer_;
  std::unique_ptr<services::mailer::Mailer> mailer_;
  DigestSettings settings_;
  int64_t place_ = 0;
};

TEST_F(Digest, OncePerDayAcrossARestartWithTextAndHtml) {
  place_ = seed_.Place("Pantry");
  Remind("Milk <2%>", "2027-03-09 18:00");        // overdue
  Remind("Filter", "2027-03-10 20:00");           // today
  Remind("Smoke alarm", "2027-03-16 09:00");      // within the week
  Remind("Passport", "2027-03-25 09:00");         // later: not in the digest

  SysMicros now = Berlin("2027-03-10 07:59");
  // The clock reads `now` by reference, so assigning to it moves time for senders already made.
  auto clock = [&now] { return now; };
  {
    auto sender = Sender(clock);
    // One minute before the hour nothing happens; at 08:00 exactly the digest goes out, and the
    // tick after it finds the day already taken.
    EXPECT_EQ(sender->Tick(), TickResult::kNotYet);
    now = Berlin("2027-03-10 08:00");
    EXPECT_EQ(sender->Tick(), TickResult::kSent);
    EXPECT_EQ(sender->Tick(), TickResult::kNotClaimed);
  }
  auto messages = peer_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, "ann@example.com");
  EXPECT_EQ(messages[1].first, "bob@example.com");
  const std::string& mail = messages[0].second;
  EXPECT_NE(mail.find("Content-Type: multipart/alternative;"), std::string::npos) << mail;
  // The subject counts the overdue milk and today's filter, but not the smoke alarm six days
  // ahead.
  EXPECT_NE(mail.find("Subject: Nookery: 2 reminder(s) due on 2027-03-10"), std::string::npos) << mail;
  const std::string text = Part(mail, "text/plain");
  const std::string html = Part(mail, "text/html");
  EXPECT_NE(text.find("2027-03-09 18:00  Milk <2%> (Pantry)"), std::string::npos) << text;
  EXPECT_LT(text.find("Milk"), text.find("Filter"));
  EXPECT_LT(text.find("Due today or overdue"), text.find("Filter"));
  EXPECT_LT(text.find("Due in the next 7 days"), text.find("Smoke alarm"));
  EXPECT_EQ(text.find("Passport"), std::string::npos);
  // The title's angle brackets are escaped in the HTML part, while the text part above shows them
  // as typed.
  EXPECT_NE(html.find("<strong>Milk &lt;2%&gt;</strong>"), std::string::npos) << html;

  // A restart later that day sends nothing more; the next day's digest goes out again.
  now = Berlin("2027-03-10 12:00");
  // This sender has no memory of the morning; only the day's row in the database holds it back.
  EXPECT_EQ(Sender(clock)->Tick(), TickResult::kNotClaimed);
  EXPECT_EQ(peer_->Messages().size(), 2u);
  now = Berlin("2027-03-11 08:30");
  EXPECT_EQ(Sender(clock)->Tick(), TickResult::kSent);
  EXPECT_EQ(peer_->Messages().size(), 4u);
  EXPECT_EQ(Sql("SELECT string_agg(day || ' ' || status, ',' ORDER BY day) FROM reminder_digest"),
            "2027-03-10 sent,2027-03-11 sent");
}

TEST_F(Digest, TwoInstancesAtOnceSendOneDigest) {
  place_ = seed_.Place("Hall");
  Remind("Keys", "2027-03-10 07:00");
  const SysMicros now = Berlin("2027-03-10 09:00");
  // Each clock has its own copy of the time, so the two threads share nothing through it.
  auto a = Sender([now] { return now; });
  auto b = Sender([now] { return now; });
  std::atomic<int> sent{0};
  std::thread other([&] { sent += b->Tick() == TickResult::kSent; });
  // Which of the two wins is open; the test only asks that exactly one reports a sent digest. The
  // join must come before the count is read.
  sent += a->Tick() == TickResult::kSent;
  other.join();
  EXPECT_EQ(sent.load(), 1);
  EXPECT_EQ(peer_->Messages().size(), 2u);
}

TEST_F(Digest, NothingDueSendsNothing) {
  place_ = seed_.Place("Attic");
  Remind("Christmas lights", "2027-12-01 09:00");
  const SysMicros now = Berlin("2027-03-10 08:00");
  // A day with nothing due is claimed too and stored as "empty", which is why the next tick gets
  // kNotClaimed.
  EXPECT_EQ(Sender([now] { return now; })->Tick(), TickResult::kNothingDue);
  EXPECT_EQ(Sender([now] { return now; })->Tick(), TickResult::kNotClaimed);
  EXPECT_TRUE(peer_->Messages().empty());
  EXPECT_EQ(Sql("SELECT status FROM reminder_digest"), "empty");
}

TEST_F(Digest, AFailedDeliveryIsRetriedWithBackoffAndReachesOnlyTheMissingAddress) {
  place_ = seed_.Place("Garage");
  Remind("Drill", "2027-03-10 09:00");
  SysMicros now = Berlin("2027-03-10 08:00");
  auto clock = [&now] { return now; };

  // bob's address is refused: ann has her mail, bob's is tried again after a minute.
  RefusingMailer refusing(*mailer_, {"bob@example.com"});
  EXPECT_EQ(Sender(clock, &refusing)->Tick(), TickResult::kRetrying);
  EXPECT_EQ(Sql("SELECT status || ' ' || attempts || ' ' || delivered::text FROM reminder_digest"),
            "pending 1 [\"ann@example.com\"]");
  now += std::chrono::seconds(30);
  // The working mailer is used here, so only the waiting time can hold the digest back: 30 seconds
  // have passed since the failure, and 90 at the next try.
  EXPECT_EQ(Sender(clock)->Tick(), TickResult::kNotClaimed);
  now += std::chrono::seconds(60);
  EXPECT_EQ(Sender(clock)->Tick(), TickResult::kSent);
  auto messages = peer_->Messages();
  // Two messages in all: ann was already listed as delivered, so the retry wrote only to bob.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, "ann@example.com");
  EXPECT_EQ(messages[1].first, "bob@example.com");

  // A server that is down: each failure waits longer, and past the last attempt it gives up.
  services::mailer::Mailer dead("127.0.0.1", "1", kUser, kPassword);
  // A new day has its own row, so the attempts of the day before do not count.
  now = Berlin("2027-03-11 08:00");
  // With two attempts allowed, the first failure is retried and the second ends the day as
  // "failed".
  settings_.max_attempts = 2;
  EXPECT_EQ(Sender(clock, &dead)->Tick(), TickResult::kRetrying);
  // The first wait is one minute to the second: refused at 59 seconds, tried again at 60.
  now += std::chrono::seconds(59);
  EXPECT_EQ(Sender(clock, &dead)->Tick(), TickResult::kNotClaimed);
  now += std::chrono::seconds(1);
  EXPECT_EQ(Sender(clock, &dead)->Tick(), TickResult::kGaveUp);
  EXPECT_EQ(Sql("SELECT status FROM reminder_digest WHERE day = '2027-03-11'"), "failed");
}

TEST(DigestSettings, AddressesHourAndZoneAreChecked) {
  struct Case {
    std::string email;
    int64_t hour;
    std::string zone;
    std::string error;  // a part of the message; empty: accepted
    size_t recipients;
  };
  // Hours run from 0 to 23, addresses may be split by commas or semicolons, and an empty zone is
  // accepted while an unknown one is refused. The error must name the variable at fault.
  const std::vector<Case> cases = {
      {"", 8, "UTC", "", 0},  // no digest
      {"a@example.com, b@example.com;c@example.com", 0, "Europe/Berlin", "", 3},
      {"a@example.com", 23, "", "", 1},
      {"a@example.com", 24, "UTC", "REMINDERS_HOUR", 0},
      {"a@example.com", -1, "UTC", "REMINDERS_HOUR", 0},
      {"a@example.com", 8, "Mars/Olympus", "REMINDERS_TIMEZONE", 0},
      {"nobody", 8, "UTC", "REMINDERS_EMAIL", 0},
      {"a@example.com <b@example.com>", 8, "UTC", "REMINDERS_EMAIL", 0},
  };
  for (const auto& c : cases) {
    services::env::EnvSettings env;
    env.reminders_email = c.email;
    env.reminders_hour = c.hour;
    env.reminders_timezone = c.zone;
    auto settings = services::reminders::SettingsFrom(env);
    if (!c.error.empty()) {
      ASSERT_FALSE(settings) << c.email;
      EXPECT_NE(settings.error().message().find(c.error), std::string::npos) << settings.error().message();
      continue;
    }
    ASSERT_TRUE(settings) << settings.error().message();
    // There are two layers: the outer one holds an error or a result, and the result is empty when
    // no address is set, which means no digest and is not an error.
    EXPECT_EQ(settings->has_value(), c.recipients > 0);
    if (*settings) EXPECT_EQ((*settings)->recipients.size(), c.recipients);
  }
}

}  // namespace
}  // namespace nookery::testing
