// The search text as read from the query string: decoding, trimming, refusals, the limit and the
// other keyboard layout.

#include <gtest/gtest.h>

#include <string>

#include "internal/api/v1/search/search.hpp"

namespace nookery::api::v1::search {
namespace {

TEST(SearchText, ReadsTextAndLimit) {
  struct Case {
    const char* query;
    const char* text;
    int limit;
    bool is_short;
  };
  // A query without limit gets 20, and of two q parameters the first one counts. The short flag
  // goes by characters, not bytes: "ab" is short with two, while "отв" is not with three, though
  // it takes six bytes.
  const Case cases[] = {
      {"q=drill", "drill", 20, false},
      {"q=+drill%20&limit=5", "drill", 5, false},
      {"limit=100&q=%D0%BE%D1%82%D0%B2", "отв", 100, false},
      {"q=%E3%80%80ab%C2%A0", "ab", 20, true},  // ideographic and no-break spaces are trimmed
      {"q=50%25+off", "50% off", 20, false},
      {"q=a&q=b", "a", 20, true},
      {"x=1&q=Box+A%3A&limit=1", "Box A:", 1, false},
  };
  for (const auto& c : cases) {
    auto q = ReadSearchQuery(c.query);
    ASSERT_TRUE(q) << c.query << ": " << q.error().message();
    EXPECT_EQ(q->text, c.text) << c.query;
    EXPECT_EQ(q->limit, c.limit) << c.query;
    EXPECT_EQ(q->is_short, c.is_short) << c.query;
  }
}

TEST(SearchText, RefusesWithASentence) {
  const std::string over(201, 'a');
  const std::string longest(200, 'a');
  // 200 Cyrillic letters are 400 bytes but still 200 characters.
  std::string cyrillic;
  // Each %D0%B6 is a single two-byte letter once decoded.
  for (int i = 0; i < 200; ++i) cyrillic += "%D0%B6";
  EXPECT_TRUE(ReadSearchQuery("q=" + longest));
  EXPECT_TRUE(ReadSearchQuery("q=" + cyrillic));
  // The three pluses decode to spaces and would make 203 characters, so acceptance here needs the
  // trimming to happen before the length is checked.
  EXPECT_TRUE(ReadSearchQuery("q=" + cyrillic + "+++"));
  // Besides empty text these hold malformed UTF-8 (stray bytes, the surrogate U+D800 as %ED%A0%80,
  // an overlong slash as %C0%AF), control characters, broken percent escapes, and limits that are
  // not whole numbers from 1 to 100.
  const char* refused[] = {"", "limit=5", "q=", "q=+++", "q=%09%0A", "q=%FF%FEabc", "q=%C3%28", "q=%ED%A0%80",
                           "q=%C0%AF", "q=ab%00c", "q=ab%1Bc", "q=abc%", "q=abc%G1", "q=abc&limit=0",
                           "q=abc&limit=101", "q=abc&limit=ten", "q=abc&limit=", "q=abc&limit=-3"};
  for (const char* query : refused) {
    auto q = ReadSearchQuery(query);
    ASSERT_FALSE(q) << query;
    EXPECT_EQ(q.error().http_status(), 400) << query;
    EXPECT_FALSE(q.error().message().empty()) << query;
    EXPECT_EQ(q.error().message().back(), '.') << query;
  }
  auto q = ReadSearchQuery("q=" + over);
  ASSERT_FALSE(q);
  // The message has to name the maximum, so that the user learns how far to shorten the text.
  EXPECT_NE(q.error().message().find("200"), std::string::npos);
}

TEST(SearchText, OtherKeyboardLayout) {
  struct Case {
    const char* typed;
    const char* other;
  };
  // Letters are swapped by key position and keep their case, so J gives О. Characters without a
  // counterpart stay as they are: in "Étagère" the É and è survive while t, a, g, r and e become
  // е, ф, п, к and у.
  const Case cases[] = {
      {"jndthnrf", "отвертка"},
      {"Jndthnrf", "Отвертка"},
      {"ghbdtn, vbh", "приветб мир"},  // the comma key carries б
      {"`krf", "ёлка"},
      {"ыскуцвкшмук", "screwdriver"},
      {"отвёртка", "jnd`hnrf"},
      {"USB-C кабель", "USB-C кабель"},  // both scripts: no other reading
      {"2024", "2024"},
      {"Étagère", "Éефпèку"},
  };
  for (const auto& c : cases) EXPECT_EQ(SwitchKeyboardLayout(c.typed), c.other) << c.typed;
}

}  // namespace
}  // namespace nookery::api::v1::search
