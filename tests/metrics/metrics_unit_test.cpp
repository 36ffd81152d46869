// The metrics page's user check and the /proc readers, on texts made here.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <ctime>
#include <string>

#include "internal/metrics/metrics.hpp"
#include "internal/metrics/proc.hpp"

namespace nookery::metrics {
namespace {

TEST(Base64, StrictStandardAlphabetWithPadding) {
  struct Case {
    std::string_view in;
    bool ok;
    std::string_view out;
  };
  // One, two and three bytes take two, one and no padding signs. The refused rows have padding
  // that is short, misplaced or followed by data, the URL-safe characters - and _, or a space.
  const Case cases[] = {
      {"", true, ""},           {"YQ==", true, "a"},       {"YWI=", true, "ab"},     {"YWJj", true, "abc"},
      {"dTpw", true, "u:p"},    {"+/+/", true, "\xfb\xff\xbf"},
      {"YQ", false, ""},        {"YQ=", false, ""},        {"Y===", false, ""},      {"YQ==YWJj", false, ""},
      {"Y=Q=", false, ""},      {"YW-j", false, ""},       {"YW_j", false, ""},      {"YW j", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeBase64(c.in, out), c.ok) << c.in;
    // What a refused text leaves in `out` is not pinned down.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(CheckBasicAuth, AcceptsOnlyTheConfiguredUser) {
  // "metrics:s3cret:x" carries a colon in the password: only the first colon splits.
  const std::string user = "metrics";
  // Splitting at the last colon would yield the user "metrics:s3cret" and fail the first three
  // cases.
  const std::string password = "s3cret:x";
  struct Case {
    std::string_view header;
    bool ok;
  };
  // The scheme name matches in any case, while user and password must match exactly.
  const Case cases[] = {
      {"Basic bWV0cmljczpzM2NyZXQ6eA==", true},
      {"basic bWV0cmljczpzM2NyZXQ6eA==", true},
      {"BASIC bWV0cmljczpzM2NyZXQ6eA==", true},
      {"Basic bWV0cmljczpzM2NyZXQ=", false},        // metrics:s3cret
      {"Basic TWV0cmljczpzM2NyZXQ6eA==", false},    // Metrics:s3cret:x, name differs in case
      {"Basic bWV0cmljczpzM2NyZXQ6eDE=", false},    // password with one more character
      {"Basic bWV0cmljcw==", false},                // no colon
      {"Basic bWV0cmljczpzM2NyZXQ6eA", false},      // padding missing
      {"Bearer bWV0cmljczpzM2NyZXQ6eA==", false},
      {"Basic ", false},
      {"Basic", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckBasicAuth(c.header, user, password), c.ok) << c.header;
}

// An empty password counts as not configured: both headers decode to exactly the configured pair,
// so a plain comparison would let them in.
TEST(CheckBasicAuth, EmptyConfiguredPasswordAdmitsNobody) {
  EXPECT_FALSE(CheckBasicAuth("Basic Og==", "", ""));                  // ":"
  EXPECT_FALSE(CheckBasicAuth("Basic bWV0cmljczo=", "metrics", ""));   // "metrics:"
}

TEST(ProcReaders, ProcessTicksSurvivesAnOddCommandName) {
  // utime 1500 and stime 250 are fields 14 and 15; the name holds spaces and a parenthesis.
  std::string stat = "4242 (my (odd) name) S 1 4242 4242 0 -1 4194560 100 0 0 0 1500 250 0 0 20 0 5 0 1234 "
                     "100000 2000 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  // The name ends at the last closing parenthesis; splitting the whole line at spaces would shift
  // the fields by two. Counted after that parenthesis, the state is field 3, so utime is the 12th
  // word: 1500 + 250 = 1750.
  EXPECT_EQ(ProcessTicks(stat), 1750u);
  // A line that is too short gives no value, not zero ticks.
  EXPECT_FALSE(ProcessTicks("4242 (x) S 1 2").has_value());
  EXPECT_FALSE(ProcessTicks("garbage").has_value());
}

TEST(ProcReaders, HostCpuMemoryAndLoad) {
  auto cpu = HostCpuTimes("cpu  100 10 50 800 40 5 5 0 30 0\ncpu0 1 2 3 4 5 6 7 8 9 0\n");
  ASSERT_TRUE(cpu.has_value());
  // 100 + 10 + 50 + 800 + 40 + 5 + 5 + 0 = 1010. The ninth number, 30, is guest time, which Linux
  // already counts within user time; the cpu0 line is not added either.
  EXPECT_EQ(cpu->total, 1010u);
  EXPECT_EQ(cpu->busy, 170u);  // all but idle 800 and iowait 40

  auto mem = HostMemory("MemTotal:       16000 kB\nMemFree:         1000 kB\nMemAvailable:    4000 kB\n");
  ASSERT_TRUE(mem.has_value());
  // /proc gives kB, the reader returns bytes.
  EXPECT_EQ(mem->total, 16000u * 1024);
  EXPECT_EQ(mem->available, 4000u * 1024);
  // Without a MemAvailable line there is no result, even though the total is known.
  EXPECT_FALSE(HostMemory("MemTotal: 1 kB\n").has_value());

  // The first of the three averages, over one minute, is the one taken.
  EXPECT_DOUBLE_EQ(LoadAverage("0.52 0.40 0.30 2/345 6789\n").value(), 0.52);
  EXPECT_FALSE(LoadAverage("").has_value());
}

TEST(ProcReaders, ConnectionsSkipListeningAndClosedSockets) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 111 1 0 100 0 0 10 0\n"
      "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 222 1 0 20 4 30 10 -1\n"
      "   2: 0100007F:1F90 0100007F:C351 08 00000000:00000000 00:00000000 00000000     0        0 333 1 0 20 4 30 10 -1\n"
      "   3: 0100007F:1F90 0100007F:C352 06 00000000:00000000 03:00000CB3 00000000     0        0 0 3 0\n"
      "   4: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 444 1 0 20 4 30 10 -1\n";
  // The `st` column is hexadecimal: 0A is listening and 06 is time-wait, and both are left out.
  EXPECT_EQ(CountConnections(tcp), 3);  // established 222 and 444, close-wait 333
  std::unordered_set<uint64_t> own{111, 222, 333};
  // With a set of inodes only those sockets count: 111 is in it but listening, 444 is the other
  // end of the connection, so 222 and 333 remain.
  EXPECT_EQ(CountConnections(tcp, &own), 2);
  EXPECT_EQ(CountConnections(""), 0);
}

TEST(Sampler, MeasuresThisProcess) {
  Sampler sampler;
  Figures first = sampler.Sample();
  // At least 1 MiB, which would catch a figure left in pages or kB.
  EXPECT_GT(first.pid.ram, 1u << 20);
  EXPECT_GT(first.os.total_ram, first.pid.ram);
  EXPECT_LE(first.os.ram, first.os.total_ram);
  EXPECT_GE(first.os.load_avg, 0);

  // Busy work shows up as this process's CPU time: spin until the process has used 200 ms of CPU
  // (many clock ticks), however long a loaded machine takes to give it that.
  volatile uint64_t sink = 0;
  // std::clock counts CPU time of the process, not elapsed time; the volatile sink keeps the loop
  // from being optimised away.
  const std::clock_t start = std::clock();
  while (std::clock() - start < CLOCKS_PER_SEC / 5) sink = sink + 1;
  Figures second = sampler.Sample();
  // Only the host's share is held to 100; no upper bound is asserted for the process.
  EXPECT_GT(second.pid.cpu, 0.0);
  EXPECT_LE(second.os.cpu, 100.0);
  EXPECT_GT(second.os.cpu, 0.0);
}

TEST(Figures, JsonHasTheTwoGroupsOfFigures) {
  Figures f;
  f.pid = {12.5, 1048576, 3};
  // Filled by position: cpu, ram, total_ram, load_avg, conns. The text comparison below also fixes
  // the key order and the two decimals, as in 40.25 and 0.50.
  f.os = {40.25, 2000, 8000, 0.5, 17};
  EXPECT_EQ(ToJson(f), R"({"pid":{"cpu":12.50,"ram":1048576,"conns":3},)"
                       R"("os":{"cpu":40.25,"ram":2000,"total_ram":8000,"load_avg":0.50,"conns":17}})");
  EXPECT_NO_THROW(boost::json::parse(ToJson(f)));
}

TEST(Figures, MailCountsByKindInBothForms) {
  Figures f;
  const MailFigures mail{.alert = {.sent = 7, .failed = 2}, .digest = {.sent = 1, .failed = 0}};
  const auto json = boost::json::parse(ToJson(f, &mail)).as_object();
  // Serialising keeps the order of the keys, so this checks order as well as counts.
  EXPECT_EQ(boost::json::serialize(json.at("mail")),
            R"({"alert":{"sent":7,"failed":2},"digest":{"sent":1,"failed":0}})");
  EXPECT_TRUE(json.contains("pid") && json.contains("os"));

  Options options;
  // Captures by reference, so `mail` has to outlive `options`.
  options.mail = [&mail] { return mail; };
  const std::string text = PrometheusText(options);
  for (const std::string line : {"# TYPE nookery_mails_total counter",
                                 "nookery_mails_total{kind=\"alert\",result=\"sent\"} 7",
                                 "nookery_mails_total{kind=\"alert\",result=\"failed\"} 2",
                                 "nookery_mails_total{kind=\"digest\",result=\"sent\"} 1",
                                 "nookery_mails_total{kind=\"digest\",result=\"failed\"} 0"}) {
    // The newlines on both sides demand a whole line: a count of 70 would not pass for 7. A zero
    // count must be printed too.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
  }
  // Without a mailer to ask, the family is left out.
  EXPECT_EQ(PrometheusText(Options{}).find("nookery_mails_total"), std::string::npos);
}

}  // namespace
}  // namespace nookery::metrics
