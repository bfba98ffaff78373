// The report as one page for a browser (vandrel-report --html FILE): the
// figures of the text report, from the same figure table (figures.h), with
// charts drawn as inline SVG, each followed by a table that holds its
// numbers.
//
// The page stands alone: it refers to nothing outside itself, holds no
// script, and its Content-Security-Policy (kHtmlPolicy) forbids every
// script and every request, so that it opens offline from a file and a
// browser loads nothing on its account. Every byte that comes from a log or
// a merged report (URLs, keys, rule names, file names) passes through
// append_html_text. Its lists are bounded: the summary's top keys and
// suspicious keys, kHtmlRulesShown rules, kChartRules rules in a chart, and
// the shown time series (time_series.h).
#ifndef REPORT_HTML_REPORT_H_
#define REPORT_HTML_REPORT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "report/summary.h"

inline constexpr std::string_view kHtmlPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
inline constexpr std::size_t kHtmlRulesShown = 50;
inline constexpr std::size_t kChartRules = 12;

// Appends `bytes` as HTML text, safe inside an element and inside a quoted
// attribute value: "&", "<", ">", '"' and "'" as character references;
// control bytes, DEL and the backslash as append_visible shows them ("\t",
// "\x00", "\\"); bytes from 0x80 as "\xHH" too, so that no byte sequence
// turns into an invisible or direction-changing character.
//   append_html_text("<a href=\"x\">\x01", out) appends
//   &lt;a href=&quot;x&quot;&gt;\x01   (as printed)
void append_html_text(std::string_view bytes, std::string* out);

// The page, an HTML5 document in UTF-8.
std::string format_html_report(const Summary& summary);

#endif  // REPORT_HTML_REPORT_H_
