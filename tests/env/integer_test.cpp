/*
 * Checks ParseInt, which reads text as a signed 64-bit integer with optional base prefix and
 * underscores, and QuoteText, which makes a value printable inside an error message. The first
 * test builds its expected messages with QuoteText, so the second compares the quoting with
 * literal text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/services/env/integer.hpp"

namespace nookery::services::env {
namespace {

// Case tables leave the trailing fields of a row at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct IntCase {
  std::string text;
  // Not compared when `error` is set; the refused rows just carry 0 to reach the next field.
  int64_t value = 0;
  std::string error;  // the part after «parsing "..."», empty for success
};

// A leading zero alone means octal: `017` is 1*8+7 = 15, and `08` is refused because 8 is no octal
// digit. An underscore may separate digits or follow a prefix, so `0x_1f` is 31, but doubled,
// leading or trailing ones are refused.
TEST(IntegerTest, ParseInt) {
  const std::vector<IntCase> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0x10", 16},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"00", 0},
      {"0b101", 5},
      {"0B11", 3},
      {"1_000_000", 1000000},
      {"0x_1f", 31},
      {"0_7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"0x7fffffffffffffff", INT64_MAX},
      {"ten", 0, "invalid syntax"},
      {"", 0, "invalid syntax"},
      {"+", 0, "invalid syntax"},
      {"-", 0, "invalid syntax"},
      {" 1", 0, "invalid syntax"},
      {"1 ", 0, "invalid syntax"},
      {"1.5", 0, "invalid syntax"},
      {"08", 0, "invalid syntax"},
      {"0x", 0, "invalid syntax"},
      {"0b2", 0, "invalid syntax"},
      {"0xg", 0, "invalid syntax"},
      {"++1", 0, "invalid syntax"},
      {"1__0", 0, "invalid syntax"},
      {"_1", 0, "invalid syntax"},
      {"1_", 0, "invalid syntax"},
      {"0x1_", 0, "invalid syntax"},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"0x8000000000000000", 0, "value out of range"},
      {"18446744073709551616", 0, "value out of range"},
      {"99999999999999999999x", 0, "value out of range"},  // overflow is seen before the stray letter
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseInt(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.value);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), "strconv.ParseInt: parsing " + QuoteText(c.text) + ": " + c.error);
    }
  }
}

TEST(IntegerTest, ErrorTextQuotesTheValue) {
  EXPECT_EQ(ParseInt("ten").error().message(), "strconv.ParseInt: parsing \"ten\": invalid syntax");
  const std::vector<std::pair<std::string, std::string>> quoted = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"1\n2\t3\r", R"("1\n2\t3\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xe2\x80\xa8\xef\xbb\xbf", R"("\u2028\ufeff")"},
  };
  for (const auto& [text, want] : quoted) EXPECT_EQ(QuoteText(text), want);
}

}  // namespace
}  // namespace nookery::services::env
