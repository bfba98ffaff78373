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
//   - The https reach (https_reach.h) counts every well-formed CONNECT record
//     to a store-key rule's host, whatever its status, with its logged size.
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
#include "report/huge_page_allocator.h"
#include "report/log_reader.h"
#include "report/record_parser.h"
#include "report/run_identity.h"
#include "report/store_key.h"
#include "report/summary.h"
#include "report/time_series.h"

class Tally {
 public:
  Tally();
  ~Tally();
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;

  // The chain that makes the keys of add_records() (the built-in rules
  // when none is set); its fingerprint names it in the JSON report.
  void set_chain(StoreIdAnswers* chain);
  const std::string& fingerprint() const { return runs_.fingerprint(); }

  // The rule set and the runs whose counts the tally holds (run_identity.h).
  const RunIdentity& runs() const { return runs_; }
  std::vector<std::uint64_t> identities() const { return runs_.identities(inputs_, totals_); }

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

  // The state that a merge needs (its union with another report's is
  // TallyMerge's, tally_merge.h).
  // Rules are named, not numbered; URLs and keys by hash.
  // Every URL's hash with the rule that made its key ("" for none), in no
  // fixed order; every key a rule made, in hash order.
  void for_each_url(const std::function<void(std::uint64_t, std::string_view)>& visit) const;
  void for_each_key(const std::function<void(const KeyFigures&)>& visit) const;
  std::vector<std::pair<std::string, RuleCounts>> rule_counts() const;
  const Totals& totals() const { return totals_; }
  const std::vector<InputFigures>& inputs() const { return inputs_; }
  const std::vector<MalformedRecord>& malformed() const { return malformed_; }
  // The considered requests over time; rules by their index in rule_name().
  const TimeSeries& series() const { return series_; }
  std::string_view rule_name(std::uint32_t index) const { return rule_names_[index]; }

 private:
  struct Key;
  friend class TallyMerge;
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
  // The steps of summarize(): the rules' rows and the distinct keys; the
  // top and the suspicious keys.
  void summarize_rules(Summary* s) const;
  void summarize_keys(std::size_t top_keys, std::size_t suspicious_keys, Summary* s) const;
  void summarize_series(Summary* s) const;  // the series at its shown width
  // A merged report's URL (its hash, the rule of its key) and key.
  void join_url(std::uint64_t hash, std::string_view rule);
  void join_key(const KeyFigures& key);

  StoreIdAnswers* chain_ = nullptr;
  std::unique_ptr<StoreIdAnswers> own_chain_;
  RecordParser parser_;
  RunIdentity runs_;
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
  TimeSeries series_;
};

#endif  // REPORT_TALLY_H_
