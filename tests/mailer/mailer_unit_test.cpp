// The parts of the mailer that need no server: the login answers, the DATA encoding, the
// headers' parts, Init.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "internal/services/mailer/mailer.hpp"
#include "internal/services/mailer/smtp.hpp"
#include "tests/mailer/test_env.hpp"

namespace nookery::services::mailer {
namespace {

using namespace std::string_literals;

TEST(MailerAuth, StartsLoginWithoutInitialResponse) {
  // The mechanism is not named here: GetMailerAuth without one uses LOGIN.
  auto start = GetMailerAuth("u", "p").Start(ServerInfo{.name = "mail.example.com", .tls = true, .auth = {"LOGIN"}});
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->mechanism, "LOGIN");
  // An absent value is not the same as an empty one: it means that AUTH LOGIN goes out alone and
  // the server has to prompt first.
  EXPECT_FALSE(start->initial_response.has_value());
}

TEST(MailerAuth, NextAnswersByChallenge) {
  struct Case {
    std::string challenge;
    bool more;
    // With an empty `error`, nullopt stands for "succeeded with nothing to answer"; with an error
    // it is not looked at.
    std::optional<std::string> answer;  // expected answer when it succeeds
    std::string error;                  // expected error text, empty when it succeeds
  };
  // A prompt is trimmed of blanks and NULs, lowercased and stripped of one colon; blanks inside
  // are ignored only for the comparison. "Pass Word:" becomes "pass word" and matches as
  // "password", while an unknown prompt keeps its blanks in the error. A NUL in the middle stays
  // and prevents a match. The `s` suffix is needed because a plain literal would end at its first
  // NUL.
  const std::vector<Case> cases = {
      {"Username:", true, "alerts@example.com", ""},
      {"Password:", true, "s3cret pass", ""},
      {"USERNAME: ", true, "alerts@example.com", ""},
      {"PASSWORD: ", true, "s3cret pass", ""},
      {"  password", true, "s3cret pass", ""},
      {"\tUserName:\r\n", true, "alerts@example.com", ""},
      // Only one trailing colon goes, and only after trimming.
      {"username::", true, std::nullopt, "unexpected server challenge: username:"},
      {"Realm:", true, std::nullopt, "unexpected server challenge: realm"},
      // Blanks inside the word do not count.
      {"User Name:", true, "alerts@example.com", ""},
      {" user  name ", true, "alerts@example.com", ""},
      {"Pass Word:", true, "s3cret pass", ""},
      {"User Name Please:", true, std::nullopt, "unexpected server challenge: user name please"},
      {"", true, std::nullopt, "unexpected server challenge: "},
      // Prompts ended by a NUL, as some servers send them, in either order.
      {"User Name\0"s, true, "alerts@example.com", ""},
      {"Password\0"s, true, "s3cret pass", ""},
      {"Username:\0"s, true, "alerts@example.com", ""},
      {"PASSWORD:\0\0"s, true, "s3cret pass", ""},
      {"password:", true, "s3cret pass", ""},
      {"username", true, "alerts@example.com", ""},
      {"Password", true, "s3cret pass", ""},
      {"Realm\0"s, true, std::nullopt, "unexpected server challenge: realm"},
      {"\0"s, true, std::nullopt, "unexpected server challenge: "},
      {"User\0Name"s, true, std::nullopt, "unexpected server challenge: user\0name"s},
      // The step after the server's success reply: nothing to answer, whatever the text.
      {"Realm:", false, std::nullopt, ""},
      {"Username:", false, std::nullopt, ""},
  };
  // One object answers all the cases, with passwords asked before names and names asked twice, so
  // an answer depends on the challenge and `more`, not on earlier steps.
  auto auth = GetMailerAuth("alerts@example.com", "s3cret pass");
  for (const auto& c : cases) {
    SCOPED_TRACE("challenge '" + c.challenge + "' more=" + std::to_string(c.more));
    auto got = auth.Next(c.challenge, c.more);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.answer);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(MailerAuth, PlainSendsTheCredentialsAtOnce) {
  const MailerAuth auth("alerts@example.com", "s3cret pass", Mechanism::kPlain);
  // The server offers both mechanisms, so PLAIN here comes from the constructor's argument.
  auto start = auth.Start(ServerInfo{.name = "mail.example.com", .tls = true, .auth = {"PLAIN", "LOGIN"}});
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->mechanism, "PLAIN");
  // PLAIN joins an authorization identity, the user and the password with NULs. The identity is
  // left empty, hence the leading NUL.
  EXPECT_EQ(start->initial_response, "\0alerts@example.com\0s3cret pass"s);

  // A server that asks again (an empty challenge) gets them again; anything else is refused.
  auto again = auth.Next("", true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, "\0alerts@example.com\0s3cret pass"s);
  auto odd = auth.Next("Username:", true);
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message(), "unexpected server challenge: username");
  // With `more` false the text is not examined: the same challenge that was refused above now
  // succeeds without an answer.
  auto done = auth.Next("Username:", false);
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->has_value());
}

