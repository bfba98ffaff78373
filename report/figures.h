// The report's figures, one row each. The rows feed the text table, the
// JSON document and its reading back, and the merge of reports, so that a
// figure added here is shown, written, read and merged.
//
// A figure is either a sum kept in Totals (records, bytes, gained hits...),
// which a merge adds up exactly, or a count computed from the state
// (distinct URLs and keys, suspicious keys), which a merge computes again
// from the joined state and a reader passes over. A sum may come with its
// split by rule (a map from rule name to count, written as the member
// "NAME_by_rule" right after it), merged rule by rule.
#ifndef REPORT_FIGURES_H_
#define REPORT_FIGURES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/summary.h"

// Where a figure sits in the text report; kNone: only in the JSON document.
enum class TextSection { kNone, kRequests, kGained, kSafeSearch, kHttpsReach };

// The JSON objects that hold figures.
inline constexpr std::string_view kTotalsObject = "totals";
inline constexpr std::string_view kSafeSearchObject = "safesearch";
inline constexpr std::string_view kHttpsReachObject = "https_reach";
inline constexpr std::string_view kFigureObjects[] = {kTotalsObject, kSafeSearchObject,
                                                      kHttpsReachObject};
// A sum's split by rule follows it as the member NAME + kByRuleSuffix.
inline constexpr std::string_view kByRuleSuffix = "_by_rule";

struct Figure {
  std::string_view object;  // one of kFigureObjects
  std::string_view name;    // its member there
  // A sum: its place in the totals. Null for a computed figure.
  std::uint64_t Totals::*sum;
  // A computed figure's value. Null for a sum.
  std::uint64_t (*computed)(const Summary&);
  // The split by rule of a sum that has one (kNoSplit: none).
  ByRule by_rule;
  TextSection section;
  std::string_view label;                  // the text table's label
  std::string (*comment)(const Summary&);  // what follows the value there; may be null

  std::uint64_t value(const Summary& s) const {
    return sum != nullptr ? s.totals.*sum : computed(s);
  }
};

// Every figure, in the order of the JSON document (and of the text table
// within each of its sections).
std::span<const Figure> report_figures();

// The figure named `name` in the JSON object `object`; null when there is
// none.
const Figure* find_figure(std::string_view object, std::string_view name);

// A count as the reports write it, in decimal: number(1234) == "1234".
std::string number(std::uint64_t n);

// A size for a reader: human_bytes(1180000000) == "1.1 GiB", human_bytes(12) ==
// "12 bytes".
std::string human_bytes(std::uint64_t bytes);

// A time series bucket's start (UTC seconds) for a reader, to the hour for
// buckets shorter than a day: "2023-11-14 22:00", else "2023-11-14".
std::string bucket_start(std::int64_t start, std::int64_t width);

// The title of a series of buckets `width` seconds wide: "By hour", "By day",
// "By week", "By 16 weeks".
std::string series_title(std::int64_t width);

#endif  // REPORT_FIGURES_H_
