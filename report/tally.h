// The counts behind vandrel-report: one pass over access.log records in
// the order the proxy wrote them, or the union of the counts of several
// reports (merge).
//
// Which records count:
//   - A record that does not parse (access_log.h), or is longer than the
//     reader's limit, is malformed: counted, the first few kept to be
//     shown, otherwise ignored.
//   - A request is considered when its method is GET and its status 200,
//     206 or 304. Only considered requests make URLs and keys "seen" and
//     enter the totals, the rules' rows, the keys' figures.
//   - A considered request is a gained hit when its store key was seen
//     earlier but its URL was not. Its logged size is its gained bytes,
//     whatever its status: the whole reply of a 200, the part that a 206
//     carried (what a cached whole object would have served), the headers of
//     a 304 (the validation that the cache would have answered). Earlier
//     means earlier in the input: files in the order given, records in file
//     order. It is an upper bound: nothing is ever taken out of this
//     imagined cache, and a URL seen once counts as stored whatever its
//     reply said about caching.
//   - A key is suspicious when complete 200 replies (the result code ends
//     in neither "_ABORTED" nor "_TIMEDOUT") from at least two
//     different URLs were logged under it and the largest and the smallest
//     of those sizes differ by more than kSizeMargin bytes. Logged sizes
//     include the reply headers, and the headers of one object vary between
//     replies: Date, Expires and Age; Via, X-Cache and X-Cache-Lookup naming
//     proxies and HIT or MISS; a Set-Cookie from a load balancer; a CDN's
//     edge name, request ID and timing headers. Together those stay well
//     under 1 KiB; bodies of different objects rarely do.
//   - SafeSearch reach (safesearch_reach.h) counts every well-formed record,
//     whatever its method and status: a denied search was still a search.
//
// URLs and keys are kept as 64-bit hashes (stable_hash.h), so memory grows
// with the number of distinct URLs and keys, not with their length. Each key
// that a rule made also keeps its text (cut to kKeyTextBytes) and one
// sample URL (cut to kSampleBytes), and a key with 200 replies from several
// URLs the URLs of its smallest and largest reply.
#ifndef REPORT_TALLY_H_
#define REPORT_TALLY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "report/access_log.h"
#include "report/huge_page_allocator.h"
#include "report/log_reader.h"
#include "report/safesearch_reach.h"
#include "report/store_key.h"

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

// The splits of a figure by SafeSearch rule (figures.h), by index.
enum ByRule : std::size_t {
  kFilteredSearchesByRule,
  kSearchTunnelsByRule,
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
  RuleCountList by_rule[kByRuleSplits];  // search_requests and search_tunnels by rule
  std::vector<InputFigures> inputs;
  std::vector<MalformedRecord> malformed;
};

// A record parsed, with what can be known of it without the counts: made
// apart from the counting (RecordParser), in a thread of its own when the
// program reads logs.
struct ParsedRecord {
  AccessRecord r;
  std::string_view text;  // the record, for the malformed ones shown
  std::uint64_t line = 0;
  std::uint64_t url_hash = 0;    // of a considered request's URL
  std::string_view search_rule;  // the SafeSearch rule of a filtered search or a search tunnel
  bool ok = false;               // well-formed
  bool considered = false;       // GET with status 200, 206 or 304
  bool cut_by_nul = false;
  bool tunnel = false;  // search_rule is that of a CONNECT tunnel's host
};

// Parses records. Keeps nothing between records but scratch space: one
// parser per thread.
class RecordParser {
 public:
  void parse(const LogRecord& record, ParsedRecord* out);

 private:
  SafeSearchReach reach_;
};

class Tally {
 public:
  Tally();
  ~Tally();
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  // The chain that makes the keys of add_records() (the built-in rules
  // when none is set); its fingerprint names it in the JSON report.
  void set_chain(StoreIdAnswers* chain);
  const std::string& fingerprint() const { return fingerprint_; }

  // Reports merged in so far (read_json_report): the first one's
  // fingerprint becomes the tally's, and every later one must match it.
  std::size_t reports_merged() const { return reports_merged_; }
  void count_report(std::string fingerprint) {
    fingerprint_ = std::move(fingerprint);
    ++reports_merged_;
  }

  // The identities of the runs over logs whose counts the tally holds: a
  // run's identity is a hash of what it counted (the inputs' names and
  // figures, and every considered request's URL and size in order), so the
  // same logs counted twice have the same identity. A tally that counted
  // logs has one; a merge has those of the reports it joined.
  std::vector<std::uint64_t> identities() const;
  // Adds the identities of a report to merge. Returns false, adding none,
  // when one of them is already in the tally (or twice in `ids`): that
  // report's counts are already in it.
  bool add_identities(const std::vector<std::uint64_t>& ids);

