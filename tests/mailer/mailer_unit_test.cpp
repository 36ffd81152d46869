// The parts of the mailer that need no server: the LOGIN answers, the DATA encoding, Init.

#include <gtest/gtest.h>

#include "internal/services/mailer/mailer.hpp"
#include "internal/services/mailer/smtp.hpp"
#include "tests/mailer/test_env.hpp"

namespace nookery::services::mailer {
namespace {

TEST(MailerAuth, StartsLoginWithoutInitialResponse) {
  auto start = GetMailerAuth("u", "p").Start(ServerInfo{.name = "mail.example.com", .tls = true, .auth = {"LOGIN"}});
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(start->mechanism, "LOGIN");
  EXPECT_FALSE(start->initial_response.has_value());
}

TEST(MailerAuth, NextAnswersByChallenge) {
  struct Case {
    std::string challenge;
    bool more;
    std::optional<std::string> answer;  // expected answer when it succeeds
    std::string error;                  // expected error text, empty when it succeeds
  };
  const std::vector<Case> cases = {
      {"Username:", true, "alerts@example.com", ""},
      {"Password:", true, "s3cret pass", ""},
      {"USERNAME: ", true, "alerts@example.com", ""},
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
      // The step after the server's success reply: nothing to answer, whatever the text.
      {"Realm:", false, std::nullopt, ""},
      {"Username:", false, std::nullopt, ""},
  };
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

TEST(EncodeData, AppliesTransparencyRules) {
  struct Case {
    std::string in, out;
  };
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

TEST(MailerInit, DisabledWhenAnySettingIsBlank) {
  struct Case {
    testing::MailEnv env;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {{"smtp.example.com", "587", "alerts@example.com", "pw"}, true},
      {{" smtp.example.com\t", " 587 ", "\nalerts@example.com ", " pw "}, true},
      {{"   ", "587", "alerts@example.com", "pw"}, false},
      {{"smtp.example.com", "", "alerts@example.com", "pw"}, false},
      {{"smtp.example.com", "587", " \t ", "pw"}, false},
      {{"smtp.example.com", "587", "alerts@example.com", "\r\n"}, false},
      {{"", "", "", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.smtp_host + "|" + c.env.smtp_port + "|" + c.env.smtp_user);
    auto built = Init(c.env);
    ASSERT_NE(built, nullptr);
    auto* m = dynamic_cast<Mailer*>(built.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->IsEnabled(), c.enabled);
    if (!c.enabled) {
      // A disabled mailer never looks at the settings: success, even for a recipient it would refuse.
      EXPECT_FALSE(built->Send("ops@example.com\r\n", "AUTO - Nookery error", "body").has_value());
    }
  }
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
  EXPECT_FALSE(none->has_value());
  reader.Feed("IN\r\n250 8BITMIME\n354\r\n");
  auto ehlo = reader.Next();
  ASSERT_TRUE(ehlo && *ehlo);
  EXPECT_EQ((*ehlo)->code, 250);
  EXPECT_EQ((*ehlo)->lines, (std::vector<std::string>{"mail.example", "AUTH LOGIN", "8BITMIME"}));
  auto bare = reader.Next();
  ASSERT_TRUE(bare && *bare);
  EXPECT_EQ((*bare)->code, 354);
  EXPECT_EQ((*bare)->lines, std::vector<std::string>{""});
  EXPECT_EQ((*bare)->AsError().message(), "354 ");
}

TEST(ReplyReader, RefusesWhatBreaksTheFormOrTheBounds) {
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
    ReplyReader reader;
    reader.Feed(c.bytes);
    auto got = reader.Next();
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace nookery::services::mailer
