// The figures of a report, as the counting (tally.h) and a merge of reports
// hold them and the writers (report_output.h) show them: the totals, the
// rules' rows, the keys' figures, the inputs and the malformed records.
#ifndef REPORT_SUMMARY_H_
#define REPORT_SUMMARY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr std::uint64_t kSizeMargin = 1024;
inline constexpr std::size_t kKeyTextBytes = 160;
inline constexpr std::size_t kSampleBytes = 100;
inline constexpr std::size_t kMalformedShown = 5;
inline constexpr std::size_t kMalformedTextBytes = 200;

// `text` cut to `limit` bytes, "..." marking a cut:
//   cut_text("http://h/abcdef", 12) == "http://h/..."
// REQUIRES: limit >= 3.
std::string cut_text(std::string_view text, std::size_t limit);
void cut_text(std::string_view text, std::size_t limit, std::string* out);  // into `out`

// A URL (cut to kSampleBytes) with the size of a complete 200 reply for it.
struct SizeSample {
  std::uint64_t url_hash = 0;
  std::uint64_t size = 0;
  std::string url;
};

struct RuleCounts {
  std::uint64_t requests = 0;
  std::uint64_t gained_hits = 0;
  std::uint64_t gained_bytes = 0;
};

// One store key made by a rule.
struct KeyFigures {
  std::uint64_t hash = 0;
  std::string_view rule;      // the rule that made it first
  std::string key;            // cut to kKeyTextBytes
  RuleCounts counts;          // the requests filed under it
  bool has_200 = false;       // a complete 200 reply was logged under it
  bool several_urls = false;  // ... from at least two URLs
  SizeSample first;           // the first URL with a complete 200, and that size
  SizeSample smallest;        // the smallest complete 200 and its URL
  SizeSample largest;         // the largest
  bool suspicious() const { return several_urls && largest.size - smallest.size > kSizeMargin; }
};

struct MalformedRecord {
  std::string input;
  std::uint64_t line = 0;
  std::string text;  // cut to kMalformedTextBytes
};

struct InputFigures {
  std::string name;
  std::uint64_t records = 0;  // non-empty records
  std::uint64_t malformed = 0;
  std::uint64_t cut_by_nul = 0;
};

// One row per rule, and a row with an empty name for requests without a
// key.
struct RuleRow {
  std::string rule;
  RuleCounts counts;
  std::uint64_t distinct_urls = 0;
  std::uint64_t distinct_keys = 0;
};

// The splits of a figure by rule (figures.h), by index: SafeSearch rules
// for the searches, store-key rules for the tunnels to their hosts.
enum ByRule : std::size_t {
  kFilteredSearchesByRule,
  kSearchTunnelsByRule,
  kStoreKeyTunnelsByRule,
  kStoreKeyTunnelBytesByRule,
  kByRuleSplits,  // how many there are
  kNoSplit = kByRuleSplits,
};

// Counts by rule name, sorted by name.
using RuleCountList = std::vector<std::pair<std::string, std::uint64_t>>;

struct Totals {
  std::uint64_t records = 0;
  std::uint64_t malformed = 0;
  std::uint64_t cut_by_nul = 0;
  std::uint64_t requests = 0;  // considered
  std::uint64_t requests_200 = 0;
  std::uint64_t requests_206 = 0;
  std::uint64_t requests_304 = 0;
  std::uint64_t bytes = 0;  // of the considered requests
  std::uint64_t gained_hits = 0;
  std::uint64_t gained_hits_200 = 0;
  std::uint64_t gained_hits_206 = 0;
  std::uint64_t gained_hits_304 = 0;
  std::uint64_t gained_bytes = 0;
  std::uint64_t search_requests = 0;  // filtered by brenvik-rewrite
  std::uint64_t search_tunnels = 0;   // CONNECT to search hosts
  std::uint64_t store_key_tunnels = 0;       // CONNECT to the store-key rules' hosts
  std::uint64_t store_key_tunnel_bytes = 0;  // and their logged sizes
};

// One bucket of the shown time series (time_series.h): the considered
// requests from `start` (UTC seconds) for the series' width.
struct SeriesRow {
  std::int64_t start = 0;
  RuleCounts counts;  // requests, gained hits, gained bytes
  std::uint64_t bytes = 0;
  RuleCountList gained_hits_by_rule;   // sorted by rule name; rules with gains only
  RuleCountList gained_bytes_by_rule;  // the same rules
};

// Everything a report shows, computed from a Tally. The rule names of its
// keys view the Tally's own: use it while the Tally lives.
struct Summary {
  Totals totals;
  std::uint64_t distinct_urls = 0;
  std::uint64_t distinct_keys = 0;
  std::vector<RuleRow> rules;          // by gained bytes; the no-key row last
  std::vector<KeyFigures> top_keys;    // by gained hits
  std::vector<KeyFigures> suspicious;  // by gained hits, then requests
  std::uint64_t suspicious_total = 0;
  RuleCountList by_rule[kByRuleSplits];  // the splits of ByRule
  std::vector<InputFigures> inputs;
  std::vector<MalformedRecord> malformed;
  std::int64_t series_width = 0;  // of the rows below, in seconds
  std::vector<SeriesRow> series;  // by start
};

#endif  // REPORT_SUMMARY_H_