  // False once a sum went past 2^64 - 1: the counts are no longer exact,
  // and no report may be made of them. Sizes are at most kMaxLoggedSize, so
  // reading logs gets there only after 2^11 records of the largest size.
  bool exact() const { return exact_; }

  // Starts the next input; its records follow.
  void begin_input(std::string_view name);
  // Records of the current input, in order, parsed (count) or not.
  void count(const ParsedRecord* records, std::size_t n);
  void add_records(const LogRecord* records, std::size_t n);

  Summary summarize(std::size_t top_keys, std::size_t suspicious_keys) const;

  // The state that a merge needs, and its union with another report's.
  // Rules are named, not numbered; URLs and keys by hash.
  // Every URL's hash with the rule that made its key ("" for none), in no
  // fixed order; every key a rule made, in hash order.
  void for_each_url(const std::function<void(std::uint64_t, std::string_view)>& visit) const;
  void for_each_key(const std::function<void(const KeyFigures&)>& visit) const;
  std::vector<std::pair<std::string, RuleCounts>> rule_counts() const;
  const Totals& totals() const { return totals_; }
  const std::vector<InputFigures>& inputs() const { return inputs_; }
  const std::vector<MalformedRecord>& malformed() const { return malformed_; }

  void merge_totals(const Totals& totals);
  void merge_input(InputFigures input);
  void merge_malformed(MalformedRecord record);
  void merge_rule_counts(std::string_view rule, const RuleCounts& counts);
  void merge_by_rule(ByRule split, std::string_view rule, std::uint64_t count);
  void merge_url(std::uint64_t hash, std::string_view rule);
  void merge_key(const KeyFigures& key);

 private:
  struct Key;
  struct Url {
    std::uint32_t key;   // index in keys_, or kNoKey: the URL is its own key
    std::uint32_t rule;  // the rule that made its key, 0 for none
  };
  static constexpr std::uint32_t kNoKey = 0xffffffff;

  std::uint32_t rule_index(std::string_view name);
  std::uint32_t new_key(std::uint64_t hash, std::uint32_t rule, std::string_view text);
  void add_request(const AccessRecord& record, std::uint64_t url_hash);
  void add(std::uint64_t* to, std::uint64_t value);  // exactly, or exact_ = false
  void add_counts(RuleCounts* to, const RuleCounts& from);
  void note_complete_200(Key* key, std::uint64_t url_hash, std::uint64_t size,
                         std::string_view url);
  void start_samples(Key* key);  // keeps the extremes' URLs from now on
  // Widens the key's size range to [smallest, largest], from those URLs.
  void widen(Key* key, std::uint64_t smallest_url, std::uint64_t smallest,
             std::string_view smallest_text, std::uint64_t largest_url, std::uint64_t largest,
             std::string_view largest_text);
  KeyFigures figures_of(const Key& key) const;

  StoreIdAnswers* chain_ = nullptr;
  std::unique_ptr<StoreIdAnswers> own_chain_;
  RecordParser parser_;
  std::string fingerprint_;
  std::size_t reports_merged_ = 0;
  std::vector<std::uint64_t> identities_;  // of the reports merged
  std::uint64_t requests_fold_ = 0;        // of the considered requests counted
  bool exact_ = true;

  Totals totals_;
  std::vector<InputFigures> inputs_;
  std::vector<MalformedRecord> malformed_;
  std::vector<std::string> rule_names_;  // [0] is "": no key
  absl::flat_hash_map<std::string, std::uint32_t> rule_indexes_;
  std::vector<RuleCounts> rule_counts_;
  template <typename Value>
  using HashMap = absl::flat_hash_map<std::uint64_t, Value, absl::Hash<std::uint64_t>,
                                      std::equal_to<std::uint64_t>,
                                      HugePageAllocator<std::pair<const std::uint64_t, Value>>>;
  HashMap<Url> urls_;
  HashMap<std::uint32_t> key_indexes_;
  std::vector<Key, HugePageAllocator<Key>> keys_;
  struct Samples;
  std::vector<Samples> samples_;  // of keys with 200 replies from several URLs
  absl::flat_hash_map<std::string, std::uint64_t> by_rule_[kByRuleSplits];
  class TextStore;
  std::unique_ptr<TextStore> texts_;
};

#endif  // REPORT_TALLY_H_
