#include "internal/core/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace nookery {
namespace {

TEST(GenerateRandomString, LengthAndAlphabet) {
  EXPECT_EQ(kRandomAlphabet, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  for (std::size_t n : {0u, 1u, 10u, 257u}) {
    const std::string s = GenerateRandomString(n);
    EXPECT_EQ(s.size(), n);
    for (char c : s) EXPECT_NE(kRandomAlphabet.find(c), std::string_view::npos) << int(c);
  }
}

// Many threads at once, as concurrent uploads call it: no data race (run under the sanitizers),
// no repeated name, and every character of the alphabet drawn about equally often.
TEST(GenerateRandomString, ConcurrentCallersGetDistinctUniformTexts) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      drawn[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(GenerateRandomString(10));
    });
  }
  for (auto& th : threads) th.join();

  std::unordered_set<std::string> seen;
  std::array<int, 256> counts{};
  for (const auto& list : drawn) {
    for (const auto& s : list) {
      ASSERT_EQ(s.size(), 10u);
      EXPECT_TRUE(seen.insert(s).second) << "repeated " << s;
      for (char c : s) ++counts[static_cast<unsigned char>(c)];
    }
  }
  // 400,000 characters over 62 symbols: about 6,452 each, standard deviation about 80.
  const double expected = 10.0 * kThreads * kPerThread / kRandomAlphabet.size();
  int total = 0;
  for (char c : kRandomAlphabet) {
    const int n = counts[static_cast<unsigned char>(c)];
    total += n;
    EXPECT_GT(n, expected * 0.9) << c;
    EXPECT_LT(n, expected * 1.1) << c;
  }
  EXPECT_EQ(total, 10 * kThreads * kPerThread);
}

}  // namespace
}  // namespace nookery
