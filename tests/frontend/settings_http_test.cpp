// What the web app reads of the service's settings: the public address printed labels open.

#include <gtest/gtest.h>

#include <string>

#include "tests/harness/service_harness.hpp"

namespace nookery {
namespace {

using testing::ServiceHarness;

TEST(PublicSettings, TheAddressAsSetAndEmptyWhenUnset) {
  struct Case {
    const char* setting;  // nullptr: PUBLIC_URL not in the settings at all
    const char* body;
  };
  const Case cases[] = {
      {nullptr, R"({"public_url":""})"},
      {"https://home.example.org/nook/", R"({"public_url":"https://home.example.org/nook/"})"},
  };
  for (const Case& c : cases) {
    ServiceHarness::Options options;
    if (c.setting != nullptr) options.settings["PUBLIC_URL"] = c.setting;
    ServiceHarness h(options);
    const std::string token = h.CreateUser("keeper", "a-long-password");
    auto reply = h.Get("/api/v1/settings/public", token);
    EXPECT_EQ(reply.status, 200) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(h.Get("/api/v1/settings/public").status, 403) << "the route is behind the token guard";
  }
}

}  // namespace
}  // namespace nookery
