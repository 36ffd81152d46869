#include "internal/middleware/timezone/timezone.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <date/tz.h>

namespace nookery::middleware::timezone {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Filled from inside the next handler, except for result. If the layer never calls next, stored
// and zone keep their empty defaults, which looks the same as a request without the header;
// next_calls tells the two apart.
struct Outcome {
  std::optional<std::string> stored;  // the zone name the layer left on the context
  const date::time_zone* zone = nullptr;  // and the zone it looked up
  int next_calls = 0;
  MaybeError result;
};

// Fields are added in order and may repeat a name, which the last-occurrence case depends on.
// next_result is what the rest of the chain pretends to return.
Outcome RunLayer(const http::Handler& layer, const Fields& fields, MaybeError next_result = std::nullopt) {
  http::Request request;
  for (const auto& [name, value] : fields) request.headers.Add(name, value);
  http::Response response;
  http::Context ctx(request, response);
  Outcome out;
  ctx.SetNext([&]() -> MaybeError {
    // A counter rather than a flag, so a layer that ran the chain twice would fail too.
    ++out.next_calls;
    // The layer must have stored the name before the rest of the chain runs.
    out.stored = ctx.zone_name();
    out.zone = ctx.zone();
    return next_result;
  });
  // The next handler has to be set before this call, since the layer invokes it from here.
  out.result = layer(ctx);
  return out;
}

// Header names match in any letter case, while the value is kept without validation. An empty
// value is stored as an empty string, distinct from nullopt for a missing header.
TEST(TimezoneLayer, StoresTheHeaderTextAsReceived) {
  struct Case {
    const char* what;
    Fields fields;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"absent", {{"Accept", "application/json"}}, std::nullopt},
      {"named zone", {{"Timezone", "Europe/Moscow"}}, "Europe/Moscow"},
      {"lower-case name", {{"timezone", "America/New_York"}}, "America/New_York"},
      {"upper-case name", {{"TIMEZONE", "Asia/Tokyo"}}, "Asia/Tokyo"},
      {"last occurrence wins", {{"Timezone", "Europe/Moscow"}, {"timezone", "Asia/Tokyo"}}, "Asia/Tokyo"},
      {"empty value", {{"Timezone", ""}}, ""},
      {"unchecked", {{"Timezone", "../../etc/passwd"}}, "../../etc/passwd"},
      {"other header only", {{"X-Timezone", "Europe/Moscow"}}, std::nullopt},
  };
  // One layer serves all the cases, so a name carried over from an earlier request would show up
  // in the last case, which expects none.
  const http::Handler layer = New();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome out = RunLayer(layer, c.fields);
    EXPECT_EQ(out.stored, c.stored);
    EXPECT_EQ(out.next_calls, 1);
    // An empty MaybeError means success: even a value that names no zone does not stop the
    // request.
    EXPECT_FALSE(out.result.has_value());
  }
}

TEST(TimezoneLayer, ReturnsWhatTheRestOfTheChainReturns) {
  // The 401 comes from the rest of the chain, and its status and message must both come back
  // through the layer unaltered.
  Outcome out = RunLayer(New(), {{"Timezone", "UTC"}}, HttpError(401, "Missing or malformed JWT"));
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(out.result->http_status(), 401);
  EXPECT_EQ(out.result->message(), "Missing or malformed JWT");
  EXPECT_EQ(out.next_calls, 1);

  out = RunLayer(New(), {}, Error("boom"));
  ASSERT_TRUE(out.result.has_value());
  EXPECT_EQ(out.result->message(), "boom");
}

TEST(TimezoneLayer, ConfiguredHeaderStillStoresUnderFixedKey) {
  const http::Handler layer = New(Config{"X-Zone"});
  // With X-Zone configured, the default Timezone header is ignored even when present, and
  // zone_name() still finds the value.
  Outcome out = RunLayer(layer, {{"Timezone", "Asia/Tokyo"}, {"x-zone", "Europe/Moscow"}});
  EXPECT_EQ(out.stored, "Europe/Moscow");

  out = RunLayer(layer, {{"Timezone", "Asia/Tokyo"}});
  EXPECT_EQ(out.stored, std::nullopt);
}

