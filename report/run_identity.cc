/*
 * Reduces a run to a single hash of its figures, or hands back the identities gathered from merged
 * reports, and turns away a report whose runs are already held.
 */
#include "report/run_identity.h"

#include <algorithm>

#include "report/figures.h"
#include "report/stable_hash.h"

std::vector<std::uint64_t> RunIdentity::identities(const std::vector<InputFigures>& inputs,
                                                   const Totals& totals) const {
  // After a merge the gathered list is the answer, and neither the arguments nor requests_fold_ is
  // consulted.
  if (reports_merged_ > 0) {
    return identities_;
  }
  std::string text = std::to_string(requests_fold_);
  for (const InputFigures& input : inputs) {
    text.append("\n").append(input.name);
    for (std::uint64_t n : {input.records, input.malformed, input.cut_by_nul}) {
      text.append(" ").append(std::to_string(n));
    }
  }
  for (const Figure& figure : report_figures()) {
    // A figure without a sum has no member of `totals` to read.
    if (figure.sum != nullptr) {
      text.append(" ").append(std::to_string(totals.*figure.sum));
    }
  }
  return {stable_hash(text)};
}

bool RunIdentity::add_identities(const std::vector<std::uint64_t>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // With ids 5, 7, 5, the third finds the first in this range.
    const auto earlier = ids.begin() + static_cast<std::ptrdiff_t>(i);
    if (std::find(identities_.begin(), identities_.end(), ids[i]) != identities_.end() ||
        std::find(ids.begin(), earlier, ids[i]) != earlier) {
      return false;
    }
  }
  // Inserted only after every id has passed, so a refusal leaves the list unchanged.
  identities_.insert(identities_.end(), ids.begin(), ids.end());
  return true;
}
