// Trimming of names and passwords, and the update body turned into a repository request.

#include <gtest/gtest.h>

#include <string>

#include "internal/core/trim_space.hpp"
#include "internal/dto/user.hpp"

namespace nookery::dto {
namespace {

TEST(TrimSpace, RemovesEveryUnicodeWhiteSpaceAtBothEndsOnly) {
  const char* spaces[] = {"\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
                          "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                          "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string sp : spaces) {
    SCOPED_TRACE(testing::PrintToString(sp));
    EXPECT_EQ(TrimSpace(sp + sp + "a" + sp + "b" + sp), "a" + sp + "b");
    EXPECT_EQ(TrimSpace(sp), "");
  }
}

TEST(TrimSpace, KeepsWhatIsNotWhiteSpace) {
  const char* kept[] = {
      "\xE2\x80\x8B",  // zero width space
      "\xEF\xBB\xBF",  // byte order mark
      "\xE1\xA0\x8E",  // Mongolian vowel separator
      "\xA0",          // a lone continuation byte, not U+00A0
      "\xC2",          // a cut-off sequence
      "\xE2\x80",      // a cut-off sequence whose completion would be a space
      "\x85",
  };
  for (std::string k : kept) {
    SCOPED_TRACE(testing::PrintToString(k));
    EXPECT_EQ(TrimSpace(" " + k + " "), k);
  }
  // A space right after a stray byte is still removed; the stray byte stays.
  EXPECT_EQ(TrimSpace("x\xF0\xE2\x80\x80"), "x\xF0");
}

TEST(ConvertToUpdateUserRequestModel, AbsentOrBlankGivesNullElseTrimmed) {
  auto absent = ConvertToUpdateUserRequestModel(7, {});
  EXPECT_EQ(absent.id, 7);
  EXPECT_FALSE(absent.username);
  EXPECT_FALSE(absent.password);

  auto blank = ConvertToUpdateUserRequestModel(7, {.username = " \xE3\x80\x80", .password = ""});
  EXPECT_FALSE(blank.username);
  EXPECT_FALSE(blank.password);

  auto given = ConvertToUpdateUserRequestModel(7, {.username = "\tbob ", .password = "$2a$10$x"});
  EXPECT_EQ(given.username, "bob");
  EXPECT_EQ(given.password, "$2a$10$x");
}

TEST(ConvertToUserResponseDTO, CopiesOnlyTheName) {
  models::User u;
  u.id = 3;
  u.username = "alice";
  u.password = "$2a$10$secret-hash";
  EXPECT_EQ(dto::ToJson(ConvertToUserResponseDTO(u)), R"({"username":"alice"})");
}

}  // namespace
}  // namespace nookery::dto
