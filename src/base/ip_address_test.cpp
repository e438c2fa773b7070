/*
 * Checks canonicalIpAddress against a table of accepted spellings and refused texts, then feeds
 * two of its results to isIpv6Address.
 */
#include "base/ip_address.h"

#include <gtest/gtest.h>

#include <vector>

namespace pellax {
namespace {

TEST(CanonicalIpAddressTest, Table) {
  struct Case {
    // An owning string built with an explicit length lets the last row keep its embedded NUL: 9
    // characters, the NUL and "x" make 11.
    std::string text;
    std::string canonical;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.0.0.5", "10.0.0.5"},
      {"::1", "::1"},
      {"[::1]", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"[0000:0::0001]", "::1"},
      {"FE80::A", "fe80::a"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      // Not addresses: names, partial or padded forms, brackets around
      // IPv4, a port or a zone.
      {"", ""},
      {"localhost", ""},
      {"clamd.example.org", ""},
      {"127.1", ""},
      {"127.0.0.01", ""},
      {"127.0.0.256", ""},
      {" 127.0.0.1", ""},
      {"127.0.0.1 ", ""},
      {"[127.0.0.1]", ""},
      {"[::1", ""},
      {"::1]", ""},
      {"[]", ""},
      {"127.0.0.1:3310", ""},
      {"fe80::1%eth0", ""},
      {std::string("127.0.0.1\0x", 11), ""},
  };
  // The input is printed on failure, since the rows have no names of their own.
  for (const Case& c : cases) {
    EXPECT_EQ(canonicalIpAddress(c.text), c.canonical) << c.text;
  }
  EXPECT_TRUE(isIpv6Address(canonicalIpAddress("[::1]")));
  EXPECT_FALSE(isIpv6Address(canonicalIpAddress("127.0.0.1")));
}

}  // namespace
}  // namespace pellax
