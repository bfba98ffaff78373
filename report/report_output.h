// What vandrel-report writes: a table for a terminal, or JSON.
//
// The JSON document (format "vandrel-report", version 1) holds the report's
// figures and, under "state", what a later merge needs: every URL's hash by
// the rule that made its key, and every key a rule made with its counts and
// size samples. Hashes are 16 lower-case hex digits (stable_hash.h); a rule
// of "-" means no rule (no store key). See the manual page for every field.
#ifndef REPORT_REPORT_OUTPUT_H_
#define REPORT_REPORT_OUTPUT_H_

#include <functional>
#include <string>
#include <string_view>

#include "report/tally.h"

inline constexpr int kJsonVersion = 1;
inline constexpr std::size_t kTopKeys = 10;
inline constexpr std::size_t kSuspiciousShown = 20;

// The table for a reader.
std::string format_text_report(const Summary& summary);

// The JSON document, handed to `write` in pieces of about 1 MiB.
void write_json_report(const Summary& summary, const Tally& tally,
                       const std::function<void(std::string_view)>& write);

// Adds the figures and state of the JSON document `text` to `tally`
// (merge). Returns false, with a message in `error`, when `text` is not
// such a document or was made with other rules than the reports merged
// before it; the tally may then hold part of it.
bool read_json_report(std::string_view text, Tally* tally, std::string* error);

#endif  // REPORT_REPORT_OUTPUT_H_
