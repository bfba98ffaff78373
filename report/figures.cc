/*
 * Holds the table of the report's figures and the formatting of counts, sizes and times for its
 * readers. Each row ties a JSON object and member name to a way of getting the value from a
 * Summary, either a pointer to a Totals member or a small function, and to the section, label and
 * comment under which the figure is shown. Callers walk the rows through report_figures() or pick
 * one with find_figure(), then call the row's value() and comment with the same Summary. The table
 * is constant, so nothing here depends on the order of calls.
 */
#include "report/figures.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <iterator>

std::string number(std::uint64_t n) {
  return std::to_string(n);
}

// "1.1 GiB"
std::string human_bytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The second test keeps `unit` inside kUnits: the largest 64-bit count is 16384 PiB and stays in
  // PiB. 1536 bytes takes one division and gives "1.5 KiB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Below 1024 the integer itself is printed, so a count of bytes never gets a decimal.
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

namespace {

// "6.2%" of a share; "-" when there is no whole.
std::string percent(std::uint64_t part, std::uint64_t whole) {
  // Without this test an empty report would divide 0 by 0 and print a NaN.
  if (whole == 0) {
    return "-";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// "(200: 12, 206: 1, 304: 1)"
std::string status_split(std::uint64_t s200, std::uint64_t s206, std::uint64_t s304) {
  return "(200: " + number(s200) + ", 206: " + number(s206) + ", 304: " + number(s304) + ")";
}

std::string requests_comment(const Summary& s) {
  const Totals& t = s.totals;
  return status_split(t.requests_200, t.requests_206, t.requests_304);
}

std::string bytes_comment(const Summary& s) {
  return human_bytes(s.totals.bytes);
}

// The percentage is of all considered requests, while the split in brackets counts the gained hits
// alone: 3 gained hits with status 200 among 12 requests give "25.0% of requests (200: 3, 206: 0,
// 304: 0)".
std::string gained_hits_comment(const Summary& s) {
  const Totals& t = s.totals;
  return percent(t.gained_hits, t.requests) + " of requests " +
         status_split(t.gained_hits_200, t.gained_hits_206, t.gained_hits_304);
}

std::string gained_bytes_comment(const Summary& s) {
  const Totals& t = s.totals;
  return percent(t.gained_bytes, t.bytes) + " of bytes (" + human_bytes(t.gained_bytes) + ")";
}

// The parameter is unused but must stay: the function is stored in Figure::comment, whose type
// takes a Summary.
std::string filtered_searches_comment(const Summary&) {
  return "plain http:// requests that brenvik-rewrite would filter";
}

std::string search_tunnels_comment(const Summary&) {
  return "CONNECT tunnels to the search engines' hosts";
}

std::string store_key_tunnels_comment(const Summary&) {
  return "CONNECT tunnels to the store-key rules' hosts";
}

std::string store_key_tunnel_bytes_comment(const Summary& s) {
  return human_bytes(s.totals.store_key_tunnel_bytes) + " that no store key can reach";
}

// A sum shown in the JSON document only.
constexpr Figure sum(std::string_view name, std::uint64_t Totals::*member) {
  // The values go by position, in the order of Figure's fields. The null after `member` is
  // `computed`, which makes value() read the total through the member pointer.
  return Figure{kTotalsObject, name, member, nullptr, kNoSplit, TextSection::kNone, "", nullptr};
}

// clang-format off
constexpr Figure kFigures[] = {
    sum("records", &Totals::records),
    sum("malformed", &Totals::malformed),
    sum("cut_by_nul", &Totals::cut_by_nul),
    {kTotalsObject, "requests", &Totals::requests, nullptr, kNoSplit,
     TextSection::kRequests, "requests", requests_comment},
    sum("requests_200", &Totals::requests_200),
    sum("requests_206", &Totals::requests_206),
    sum("requests_304", &Totals::requests_304),
    {kTotalsObject, "bytes", &Totals::bytes, nullptr, kNoSplit,
     TextSection::kRequests, "bytes", bytes_comment},
    {kTotalsObject, "distinct_urls", nullptr, [](const Summary& s) { return s.distinct_urls; },
     kNoSplit, TextSection::kRequests, "distinct URLs", nullptr},
    {kTotalsObject, "distinct_keys", nullptr, [](const Summary& s) { return s.distinct_keys; },
     kNoSplit, TextSection::kRequests, "distinct store keys", nullptr},
    {kTotalsObject, "gained_hits", &Totals::gained_hits, nullptr, kNoSplit,
     TextSection::kGained, "gained hits", gained_hits_comment},
    sum("gained_hits_200", &Totals::gained_hits_200),
    sum("gained_hits_206", &Totals::gained_hits_206),
    sum("gained_hits_304", &Totals::gained_hits_304),
    {kTotalsObject, "gained_bytes", &Totals::gained_bytes, nullptr, kNoSplit,
     TextSection::kGained, "gained bytes", gained_bytes_comment},
    {kTotalsObject, "suspicious_keys", nullptr,
     [](const Summary& s) { return s.suspicious_total; }, kNoSplit, TextSection::kNone, "",
     nullptr},
    {kSafeSearchObject, "filtered_searches", &Totals::search_requests, nullptr,
     kFilteredSearchesByRule, TextSection::kSafeSearch, "filtered searches",
     filtered_searches_comment},
    {kSafeSearchObject, "search_tunnels", &Totals::search_tunnels, nullptr,
     kSearchTunnelsByRule, TextSection::kSafeSearch, "search tunnels", search_tunnels_comment},
    {kHttpsReachObject, "store_key_tunnels", &Totals::store_key_tunnels, nullptr,
     kStoreKeyTunnelsByRule, TextSection::kHttpsReach, "tunnels", store_key_tunnels_comment},
    {kHttpsReachObject, "store_key_tunnel_bytes", &Totals::store_key_tunnel_bytes, nullptr,
     kStoreKeyTunnelBytesByRule, TextSection::kHttpsReach, "tunnel bytes",
     store_key_tunnel_bytes_comment},
};
// clang-format on

}  // namespace

// The span points into a constant with static storage, so it and pointers to its rows stay valid
// for the whole run.
std::span<const Figure> report_figures() {
  return kFigures;
}

// Both names must match, because a member name is looked up within its object. The scan is linear
// over a short table.
const Figure* find_figure(std::string_view object, std::string_view name) {
  for (const Figure& figure : kFigures) {
    if (figure.object == object && figure.name == name) {
      return &figure;
    }
  }
  return nullptr;
}

std::string bucket_start(std::int64_t start, std::int64_t width) {
  const auto seconds = static_cast<std::time_t>(start);
  std::tm utc{};
  // gmtime_r fills the caller's own struct and works in UTC, so the text does not change with the
  // machine's time zone.
  gmtime_r(&seconds, &utc);
  char text[64];
  // The minutes are a fixed ":00", not taken from the time: 1700000000 is 22:13:20 UTC and gives
  // "2023-11-14 22:00" for a width of 3600.
  std::strftime(text, sizeof text, width < 86400 ? "%Y-%m-%d %H:00" : "%Y-%m-%d", &utc);
  return text;
}

std::string series_title(std::int64_t width) {
  if (width == 3600) {
    return "By hour";
  }
  if (width == 86400) {
    return "By day";
  }
  // Widths other than an hour and a day are taken to be whole weeks: 1209600 / 604800 = 2 gives
  // "By 2 weeks".
  const std::int64_t weeks = width / (7 * 86400);
  return weeks == 1 ? "By week" : "By " + std::to_string(weeks) + " weeks";
}
