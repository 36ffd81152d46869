// The calendar feed's ETag and Last-Modified, with the clock in the test's hand: a client's copy
// is answered 304 only while it is the body the feed would send.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/api/v1/calendar/validators.hpp"
#include "internal/http/http_date.hpp"

namespace nookery::api::v1::calendar {
namespace {

using std::chrono::seconds;

// Drives a FeedValidators object through scripted polls, each with a body, a time after a fixed
// noon and request headers, and checks the stamp that Observe returns. The dates handed out by
// earlier polls are fed back as If-Modified-Since, so a case reads as one client's history, and
// its polls must stay in time order. Tags are tested apart from dates: equal bodies must give
// equal tags across instances, and MatchesAny must read the forms of If-None-Match.
const SysMicros kNoon = SysMicros(std::chrono::sys_days(std::chrono::year(2031) / 5 / 1) + std::chrono::hours(12));

struct Poll {
  std::string body;
  std::chrono::milliseconds at;  // after noon
  std::string since;             // If-Modified-Since: "", or "copy N" for the Last-Modified poll N got
  bool unchanged;                // 304 expected
  bool dated;                    // a Last-Modified expected
};

// Each case gets a fresh FeedValidators that lives through all its polls, since the answer to a
// date depends on which bodies were observed before. In the same-second case, A at 12:00:00.1 is
// dated 12:00:00. B at 12:00:00.8 needs 12:00:01, which is still ahead, so no date goes out until
// the poll at 12:00:01.2.
TEST(FeedValidators, IfModifiedSinceIsTrustedOnlyForTheBodyServedSinceThen) {
  struct Case {
    std::string name;
    std::vector<Poll> polls;
  };
  const std::vector<Case> cases = {
      {"polled unchanged",
       {{"A", std::chrono::milliseconds(300), "", false, true},
        {"A", std::chrono::minutes(15), "copy 0", true, true},
        {"A", std::chrono::minutes(30), "copy 1", true, true}}},
      {"changed in the same second: the new body's date is a second on, and not sent before then",
       {{"A", std::chrono::milliseconds(100), "", false, true},
        {"B", std::chrono::milliseconds(800), "copy 0", false, false},
        {"B", std::chrono::milliseconds(1200), "copy 0", false, true},
        {"B", std::chrono::milliseconds(1500), "copy 2", true, true}}},
      {"changed and changed back: the old copy is not current again",
       {{"A", std::chrono::seconds(0), "", false, true},
        {"B", std::chrono::minutes(1), "copy 0", false, true},
        {"A", std::chrono::minutes(2), "copy 0", false, true},
        {"A", std::chrono::minutes(3), "copy 1", false, true},
        {"A", std::chrono::minutes(4), "copy 2", true, true}}},
      // A date from another instance (or a guess) later than anything served here proves nothing.
      {"a date this process never gave",
       {{"A", std::chrono::seconds(0), "", false, true},
        {"A", std::chrono::minutes(1), "in an hour", false, true},
        {"A", std::chrono::minutes(2), "copy 0", true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedValidators validators;
    // One entry per poll, dated or not, so that the N in "copy N" is also the index here.
    std::vector<std::string> dates;
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
      const Poll& poll = c.polls[i];
      SCOPED_TRACE("poll " + std::to_string(i));
      http::Request request;
      if (poll.since == "in an hour") {
        request.headers.Set("If-Modified-Since",
                            http::FormatHTTPDate(std::chrono::floor<seconds>(kNoon + std::chrono::hours(1))
                                                     .time_since_epoch()
                                                     .count()));
      } else if (!poll.since.empty()) {
        // Skips the five characters of "copy " and reads the number; at() throws if a case names a
        // poll that has not run yet.
        request.headers.Set("If-Modified-Since", dates.at(std::stoul(poll.since.substr(5))));
      }
      const FeedStamp stamp = validators.Observe(request, poll.body, kNoon + poll.at);
      EXPECT_EQ(stamp.unchanged, poll.unchanged);
      EXPECT_EQ(stamp.last_modified.has_value(), poll.dated);
      // A date ahead of the poll's own time must not be sent, even by a fraction of a second.
      if (stamp.last_modified) EXPECT_LE(*stamp.last_modified, kNoon + poll.at);
      // The placeholder keeps later indices aligned when a poll got no date.
      dates.push_back(stamp.last_modified ? http::FormatHTTPDate(stamp.last_modified->time_since_epoch().count())
                                          : "never given");
    }
  }
}

TEST(FeedValidators, TheTagIsTheBodysAndIfNoneMatchReadsEveryForm) {
  FeedValidators validators;
  const FeedStamp a = validators.Observe({}, "BEGIN:VCALENDAR", kNoon);
  EXPECT_EQ(a.etag, FeedValidators().Observe({}, "BEGIN:VCALENDAR", kNoon + std::chrono::hours(5)).etag)
      << "another instance gives the same body the same tag";
  // A single trailing space is a different body and so needs a different tag.
  EXPECT_NE(a.etag, validators.Observe({}, "BEGIN:VCALENDAR ", kNoon).etag);
  struct Case {
    std::string header;
    bool matches;
  };
  const std::vector<Case> cases = {
      {a.etag, true},          {"W/" + a.etag, true},        {" \"x\" ,\t" + a.etag + " ", true},
      {"*", true},             {"\"x\"", false},             {"", false},
      {a.etag.substr(1), false}, {a.etag + "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesAny(c.header, a.etag), c.matches) << c.header;
}

}  // namespace
}  // namespace nookery::api::v1::calendar
