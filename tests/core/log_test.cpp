/*
 * Checks that text going into the log has its control characters escaped, first on the escaping
 * function alone and then on a whole line as written to stderr.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "internal/core/log.hpp"

namespace nookery {
namespace {

TEST(LogText, ControlCharactersAreEscaped) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb", "a\\nb"},
      {"a\r\n2026/01/01 00:00:00 forged", "a\\r\\n2026/01/01 00:00:00 forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"bell\a esc\x1b[31m del\x7f", "bell\\x07 esc\\x1b[31m del\\x7f"},
      {"next line\xc2\x85 c1\xc2\x9f", "next line\\u0085 c1\\u009f"},
      // Printable text outside ASCII, a lone \xc2 and invalid bytes stay as they are.
      {"K\xc3\xb6ln \xe2\x80\xa8 \xc2\xa0 \xff \xc2", "K\xc3\xb6ln \xe2\x80\xa8 \xc2\xa0 \xff \xc2"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
}

TEST(LogText, ARequestTextCannotForgeALine) {
  ::testing::internal::CaptureStderr();
  LogLine("Cannot GET /x\r\n2026/12/21 10:00:00 admin logged in");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // regex_match must cover all the output, so there is one real timestamp and one line break, at
  // the end.
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Cannot GET /x\\r\\n2026/12/21 10:00:00 admin logged in\n)")))
      << err;
}

}  // namespace
}  // namespace nookery
