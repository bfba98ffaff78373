// Test support for the page's tests: a log and a merged report whose every
// outside text (the log's file name, URLs, malformed records, rule names)
// is written to break out of HTML, and the check of a page against the JSON
// report of the same run.
#ifndef REPORT_HOSTILE_REPORT_H_
#define REPORT_HOSTILE_REPORT_H_

#include <string>

#include "testing/temp_dir.h"

// Writes, in `folder`, a log spanning three days whose file name, URLs and
// malformed records carry markup (script, img and svg elements, event
// attributes), quotes, control bytes, a NUL and a direction-changing
// character, runs `report` --json over it, and writes
// that report again with the names of its rules made hostile too. Returns
// the path of that report, for --merge.
std::string write_hostile_report(const TempDir& folder, const std::string& report);

// The rows of the page's table of every figure that `page` lacks or shows
// with another value than the JSON report `json` (a message when `json`
// cannot be read): empty when the page shows every figure of the report.
std::string missing_figure_rows(const std::string& page, const std::string& json);

#endif  // REPORT_HOSTILE_REPORT_H_
