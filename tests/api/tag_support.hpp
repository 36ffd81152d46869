#pragma once
// Shared by the tag and reminder end-to-end tests: one service per test, with a user and a few
// rows written straight into the tables, so these tests do not depend on the place and thing
// endpoints.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "tests/harness/service_harness.hpp"
#include "tests/support/seed.hpp"

namespace nookery::testing {

class InventoryApiTest : public ::testing::Test {
 protected:
  void SetUp() override { token_ = service_.CreateUser("keeper", RandomPassword()); }

  static std::string RandomPassword() {
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 4; ++i) out += std::to_string(rd());
    return out;
  }

  // One value of psql's output, without the trailing line break.
  std::string Sql(const std::string& sql) const {
    std::string out = service_.Psql(sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  int64_t SqlInt(const std::string& sql) const { return std::stoll(Sql(sql)); }

  HttpReply Call(std::string_view method, std::string_view target, std::string_view body = {},
                 const HeaderList& headers = {}) const {
    return service_.Json(method, target, body, token_, headers);
  }
  HttpReply Get(std::string_view target, const HeaderList& headers = {}) const {
    return service_.Get(target, token_, headers);
  }

  static boost::json::value Parse(const HttpReply& reply) { return boost::json::parse(reply.body); }

  ServiceHarness service_;
  Seed seed_{service_.dbname()};
  std::string token_;
};

}  // namespace nookery::testing
