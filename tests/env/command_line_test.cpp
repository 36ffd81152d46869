/*
 * Tests how the program's arguments become a config path, or a stop with an exit status and a text
 * to print. Most of the work is in one table whose rows are run through the parser by a shared
 * loop, which looks at the status to decide between expecting a path and expecting a stop. A
 * second test covers the argc and argv form, down to an empty argument list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/services/env/command_line.hpp"

namespace nookery::services::env {
namespace {

// Case tables leave the trailing fields of a row at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const std::string kUsage = "Usage of ./nookery:\n  -config string\n    \tPath to .env config file\n";

TEST(CommandLineTest, UsageText) { EXPECT_EQ(UsageText("./nookery"), kUsage); }

struct FlagCase {
  std::vector<std::string_view> args;  // after the program name
  std::string path;                    // when parsing goes on
  // A negative value marks a row that should parse; 0 is the stop for help and 2 the stop for a
  // bad flag.
  int status = -1;                     // when it stops
  std::string output;
};

TEST(CommandLineTest, Flags) {
  // An empty value falls back to the default path, and of repeated flags the last wins. Parsing
  // ends at the first plain argument, at "-" or at "--", so "serve -config a" never reaches the
  // flag. A value is split off at the first equals sign, which is how "-config=x=y" yields "x=y".
  const std::vector<FlagCase> cases = {
      {{}, "../../.env"},
      {{"-config", "a.env"}, "a.env"},
      {{"-config=a.env"}, "a.env"},
      {{"--config", "a.env"}, "a.env"},
      {{"--config=a.env"}, "a.env"},
      {{"-config=x=y"}, "x=y"},
      {{"-config="}, "../../.env"},
      {{"-config", ""}, "../../.env"},
      {{"-config", "a", "-config", "b"}, "b"},
      {{"-config", "-x"}, "-x"},  // a string flag takes the next argument as it is
      {{"-config", "a", "serve", "-x"}, "a"},
      {{"serve", "-config", "a"}, "../../.env"},
      {{"--", "-config", "a"}, "../../.env"},
      {{"-", "-x"}, "../../.env"},
      {{"-h"}, "", 0, kUsage},
      {{"-help"}, "", 0, kUsage},
      {{"--h"}, "", 0, kUsage},
      {{"--help"}, "", 0, kUsage},
      {{"-help=yes"}, "", 0, kUsage},
      {{"-config", "a", "-h"}, "", 0, kUsage},
      {{"-x"}, "", 2, "flag provided but not defined: -x\n" + kUsage},
      {{"--verbose=1"}, "", 2, "flag provided but not defined: -verbose\n" + kUsage},
      {{"-Config", "a"}, "", 2, "flag provided but not defined: -Config\n" + kUsage},
      {{"-config"}, "", 2, "flag needs an argument: -config\n" + kUsage},
      {{"---config"}, "", 2, "bad flag syntax: ---config\n" + kUsage},
      {{"-=a"}, "", 2, "bad flag syntax: -=a\n" + kUsage},
  };
  for (const FlagCase& c : cases) {
    // Has to be the program name written in kUsage, as the usage text repeats it.
    std::vector<std::string_view> argv = {"./nookery"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string label;
    for (auto a : c.args) label += "[" + std::string(a) + "]";
    SCOPED_TRACE(label);
    auto got = ParseCommandLine(std::span<const std::string_view>(argv));
    if (c.status < 0) {
      ASSERT_TRUE(got.has_value()) << got.error().output;
      EXPECT_EQ(got->config_path, c.path);
    } else {
      ASSERT_FALSE(got.has_value()) << got->config_path;
      EXPECT_EQ(got.error().status, c.status);
      EXPECT_EQ(got.error().output, c.output);
    }
  }
}

TEST(CommandLineTest, ArgcArgvForm) {
  const char* argv[] = {"/usr/bin/nookery", "--config", "/etc/nookery.env", nullptr};
  auto got = ParseCommandLine(3, argv);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->config_path, "/etc/nookery.env");

  const char* bad[] = {"/usr/bin/nookery", "-q", nullptr};
  auto stop = ParseCommandLine(2, bad);
  ASSERT_FALSE(stop.has_value());
  // The usage line shows the program name exactly as it was passed, directory included.
  EXPECT_EQ(stop.error().output,
            "flag provided but not defined: -q\nUsage of /usr/bin/nookery:\n  -config string\n    \tPath to .env config file\n");

  // With no arguments at all, not even a program name, the parser must return the default without
  // reading the null pointer.
  auto none = ParseCommandLine(0, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->config_path, "../../.env");
}

}  // namespace
}  // namespace nookery::services::env
