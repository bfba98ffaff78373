// Squid's native access.log format ("logformat squid", the default): one
// record per request, ten fields separated by one or more spaces.
//
//   time           elapsed client   code/status  bytes method URL                 user
//   hierarchy/peer      type 1700000000.123     452 10.0.0.7 TCP_MISS/200 10432 GET
//   http://h/a/b.jpg    -    HIER_DIRECT/192.0.2.1 image/jpeg
//
// time is seconds with a fraction, elapsed milliseconds; code is Squid's
// result code, to which Squid appends "_ABORTED" and then "_TIMEDOUT" when
// the transfer was cut short; status is the three-digit HTTP status; bytes is
// what was sent to the client, headers included. A CONNECT record's URL is
// "host:port". Fields after the tenth (log_mime_hdrs) are allowed and
// ignored; tabs count as spaces.
#ifndef REPORT_ACCESS_LOG_H_
#define REPORT_ACCESS_LOG_H_

#include <cstdint>
#include <string_view>

// The latest time a record may log: later ones count at this time.
inline constexpr std::int64_t kMaxLoggedTime = std::int64_t{1} << 50;

// The largest size a well-formed record may log: 2^53 bytes (8 PiB).
inline constexpr std::uint64_t kMaxLoggedSize = std::uint64_t{1} << 53;

struct AccessRecord {
  std::string_view code;  // "TCP_MISS_ABORTED" (up to the last '/' of the field)
  int status = 0;         // 0 to 999
  std::uint64_t bytes = 0;
  std::string_view method;  // "GET", "CONNECT", ...
  std::string_view url;     // "http://h/a/b.jpg", "www.example.com:443"
  std::int64_t time = 0;    // the whole seconds of the time field, at most kMaxLoggedTime
};

// Parses one record (without its line end). Returns false when it is not a
// well-formed record: fewer than ten fields, a time, elapsed time, status or
// size that is not a number of the form above, a size above
// kMaxLoggedSize. The views of `out` point into `record`.
//   parse_access_record("1.5 7 c TCP_HIT/206 900 GET http://h/v - HIER_NONE/- video/mp4", &r)
//       -> true, r.code "TCP_HIT", r.status 206, r.bytes 900
bool parse_access_record(std::string_view record, AccessRecord* out);

// True when the record's transfer ran to its end: the result code ends in
// neither "_ABORTED" nor "_TIMEDOUT", so the size is that of the whole reply.
bool transfer_complete(const AccessRecord& record);

// The host of a CONNECT record's "host:port": the target without its
// ":port" (a colon inside "[...]" is part of an IPv6 address).
//   connect_host("www.example.com:443") == "www.example.com"
//   connect_host("[2001:db8::1]:443")   == "[2001:db8::1]"
std::string_view connect_host(std::string_view target);

#endif  // REPORT_ACCESS_LOG_H_