TEST(ParseLogin, KnowsThreeWaysAndNamesAnyOther) {
  // Case and outer blanks do not matter, but a blank inside does: "log in" is refused, unlike the
  // prompts of the LOGIN exchange. An empty setting means LOGIN.
  const struct {
    std::string setting;
    std::optional<Login> login;
  } cases[] = {
      {"", Login::kLogin},      {"login", Login::kLogin}, {" LOGIN ", Login::kLogin},
      {"plain", Login::kPlain}, {"Plain", Login::kPlain}, {"none", Login::kNone},
      {"NONE\t", Login::kNone}, {"cram-md5", std::nullopt}, {"log in", std::nullopt},
      {"no", std::nullopt},     {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto got = ParseLogin(c.setting);
    if (c.login) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, *c.login);
    } else {
      ASSERT_FALSE(got.has_value());
      // The error quotes the setting as it was written, not a trimmed or lowercased form.
      EXPECT_EQ(got.error().message(), "SMTP_AUTH must be login, plain or none, not \"" + c.setting + "\"");
    }
  }
}

TEST(MailHeaders, SenderDateAndMessageId) {
  // In the third sender the quoted name has angle brackets of its own, so taking the first pair
  // would give "inventory". A value without brackets is returned whole, even when it has no @.
  const struct {
    std::string from, address;
  } senders[] = {
      {"alerts@example.com", "alerts@example.com"},
      {"Nookery <house@example.org>", "house@example.org"},
      {"\"Home <inventory>\" <home@mail.example.net>", "home@mail.example.net"},
      {"apikey", "apikey"},
  };
  for (const auto& c : senders) EXPECT_EQ(EnvelopeAddress(c.from), c.address) << c.from;

  // 2027-01-04 11:42:48 UTC, a Monday; days of one digit keep their zero.
  EXPECT_EQ(MailDate(1799062968), "Mon, 04 Jan 2027 11:42:48 +0000");
  // A leap day in a century year: 2000 is divisible by 400 and so has a 29 February.
  EXPECT_EQ(MailDate(951782400), "Tue, 29 Feb 2000 00:00:00 +0000");

  // 24 letters or digits, an @ and the domain, which is captured for the comparison below.
  const std::regex form(R"(<[A-Za-z0-9]{24}@([^>@]+)>)");
  std::set<std::string> seen;
  // An address without a domain, or with nothing after the @, falls back to "localhost", so the ID
  // never ends in an empty domain.
  const std::pair<std::string, std::string> domains[] = {
      {"alerts@example.com", "example.com"}, {"house@mail.example.org", "mail.example.org"},
      {"apikey", "localhost"},               {"user@", "localhost"},
  };
  for (const auto& [address, domain] : domains) {
    for (int i = 0; i < 3; ++i) {
      const std::string id = NewMessageId(address);
      std::smatch m;
      ASSERT_TRUE(std::regex_match(id, m, form)) << id;
      // The whole ID is matched first; the match must have succeeded before its group is read,
      // which is why that check is fatal.
      EXPECT_EQ(m[1].str(), domain) << id;
      // The set outlives both loops, so all 12 IDs, three for each of four addresses, must differ
      // from one another.
      EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
  }
}

TEST(EncodeData, AppliesTransparencyRules) {
  struct Case {
    std::string in, out;
  };
  // Line ends become CRLF, a line that starts with a dot gets one more, and the result always ends
  // in CRLF. In "x\n..y\n" the second line goes from two dots to three: one is added however many
  // there are. A final CRLF is not doubled, and empty input still gives one line end. The closing
  // dot of DATA is not part of the result.
  const std::vector<Case> cases = {
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\n\nb", "a\r\n\r\nb\r\n"},
      {".first\r\n", "..first\r\n"},
      {"x\r\n.\r\ny\r\n", "x\r\n..\r\ny\r\n"},
      {"x\n.\ny", "x\r\n..\r\ny\r\n"},
      {"x\n..y\n", "x\r\n...y\r\n"},
      {"a.b\r\n", "a.b\r\n"},
      // A bare CR is not a line end, so the dot after it is not at a line start.
      {"a\r.b\r\n", "a\r.b\r\n"},
      {"a\r\n\n", "a\r\n\r\n"},
      {"", "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeData(c.in), c.out);
  }
}

TEST(MailerInit, DisabledWhenASettingItNeedsIsBlank) {
  struct Case {
    testing::MailEnv env;
    bool enabled;
  };
  // The values stand in the order host, port, user, password, sender and login; the shorter rows
  // leave the last two empty. In the "none" rows the sender may come from either the sender
  // setting or the user, and with both blank the mailer is disabled.
  const std::vector<Case> cases = {
      {{"smtp.example.com", "587", "alerts@example.com", "pw"}, true},
      {{" smtp.example.com\t", " 587 ", "\nalerts@example.com ", " pw "}, true},
      {{"   ", "587", "alerts@example.com", "pw"}, false},
      {{"smtp.example.com", "", "alerts@example.com", "pw"}, false},
      {{"smtp.example.com", "587", " \t ", "pw"}, false},
      {{"smtp.example.com", "587", "alerts@example.com", "\r\n"}, false},
      {{"", "", "", ""}, false},
      // A login needs both halves whatever the mechanism; a relay without one needs only a sender.
      {{"smtp.example.com", "587", "apikey", "", "house@example.com", "plain"}, false},
      {{"smtp.example.com", "587", "", "", "house@example.com", "none"}, true},
      {{"smtp.example.com", "25", "house@example.com", "", "", "none"}, true},
      {{"smtp.example.com", "25", "", "", " ", "none"}, false},
      {{"", "25", "", "", "house@example.com", "none"}, false},
  };
  for (const auto& c : cases) {
    // The password is the one setting left out of the trace.
    SCOPED_TRACE(c.env.smtp_host + "|" + c.env.smtp_port + "|" + c.env.smtp_user + "|" + c.env.smtp_from + "|" +
                 c.env.smtp_auth);
    auto built = Init(c.env);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    // Init returns the interface, while IsEnabled and Counts are read here through the concrete
    // class.
    auto* m = dynamic_cast<Mailer*>(built->get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->IsEnabled(), c.enabled);
    if (!c.enabled) {
      // A disabled mailer never looks at the settings: success, even for a recipient it would refuse.
      EXPECT_FALSE((*built)->Send("ops@example.com\r\n", "AUTO - Nookery error", "body").has_value());
      // A dropped mail counts neither as sent nor as failed, so the counters describe real
      // attempts alone.
      EXPECT_EQ(m->Counts().alert.sent + m->Counts().alert.failed, 0u);
    }
  }
}

TEST(MailerInit, RefusesAnUnknownLoginEvenWhenDisabled) {
  // The empty host would disable the mailer, yet the error still comes: the login setting is
  // checked regardless, so a misspelt one is reported instead of hidden.
  for (const auto& host : {"smtp.example.com", ""}) {
    auto built = Init(testing::MailEnv(host, "587", "alerts@example.com", "pw", "", "xoauth2"));
    ASSERT_FALSE(built.has_value()) << host;
    EXPECT_EQ(built.error().message(), "SMTP_AUTH must be login, plain or none, not \"xoauth2\"");
  }
}

// A loopback port with no listener, so a send fails at once with a real connection error.
std::string DeadPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The order matters: || stops at the first failure, so bind and getsockname run only on a valid
  // socket, and the port is read after the kernel has chosen it.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // ADD_FAILURE marks the test as failed but does not return, which a fatal failure could not do
    // in a function with a result.
    ADD_FAILURE() << "no free port";
  }
  close(fd);
  return std::to_string(ntohs(addr.sin_port));
}

