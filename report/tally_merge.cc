/*
 * Folds one report after another into a Tally, whose private fields it reaches as a friend. Rules
 * arrive by name and become this tally's own indexes. Nothing added here can be taken back, so
 * same_rules and add_runs come before any counts, and joined comes last.
 */
#include "report/tally_merge.h"

#include <utility>

#include "absl/strings/string_view.h"
#include "report/figures.h"

bool TallyMerge::same_rules(std::string_view fingerprint) const {
  return tally_.runs_.reports_merged() == 0 || fingerprint == tally_.runs_.fingerprint();
}

bool TallyMerge::add_runs(const std::vector<std::uint64_t>& ids) {
  return tally_.runs_.add_identities(ids);
}

void TallyMerge::joined(std::string fingerprint) {
  tally_.runs_.count_report(std::move(fingerprint));
}

void TallyMerge::totals(const Totals& t) {
  for (const Figure& figure : report_figures()) {
    // A null sum marks a figure with no field of its own in Totals to add to.
    if (figure.sum != nullptr) {
      tally_.add(&(tally_.totals_.*figure.sum), t.*figure.sum);
    }
  }
}

void TallyMerge::input(InputFigures input) {
  tally_.inputs_.push_back(std::move(input));
}

void TallyMerge::malformed(MalformedRecord record) {
  // Past the limit only the text is dropped; the number of malformed records is kept in Totals.
  if (tally_.malformed_.size() < kMalformedShown) {
    tally_.malformed_.push_back(std::move(record));
  }
}

void TallyMerge::rule_counts(std::string_view rule, const RuleCounts& counts) {
  tally_.add_counts(&tally_.rule_counts_[tally_.rule_index(rule)], counts);
}

void TallyMerge::by_rule(ByRule split, std::string_view rule, std::uint64_t count) {
  tally_.add(&tally_.by_rule_[split][absl::string_view(rule.data(), rule.size())], count);
}

bool TallyMerge::series(std::int64_t width, std::int64_t start, const RuleCounts& counts,
                        std::uint64_t bytes,
                        const std::vector<std::pair<std::string, RuleCounts>>& gains) {
  TimeSeries::Bucket bucket;
  bucket.counts = counts;
  bucket.bytes = bytes;
  for (const auto& [rule, rule_gains] : gains) {
    RuleCounts& to = bucket.gains[tally_.rule_index(rule)];
    // Adding lets a rule listed twice, with 2 and 3 hits, count 5.
    to.gained_hits += rule_gains.gained_hits;
    to.gained_bytes += rule_gains.gained_bytes;
  }
  return tally_.series_.merge(width, start, bucket);
}
