// The union of reports (--merge): each report's counts and state added to
// a Tally, as read_json_report reads them.
//
// Sums add up exactly (a sum past 2^64 - 1 makes the tally inexact, see
// Tally::exact). URLs and keys join by hash: a URL or key already in the
// tally keeps what it had, a key's counts add up and its size range widens
// to both. Inputs follow one another; the malformed records shown are the
// first kMalformedShown of all. A report joins only when its rule set is
// that of the reports before it and none of its runs is in the tally.
#ifndef REPORT_TALLY_MERGE_H_
#define REPORT_TALLY_MERGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/summary.h"
#include "report/tally.h"

class TallyMerge {
 public:
  explicit TallyMerge(Tally* tally) : tally_(*tally) {}

  // Whether a report of the rule set `fingerprint` may join: the first one
  // may, every later one only with the same rule set.
  bool same_rules(std::string_view fingerprint) const;
  const std::string& fingerprint() const { return tally_.fingerprint(); }
  // Adds the runs of a report (run_identity.h); false, adding none, when
  // one of them is already in the tally.
  bool add_runs(const std::vector<std::uint64_t>& ids);
  // The report has joined (all of the below was added).
  void joined(std::string fingerprint);

  void totals(const Totals& totals);
  void input(InputFigures input);
  void malformed(MalformedRecord record);
  void rule_counts(std::string_view rule, const RuleCounts& counts);
  void by_rule(ByRule split, std::string_view rule, std::uint64_t count);
  void url(std::uint64_t hash, std::string_view rule) { tally_.join_url(hash, rule); }
  void key(const KeyFigures& key) { tally_.join_key(key); }
  // A bucket of a report's time series (time_series.h), its gains by rule
  // name; false when `width` is no width of a series or `start` not a
  // multiple of it.
  bool series(std::int64_t width, std::int64_t start, const RuleCounts& counts,
              std::uint64_t bytes, const std::vector<std::pair<std::string, RuleCounts>>& gains);

  // False once a sum went past 2^64 - 1 (Tally::exact).
  bool exact() const { return tally_.exact(); }

 private:
  Tally& tally_;
};

#endif  // REPORT_TALLY_MERGE_H_
