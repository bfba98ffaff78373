#include "report/access_log.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(ParseAccessRecord, Fields) {
  const struct {
    std::string record;
    std::string code;
    int status;
    std::uint64_t bytes;
    std::string method;
    std::string url;
    bool complete;
  } cases[] = {
      // Squid's own spacing: the time and elapsed time padded with spaces
      {"1700000000.123    452 10.0.0.7 TCP_MISS/200 10432 GET http://h/a/b.jpg - "
       "HIER_DIRECT/192.0.2.1 image/jpeg",
       "TCP_MISS", 200, 10432, "GET", "http://h/a/b.jpg", true},
      {"         1.000      0 ::1 TCP_HIT/206 900 GET http://h/v - HIER_NONE/- video/mp4",
       "TCP_HIT", 206, 900, "GET", "http://h/v", true},
      // a CONNECT tunnel; a user name; log_mime_hdrs fields after the tenth
      {"1700000000.5 90 10.0.0.1 TCP_TUNNEL/200 5120 CONNECT www.google.com:443 alice "
       "HIER_DIRECT/1.2.3.4 - [a] [b]",
       "TCP_TUNNEL", 200, 5120, "CONNECT", "www.google.com:443", true},
      // cut short: the size is not the whole reply's
      {"1700000000 -3 c TCP_MISS_ABORTED/200 77 GET http://h/x - HIER_DIRECT/1.2.3.4 text/html",
       "TCP_MISS_ABORTED", 200, 77, "GET", "http://h/x", false},
      {"1.0 1 c TCP_MISS_TIMEDOUT/200 77 GET http://h/x - HIER_DIRECT/1.2.3.4 text/html\r",
       "TCP_MISS_TIMEDOUT", 200, 77, "GET", "http://h/x", false},
      {"1.0 1 c TCP_MEM_HIT_ABORTED_TIMEDOUT/200 77 GET http://h/x - HIER_NONE/- text/html",
       "TCP_MEM_HIT_ABORTED_TIMEDOUT", 200, 77, "GET", "http://h/x", false},
      // tabs count as spaces; a '/' in the code part
      {"1.0\t1\tc\tNONE/NONE/503\t0\tGET\thttp://h/\t-\tHIER_NONE/-\t-", "NONE/NONE", 503, 0, "GET",
       "http://h/", true},
      // a URL of 16-byte multiples and bytes above 0x7f
      {"1.0 1 c TCP_MISS/304 250 GET http://h/\xc3\xa9\xff/0123456789ab - D/h t", "TCP_MISS", 304,
       250, "GET", "http://h/\xc3\xa9\xff/0123456789ab", true},
      // the largest size a record may log: 2^53
      {"1.0 1 c TCP_MISS/200 9007199254740992 GET http://h/ - D/h t", "TCP_MISS", 200,
       std::uint64_t{1} << 53, "GET", "http://h/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    AccessRecord r;
    ASSERT_TRUE(parse_access_record(c.record, &r));
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.bytes, r.bytes);
    EXPECT_EQ(c.method, r.method);
    EXPECT_EQ(c.url, r.url);
    EXPECT_EQ(c.complete, transfer_complete(r));
  }
}

TEST(ParseAccessRecord, Malformed) {
  const std::string cases[] = {
      "", "garbage",
      // nine fields: a record the proxy cut inside its URL
      "1700000000.123 452 10.0.0.7 TCP_MISS/200 10432 GET http://h/a/b.jpg - HIER_DIRECT/192.0.2.1",
      "1700000000.123 452 10.0.0.7 TCP_MISS/200 10432 GET "
      "http://h/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "17000000x0.123 452 c TCP_MISS/200 1 GET http://h/ - D/h t",   // time
      "1700000000.12.3 452 c TCP_MISS/200 1 GET http://h/ - D/h t",  // time
      "1700000000. 452 c TCP_MISS/200 1 GET http://h/ - D/h t",      // time
      "1700000000 4x2 c TCP_MISS/200 1 GET http://h/ - D/h t",       // elapsed
      "1700000000 4 c TCP_MISS 1 GET http://h/ - D/h t",             // no status
      "1700000000 4 c TCP_MISS/20 1 GET http://h/ - D/h t",          // two digits
      "1700000000 4 c TCP_MISS/2000 1 GET http://h/ - D/h t",        // four digits
      "1700000000 4 c TCP_MISS/2x0 1 GET http://h/ - D/h t",
      "1700000000 4 c TCP_MISS/200 -1 GET http://h/ - D/h t",                   // size
      "1700000000 4 c TCP_MISS/200 1234567890123456789 GET http://h/ - D/h t",  // 19 digits
      "1700000000 4 c TCP_MISS/200 9007199254740993 GET http://h/ - D/h t",     // 2^53 + 1
      "1700000000 4 c TCP_MISS/200 99999999999999999 GET http://h/ - D/h t",    // 17 digits
      "1700000000 4 c TCP_MISS/200 1\0 GET http://h/ - D/h t"s,  // a NUL inside a field
  };
  for (const std::string& record : cases) {
    SCOPED_TRACE(record);
    AccessRecord r;
    EXPECT_FALSE(parse_access_record(record, &r));
  }
}

}  // namespace