TEST(TimezoneLayer, OnlyTheFirstConfigCounts) {
  // X-Second has no effect, not even as a fallback when X-First is missing from the request.
  const http::Handler layer = New(Config{"X-First"}, Config{"X-Second"});
  EXPECT_EQ(RunLayer(layer, {{"X-First", "UTC"}}).stored, "UTC");
  EXPECT_EQ(RunLayer(layer, {{"X-Second", "UTC"}}).stored, std::nullopt);

  // An empty header name falls back to the default.
  EXPECT_EQ(RunLayer(New(Config{""}), {{"Timezone", "UTC"}}).stored, "UTC");
}

TEST(TimezoneDefaultConfig, ThreeCases) {
  EXPECT_EQ(defaultConfig().header_name, "Timezone");

  // An empty name in the first config yields the default; the search does not move on to
  // X-Ignored.
  const std::vector<Config> empty_name = {Config{""}, Config{"X-Ignored"}};
  EXPECT_EQ(defaultConfig(empty_name).header_name, "Timezone");

  const std::vector<Config> given = {Config{"X-Zone"}, Config{"X-Ignored"}};
  EXPECT_EQ(defaultConfig(given).header_name, "X-Zone");
}

// The zone is looked up once, here, under the same rules as every other lookup.
TEST(TimezoneLayer, LooksTheNamedZoneUpForTheRestOfTheChain) {
  struct Case {
    Fields fields;
    const date::time_zone* zone;
  };
  // A missing header gives no zone, but an empty value gives UTC, as does "Local". Unknown names
  // expect a literal nullptr because date::locate_zone would throw for them.
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{{"Timezone", "Europe/Moscow"}}, date::locate_zone("Europe/Moscow")},
      {{{"Timezone", "Europe/Moscow"}, {"timezone", "Asia/Tokyo"}}, date::locate_zone("Asia/Tokyo")},
      {{{"Timezone", ""}}, date::locate_zone("UTC")},
      {{{"Timezone", "Local"}}, date::locate_zone("UTC")},
      {{{"Timezone", "Nowhere/Atlantis"}}, nullptr},
      {{{"Timezone", "../../etc/passwd"}}, nullptr},
  };
  const http::Handler layer = New();
  for (const auto& c : cases) {
    Outcome out = RunLayer(layer, c.fields);
    // A bare pointer mismatch says little, so the stored name is added to the failure message.
    EXPECT_EQ(out.zone, c.zone) << (out.stored ? *out.stored : "no header");
  }
  // A context the layer did not see has no zone.
  http::Request request;
  http::Response response;
  EXPECT_EQ(http::Context(request, response).zone(), nullptr);
}

// Refused names yield nullptr instead of an exception. A leading slash or backslash is enough to
// refuse an otherwise valid UTC, and "Etc/..UTC" has its two dots inside a longer segment.
TEST(LookupZone, NamesAndRefusals) {
  EXPECT_EQ(LookupZone(""), date::locate_zone("UTC"));
  EXPECT_EQ(LookupZone("UTC"), date::locate_zone("UTC"));
  EXPECT_EQ(LookupZone("Local"), date::locate_zone("UTC"));
  EXPECT_EQ(LookupZone("Europe/Moscow"), date::locate_zone("Europe/Moscow"));
  EXPECT_EQ(LookupZone("Nowhere/Atlantis"), nullptr);
  EXPECT_EQ(LookupZone("/UTC"), nullptr);
  EXPECT_EQ(LookupZone("\\UTC"), nullptr);
  EXPECT_EQ(LookupZone("Etc/..UTC"), nullptr);
}

}  // namespace
}  // namespace nookery::middleware::timezone
