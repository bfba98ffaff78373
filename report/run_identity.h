// What a report says of the counts it holds: the rule set that made its
// keys (its fingerprint, store_key.h), and the runs over logs whose counts
// it holds, so that no run is merged twice.
//
// A run's identity is a hash of what it counted: the inputs' names and
// figures, the totals, and every considered request's URL and size in
// order. The same logs counted twice have the same identity. A run over
// logs has one; a merge has those of the reports it joined.
#ifndef REPORT_RUN_IDENTITY_H_
#define REPORT_RUN_IDENTITY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/summary.h"

class RunIdentity {
 public:
  // The rule set of the counts.
  const std::string& fingerprint() const { return fingerprint_; }
  void set_fingerprint(std::string fingerprint) { fingerprint_ = std::move(fingerprint); }

  // A considered request counted, in order.
  void note_request(std::uint64_t url_hash, std::uint64_t bytes) {
    requests_fold_ = (requests_fold_ ^ url_hash) * 0x9e3779b97f4a7c15u + bytes;
  }

  // Reports merged in so far: the first one's fingerprint becomes the
  // counts', and every later one must match it.
  std::size_t reports_merged() const { return reports_merged_; }
  void count_report(std::string fingerprint) {
    fingerprint_ = std::move(fingerprint);
    ++reports_merged_;
  }

  // The identities of the runs whose counts these are, `inputs` and
  // `totals` being what was counted.
  std::vector<std::uint64_t> identities(const std::vector<InputFigures>& inputs,
                                        const Totals& totals) const;
  // Adds the identities of a report to merge. Returns false, adding none,
  // when one of them is already here (or twice in `ids`): that report's
  // counts are already merged.
  bool add_identities(const std::vector<std::uint64_t>& ids);

 private:
  std::string fingerprint_;
  std::size_t reports_merged_ = 0;
  std::vector<std::uint64_t> identities_;  // of the reports merged
  std::uint64_t requests_fold_ = 0;        // of the considered requests counted
};

#endif  // REPORT_RUN_IDENTITY_H_
