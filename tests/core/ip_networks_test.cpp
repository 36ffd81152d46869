/*
 * Checks how a list of addresses and networks is parsed and matched, and how the client's address
 * is then chosen from the peer and the forwarded hops. The parsed set decides which hops count as
 * proxies, so the last test builds on what the first two establish.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/core/ip_networks.hpp"

namespace nookery {
namespace {

TEST(IpNetworks, ParseAndMatch) {
  auto nets = IpNetworks::Parse(" 10.0.0.0/8, 192.0.2.7  ::1,fd00::/8 ");
  ASSERT_TRUE(nets) << nets.error().message();
  const struct {
    std::string address;
    bool in;
  } cases[] = {
      {"10.1.2.3", true},  {"11.0.0.1", false}, {"192.0.2.7", true}, {"192.0.2.8", false},
      {"::1", true},       {"::2", false},      {"fd12::1", true},   {"fe80::1", false},
      {"::ffff:10.9.9.9", true},  // the IPv4-mapped form of an address in 10/8
      {"not an address", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nets->Contains(c.address), c.in) << c.address;
  // An empty list parses without error and gives an empty set.
  EXPECT_TRUE(IpNetworks::Parse("")->empty());
  EXPECT_TRUE(IpNetworks::Parse("0.0.0.0/0")->Contains("203.0.113.1"));
}

TEST(IpNetworks, ARefusedEntryIsNamed) {
  for (std::string bad : {"10.0.0.0/33", "10.0.0.1/", "10.0.0/8", "proxy.example", "::1/129", "10.0.0.0/x"}) {
    // A valid entry comes first, so the message has to name the bad entry and not the whole text.
    auto nets = IpNetworks::Parse("127.0.0.1, " + bad);
    ASSERT_FALSE(nets) << bad;
    EXPECT_EQ(nets.error().message(), "\"" + bad + "\" is not an IP address or network");
  }
}

TEST(ClientAddress, ForwardedForIsBelievedOnlyFromTrustedProxies) {
  auto trusted = *IpNetworks::Parse("127.0.0.1, 10.0.0.0/8");
  const IpNetworks none;
  const struct {
    const char* what;
    std::string peer;
    std::vector<std::string_view> forwarded;
    const IpNetworks* trusted;
    std::string client;
  } cases[] = {
      {"no proxies trusted", "127.0.0.1", {"203.0.113.9"}, &none, "127.0.0.1"},
      {"peer is no proxy", "198.51.100.1", {"203.0.113.9"}, &trusted, "198.51.100.1"},
      {"one proxy", "127.0.0.1", {"203.0.113.9"}, &trusted, "203.0.113.9"},
      {"forged hops on the left are not read", "127.0.0.1", {"1.2.3.4, 203.0.113.9"}, &trusted, "203.0.113.9"},
      {"a chain of trusted proxies", "127.0.0.1", {"203.0.113.9, 10.0.0.2", "10.0.0.3"}, &trusted, "203.0.113.9"},
      {"only trusted hops", "127.0.0.1", {"10.0.0.5, 10.0.0.2"}, &trusted, "10.0.0.5"},
      {"a hop that is no address", "127.0.0.1", {"garbage, 10.0.0.2"}, &trusted, "10.0.0.2"},
      {"no header", "127.0.0.1", {}, &trusted, "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientAddress(c.peer, c.forwarded, *c.trusted), c.client) << c.what;
}

}  // namespace
}  // namespace nookery