TEST(MailerCounts, FailuresCountByKind) {
  // Built without Init, through the constructor that takes the four settings directly.
  Mailer m("127.0.0.1", DeadPort(), "alerts@example.com", "pw");
  EXPECT_TRUE(m.Send("ops@example.com", "AUTO - Nookery error", "x").has_value());
  // Refused for its line break before any connection, and still counted: together with the refused
  // connection above it makes two failed alerts.
  EXPECT_TRUE(m.Send("ops@example.com", "two\nlines", "x").has_value());
  EXPECT_TRUE(m.SendAlternative("ann@example.com", "Reminders", "text", "<p>html</p>").has_value());
  const MailCounts counts = m.Counts();
  EXPECT_EQ(counts.alert.failed, 2u);
  EXPECT_EQ(counts.alert.sent, 0u);
  EXPECT_EQ(counts.digest.failed, 1u);
  EXPECT_EQ(counts.digest.sent, 0u);
}

}  // namespace
}  // namespace nookery::services::mailer

namespace nookery::services::mailer {
namespace {

TEST(ReplyReader, CutsWhatArrivesIntoReplies) {
  ReplyReader reader;
  // A reply split anywhere waits for its last line.
  reader.Feed("250-mail.example\r\n250-AUTH LOG");
  auto none = reader.Next();
  ASSERT_TRUE(none);
  // Two levels: the outer value says that the bytes are valid so far, and the empty inner one says
  // that the reply is not complete and more must be fed.
  EXPECT_FALSE(none->has_value());
  // These bytes finish the waiting line, end the next one with a bare LF, which is accepted, and
  // bring a second reply along. That one stays buffered until Next is called again.
  reader.Feed("IN\r\n250 8BITMIME\n354\r\n");
  auto ehlo = reader.Next();
  ASSERT_TRUE(ehlo && *ehlo);
  EXPECT_EQ((*ehlo)->code, 250);
  EXPECT_EQ((*ehlo)->lines, (std::vector<std::string>{"mail.example", "AUTH LOGIN", "8BITMIME"}));
  auto bare = reader.Next();
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->code, 354);
  // A reply of a code alone still has one line, an empty one, so AsError gives the code and a
  // blank with nothing after it.
  EXPECT_EQ((*bare)->lines, std::vector<std::string>{""});
  EXPECT_EQ((*bare)->AsError().message(), "354 ");
}

TEST(ReplyReader, RefusesWhatBreaksTheFormOrTheBounds) {
  // Where the codes differ, the error quotes the line that broke the rule, not the first one. The
  // last two inputs are not malformed but unfinished; they must fail rather than wait for more, or
  // a server could make the buffer grow without end.
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"no code", "hello\r\n", "smtp: malformed reply from server: hello"},
      {"two digits", "25 ok\r\n", "smtp: malformed reply from server: 25 ok"},
      {"no separator", "250ok\r\n", "smtp: malformed reply from server: 250ok"},
      {"codes differ", "250-a\r\n251 b\r\n", "smtp: malformed reply from server: 251 b"},
      {"a line without end", std::string(9000, 'x'), "smtp: reply line from server is too long"},
      {"too many lines", [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "250-x\r\n";
         return s;
       }(),
       "smtp: reply from server has too many lines"},
  };
  for (const auto& c : cases) {
    // Each case gets a new reader, so bytes left over from a refused reply cannot affect the next
    // one.
    ReplyReader reader;
    reader.Feed(c.bytes);
    auto got = reader.Next();
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace nookery::services::mailer
