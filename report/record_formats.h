// The JSON report's records, one member table each: the writer writes a
// record's members in the table's order, and the reader reads them back by
// the same table, so the two cannot spell a member differently.
//
// A member is a count (a JSON number), a text (a JSON string) or a hash (a
// JSON string of 16 lower-case hex digits, stable_hash.h); a rule of kNoRule means no rule
// (no store key).
#ifndef REPORT_RECORD_FORMATS_H_
#define REPORT_RECORD_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/summary.h"

inline constexpr std::string_view kNoRule = "-";

template <typename Record>
struct Member {
  std::string_view name;
  std::uint64_t Record::*count = nullptr;  // a count, or
  std::string Record::*text = nullptr;     // a text, or
  std::uint64_t Record::*hash = nullptr;   // a hash
};

// What a report says of itself, before its figures: the members of
// kHeaderMembers, and between the rule set and the size margin the list of
// its runs ("reports", run_identity.h).
struct ReportHeader {
  std::string format;
  std::uint64_t version = 0;
  std::string rule_set;
  std::uint64_t margin = 0;
};
inline constexpr std::string_view kFormatName = "vandrel-report";
inline constexpr std::string_view kRunsMember = "reports";
inline constexpr Member<ReportHeader> kHeaderMembers[] = {
    {.name = "format", .text = &ReportHeader::format},
    {.name = "version", .count = &ReportHeader::version},
    {.name = "rule_set", .text = &ReportHeader::rule_set},
    {.name = "size_margin", .count = &ReportHeader::margin},
};
inline constexpr std::size_t kMembersBeforeRuns = 3;

// "inputs": one per input, in order.
inline constexpr Member<InputFigures> kInputMembers[] = {
    {.name = "name", .text = &InputFigures::name},
    {.name = "records", .count = &InputFigures::records},
    {.name = "malformed", .count = &InputFigures::malformed},
    {.name = "cut_by_nul", .count = &InputFigures::cut_by_nul},
};

// "malformed": the malformed records shown.
inline constexpr Member<MalformedRecord> kMalformedMembers[] = {
    {.name = "input", .text = &MalformedRecord::input},
    {.name = "line", .count = &MalformedRecord::line},
    {.name = "text", .text = &MalformedRecord::text},
};

// The counts of a rule or a key, among its other members.
inline constexpr Member<RuleCounts> kCountMembers[] = {
    {.name = "requests", .count = &RuleCounts::requests},
    {.name = "gained_hits", .count = &RuleCounts::gained_hits},
    {.name = "gained_bytes", .count = &RuleCounts::gained_bytes},
};

// A key's size sample ("first", "smallest", "largest"): its size and, when
// the URL is kept, the URL's hash and text.
inline constexpr Member<SizeSample> kSampleMembers[] = {
    {.name = "size", .count = &SizeSample::size},
    {.name = "hash", .hash = &SizeSample::url_hash},
    {.name = "url", .text = &SizeSample::url},
};

// The state's time series (time_series.h): its width and its buckets, each
// with its start, bytes, counts (kCountMembers) and gains by rule (a rule's
// name to its kCountMembers, of which requests is 0).
inline constexpr std::string_view kSeriesMember = "series";
inline constexpr std::string_view kSeriesWidth = "width";
inline constexpr std::string_view kSeriesBuckets = "buckets";
inline constexpr std::string_view kSeriesStart = "start";
inline constexpr std::string_view kSeriesBytes = "bytes";
inline constexpr std::string_view kSeriesGains = "gains_by_rule";

#endif  // REPORT_RECORD_FORMATS_H_
