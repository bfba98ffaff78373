// The page: a head with its policy and style, then the report's sections in
// the text report's order, each a heading, a chart where one helps and the
// tables that hold the chart's numbers.
#include "report/html_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "helperkit/visible_bytes.h"
#include "report/figures.h"
#include "report/safesearch_reach.h"

// Works byte by byte and adds to `out` without clearing it. The five markup characters become
// entities, so the result fits both between tags and inside a quoted attribute. Bytes from 0x80 up
// are written as \xNN, so a UTF-8 direction mark shows as \xe2\x80\xae and cannot reorder the
// line; the remaining ASCII bytes are left to append_visible().
void append_html_text(std::string_view bytes, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : bytes) {
    // char may be signed; without the cast the test against 0x80 would fail for high bytes and the
    // shift would work on a negative number.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      case '"':
        out->append("&quot;");
        break;
      case '\'':
        out->append("&#39;");
        break;
      default:
        if (byte >= 0x80) {
          out->append("\\x");
          // High half first: 0xe2 gives 'e' and then '2'.
          out->push_back(kHex[byte >> 4]);
          out->push_back(kHex[byte & 0xf]);
        } else {
          append_visible(std::string_view(&c, 1), out);
        }
    }
  }
}

namespace {

// append_head() puts this into the style element unescaped, so it must not contain a closing style
// tag. The classes are used by the rows below: .n for right-aligned numbers, .t for outside text
// such as URLs, which may break anywhere to fit the page, and .note for remarks.
constexpr std::string_view kStyle = R"(
body{font:15px/1.45 sans-serif;color:#111;background:#fff;max-width:62em;margin:1.5em auto;padding:0 1em}
h1{font-size:1.5em;margin:0 0 .3em}
h2{font-size:1.2em;border-bottom:2px solid #0072b2;margin:2em 0 .5em;padding-bottom:.1em}
table{border-collapse:collapse;margin:.5em 0 1em}
caption{text-align:left;font-weight:bold;padding:.2em 0}
th,td{padding:.15em .6em;text-align:left;vertical-align:top;border-bottom:1px solid #ccc}
thead th{border-bottom:2px solid #555}
.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
.t{font-family:monospace;word-break:break-all}
.note{color:#333;font-size:.93em}
svg{display:block;max-width:100%;height:auto;margin:.5em 0}
svg text{font:12px sans-serif;fill:#111}
figure{margin:1em 0}
@media print{
body{max-width:none;margin:0;padding:0;font-size:10pt}
h2{break-after:avoid;border-bottom-color:#000}
figure,tr,svg{break-inside:avoid}
a{color:inherit;text-decoration:none}
}
)";

// The charts' colours: blue, orange and sky blue, told apart by people who
// do not see red and green apart, and by their lightness in greyscale. The
// second and third are also hatched and dotted.
constexpr std::string_view kBlue = "#0072b2";
// Ground of the hatch pattern, and the plain fill of a rule's gaining cells in series_chart().
constexpr std::string_view kOrange = "#e69f00";
constexpr std::string_view kSky = "#56b4e9";

// append_html_text() as a value, for use inside a concatenation. Text must pass through it once: a
// second pass would turn "&lt;" into "&amp;lt;" and show the entity to the reader. Helpers that
// already escape their arguments, such as svg_text() and open_table() for its caption, must
// therefore get raw text.
std::string text(std::string_view bytes) {
  std::string out;
  append_html_text(bytes, &out);
  return out;
}

// A coordinate: "12.5".
std::string at(double value) {
  char buffer[32];
  // The decimal sign follows the C locale in force; SVG attributes need the point, so the program
  // must not switch to a locale with a decimal comma.
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// `part` of `length` in proportion to `whole`.
double scaled(std::uint64_t part, std::uint64_t whole, double length) {
  // An empty whole gives length 0 instead of a division by zero. The counts become doubles before
  // the multiplication, so large byte totals cannot overflow: 1 of 4 over 480 units gives 120.
  return whole == 0 ? 0.0 : length * static_cast<double>(part) / static_cast<double>(whole);
}

// Requests that no rule keyed are kept under an empty rule name. The result is not escaped;
// callers pass it on through text() or svg_text().
std::string rule_label(std::string_view rule) {
  return rule.empty() ? std::string("(no store key)") : std::string(rule);
}

// The fill of part `index` of a chart whose patterns are named after `id`.
std::string part_fill(std::string_view id, std::size_t index) {
  // The three looks repeat: for id "status-mix" part 0 is plain blue, part 1 is
  // url(#status-mix-hatch), part 2 is url(#status-mix-dots) and part 3 would be blue again.
  if (index % 3 == 0) {
    return std::string(kBlue);
  }
  return "url(#" + std::string(id) + (index % 3 == 1 ? "-hatch)" : "-dots)");
}

// Opens a chart: its size, its title and description for a screen reader,
// and the patterns of part_fill.
void open_chart(std::string_view id, int width, int height, std::string_view title,
                std::string_view desc, std::string* out) {
  // The id goes into attributes unescaped and is the stem of four more ids, so it must be a plain
  // word that no other element on the page uses.
  const std::string name(id);
  // The viewBox has the same size as the drawing, so one unit is one CSS pixel until the style's
  // max-width shrinks the chart on a narrow page.
  out->append("<figure><svg id=\"" + name + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
              std::to_string(height) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
              std::to_string(height) + "\" role=\"img\" aria-labelledby=\"" + name + "-title " +
              name + "-desc\">");
  out->append("<title id=\"" + name + "-title\">" + text(title) + "</title>");
  out->append("<desc id=\"" + name + "-desc\">" + text(desc) + "</desc>");
  // Each chart defines its own pair of patterns under its own id, so the references from
  // part_fill() resolve within the same chart. bar_chart() fills with blue alone and leaves them
  // unused.
  out->append("<defs><pattern id=\"" + name +
              "-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
              "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"" +
              std::string(kOrange) +
              "\"/><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#000\" stroke-width=\"1.5\" "
              "stroke-opacity=\".45\"/></pattern>");
  out->append("<pattern id=\"" + name +
              "-dots\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\"><rect width=\"5\" "
              "height=\"5\" fill=\"" +
              std::string(kSky) +
              "\"/><circle cx=\"2.5\" cy=\"2.5\" r=\"1\" fill=\"#000\" fill-opacity=\".5\"/>"
              "</pattern></defs>");
}

// Ends what open_chart() began; the shapes of a chart must be appended between the two calls.
void close_chart(std::string* out) {
  out->append("</svg></figure>\n");
}

// `y` is the baseline of the text, not its top, and `x` is its start, middle or end as `anchor`
// says. `bytes` is escaped here, `anchor` is not and must be one of those SVG keywords.
void svg_text(double x, double y, std::string_view anchor, std::string_view bytes,
              std::string* out) {
  out->append("<text x=\"" + at(x) + "\" y=\"" + at(y) + "\" text-anchor=\"" + std::string(anchor) +
              "\">" + text(bytes) + "</text>");
}

// A rectangle; with a `tip`, the text a pointer on it shows.
void svg_rect(double x, double y, double width, double height, std::string_view fill,
              std::string* out, std::string_view tip = {}) {
  out->append("<rect x=\"" + at(x) + "\" y=\"" + at(y) + "\" width=\"" + at(width) +
              "\" height=\"" + at(height) + "\" fill=\"" + std::string(fill) + "\"");
  // SVG shows a title child as the tooltip of its shape, so a rectangle with a tip needs a closing
  // tag instead of the short form.
  out->append(tip.empty() ? "/>" : "><title>" + text(tip) + "</title></rect>");
}

// One bar of a bar chart: its label (cut for the chart; the table beside
// the chart has it whole), its length and the text after it.
struct Bar {
  // Raw text: bar_chart() cuts it and svg_text() escapes it afterwards.
  std::string label;
  std::uint64_t value = 0;
  std::string shown;
};

// Horizontal bars, one per row, labelled with their values.
void bar_chart(std::string_view id, std::string_view title, std::string_view desc,
               const std::vector<Bar>& bars, std::string* out) {
  // Of the chart's 760 units the labels take 230 and the longest bar 380, which leaves 150 for the
  // value written after it.
  constexpr double kLabels = 230, kLength = 380, kRow = 22;
  std::uint64_t most = 0;
  for (const Bar& bar : bars) {
    most = std::max(most, bar.value);
  }
  // Three bars give 22 * 3 + 8 = 74 units.
  const int height = static_cast<int>(kRow * static_cast<double>(bars.size())) + 8;
  open_chart(id, 760, height, title, desc, out);
  double y = 4;
  for (const Bar& bar : bars) {
    // The label is cut before it is escaped; the other way round, the cut could fall inside an
    // entity.
    svg_text(kLabels - 8, y + 15, "end", cut_text(bar.label, 32), out);
    // A value above zero gets at least one unit, so a tiny count beside a huge one can still be
    // seen, while a zero draws no length. When all values are zero, scaled() returns 0 and no
    // division takes place.
    const double length = std::max(scaled(bar.value, most, kLength), bar.value > 0 ? 1.0 : 0.0);
    svg_rect(kLabels, y + 3, length, kRow - 6, kBlue, out);
    svg_text(kLabels + length + 6, y + 15, "start", bar.shown, out);
    y += kRow;
  }
  close_chart(out);
}

// One row of a stacked chart: its parts, shown as shares of its whole.
struct Stack {
  std::string label;
  // In the order of the chart's part_names, and no more of them than there are names, since
  // stacked_chart() uses the index of a part to look up its name.
  std::vector<std::uint64_t> parts;
};

// Rows of 100% bars, with a legend of the parts' names; each part is
// labelled with its count where there is room.
void stacked_chart(std::string_view id, std::string_view title, std::string_view desc,
                   const std::vector<std::string>& part_names, const std::vector<Stack>& rows,
                   std::string* out) {
  constexpr double kLabels = 160, kLength = 480, kRow = 30;
  // The extra row is the legend: two rows of data give 30 * 3 + 8 = 98 units.
  const int height = static_cast<int>(kRow * static_cast<double>(rows.size() + 1)) + 8;
  open_chart(id, 760, height, title, desc, out);
  double x = kLabels;
  for (std::size_t i = 0; i < part_names.size(); ++i) {
    svg_rect(x, 8, 14, 14, part_fill(id, i), out);
    svg_text(x + 20, 20, "start", part_names[i], out);
    // The step allows 8 units a character beside the square and the gaps, as text cannot be
    // measured here: "200" moves the next entry by 30 + 24 = 54.
    x += 30 + 8.0 * static_cast<double>(part_names[i].size());
  }
  double y = kRow + 4;
  for (const Stack& row : rows) {
    // Each row is scaled to its own sum, not to the largest row, so the mixes of a big row and a
    // small one can be compared. The sizes themselves are told by the number at the row's end.
    std::uint64_t whole = 0;
    for (std::uint64_t part : row.parts) {
      whole += part;
    }
    svg_text(kLabels - 8, y + 18, "end", row.label, out);
    x = kLabels;
    for (std::size_t i = 0; i < row.parts.size(); ++i) {
      const double length = scaled(row.parts[i], whole, kLength);
      if (length > 0) {
        svg_rect(x, y + 3, length, kRow - 8, part_fill(id, i), out,
                 part_names[i] + ": " + number(row.parts[i]));
      }
      // The count is drawn only where it fits with some margin: three digits need a part longer
      // than 8 * 3 + 10 = 34 units. A shorter part still has its count in the tip.
      if (length > 8.0 * static_cast<double>(number(row.parts[i]).size()) + 10) {
        // Written by hand because svg_text() takes no style. The white outline, painted under the
        // digits, keeps them readable on the hatched and dotted fills.
        out->append("<text x=\"" + at(x + length / 2) + "\" y=\"" + at(y + 18) +
                    "\" text-anchor=\"middle\" style=\"paint-order:stroke;stroke:#fff;"
                    "stroke-width:3px\">" +
                    number(row.parts[i]) + "</text>");
      }
      x += length;
    }
    // With an empty whole every part has length 0 and no rectangle is drawn, so the word tells an
    // empty row from a missing one.
    svg_text(kLabels + kLength + 8, y + 18, "start", whole == 0 ? "none" : number(whole), out);
    y += kRow;
  }
  close_chart(out);
}

// The caption is escaped, but `head` is inserted as markup, so it must be fixed text of this
// program and never come from a log. The rows follow, then close_table().
void open_table(std::string_view caption, std::string_view head, std::string* out) {
  out->append("<table><caption>" + text(caption) + "</caption><thead><tr>");
  out->append(head);
  out->append("</tr></thead><tbody>\n");
}

void close_table(std::string* out) {
  out->append("</tbody></table>\n");
}

void number_cell(std::uint64_t n, std::string* out) {
  out->append("<td class=\"n\">" + number(n) + "</td>");
}

// "rule_a 3, rule_b 1"
std::string by_rule_text(const RuleCountList& counts) {
  std::string shown;
  for (const auto& [rule, count] : counts) {
    // Rule names can come from a merged report and are escaped here, so callers append the result
    // as it is.
    shown.append(shown.empty() ? "" : ", ").append(text(rule)).append(" ").append(number(count));
  }
  return shown;
}

// A figure's row: its label, value and comment, and its split by rule.
void figure_row(std::string_view id, std::string_view label, std::uint64_t value,
                std::string_view comment, const RuleCountList* split, std::string* out) {
  out->append("<tr");
  if (!id.empty()) {
    // Rows without an id are the sub-rows that figure_table() adds; an empty id attribute would
    // not be valid HTML.
    out->append(" id=\"").append(id).append("\"");
  }
  out->append("><th scope=\"row\">" + text(label) + "</th>");
  number_cell(value, out);
  out->append("<td>" + text(comment));
  // Null means that the figure has no split; an empty list means that nothing was counted. Both
  // leave only the comment in the cell.
  if (split != nullptr && !split->empty()) {
    out->append("<br><span class=\"t\">" + by_rule_text(*split) + "</span>");
  }
  out->append("</td></tr>\n");
}

// The figures of one section of the text report, in its order.
void figure_table(const Summary& s, TextSection section, std::string_view caption,
                  std::string* out) {
  open_table(caption, "<th>figure</th><th class=\"n\">value</th><th>what it counts</th>", out);
  for (const Figure& f : report_figures()) {
    if (f.section != section) {
      continue;
    }
    const std::string id = "figure-" + std::string(f.object) + "-" + std::string(f.name);
    // by_rule serves as an index only after it is known not to be kNoSplit.
    const RuleCountList* split = f.by_rule != kNoSplit ? &s.by_rule[f.by_rule] : nullptr;
    figure_row(id, f.label, f.value(s), f.comment != nullptr ? f.comment(s) : "", split, out);
    if (f.by_rule == kSearchTunnelsByRule) {
      // Split as the text splits them: those sent to SafeSearch, the rest.
      RuleCountList reach[2];
      // Index 0 holds the tunnels sent to SafeSearch and index 1 the rest. Each rule goes to
      // exactly one side, so the two totals add up to the sum of the split.
      std::uint64_t totals[2] = {0, 0};
      for (const auto& [rule, count] : s.by_rule[f.by_rule]) {
        const int out_of_reach = SafeSearchReach::sent_to_safesearch(rule) ? 0 : 1;
        reach[out_of_reach].emplace_back(rule, count);
        totals[out_of_reach] += count;
      }
      figure_row("", "  to SafeSearch", totals[0],
                 "sent by brenvik-rewrite to the engine's SafeSearch address", &reach[0], out);
      figure_row("", "  out of reach", totals[1],
                 "Yahoo, Ask, other hosts: unfiltered without SSL-bump", &reach[1], out);
    }
  }
  close_table(out);
}

// Step 1: the head, with the policy, and the page's title.
void append_head(const Summary& s, std::string* out) {
  out->append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
  // A policy in a meta element covers only what comes after it, so it must stay ahead of the style
  // and of any outside text.
  out->append("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  out->append(kHtmlPolicy);
  out->append("\">\n<meta name=\"referrer\" content=\"no-referrer\">\n");
  out->append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  out->append("<title>vandrel-report: ");
  out->append(number(s.totals.records)).append(" records</title>\n<style>");
  out->append(kStyle);
  out->append("</style>\n</head>\n<body>\n");
  out->append("<h1>vandrel-report: what vandrel-storeid's store keys would have saved</h1>\n");
}

// Step 2: the inputs and the malformed records shown.
void append_inputs(const Summary& s, std::string* out) {
  out->append("<h2 id=\"inputs\">Input</h2>\n");
  open_table("The logs and reports read, in order",
             "<th>input</th><th class=\"n\">records</th><th class=\"n\">malformed</th>"
             "<th class=\"n\">cut by a NUL byte</th>",
             out);
  for (const InputFigures& input : s.inputs) {
    out->append("<tr><td class=\"t\">" + text(input.name) + "</td>");
    number_cell(input.records, out);
    number_cell(input.malformed, out);
    number_cell(input.cut_by_nul, out);
    out->append("</tr>\n");
  }
  close_table(out);
  // Leaves only after the inputs table is closed, so a run without malformed records still lists
  // what was read.
  if (s.malformed.empty()) {
    return;
  }
  // The summary may hold fewer malformed records than were counted; the caption then gives both
  // numbers, as in "The first 20 of 57 malformed records, skipped".
  open_table(s.malformed.size() < s.totals.malformed
                 ? "The first " + number(s.malformed.size()) + " of " + number(s.totals.malformed) +
                       " malformed records, skipped"
                 : "Malformed records, skipped",
             "<th>input</th><th class=\"n\">line</th><th>record</th>", out);
  for (const MalformedRecord& m : s.malformed) {
    out->append("<tr><td class=\"t\">" + text(m.input) + "</td>");
    number_cell(m.line, out);
    out->append("<td class=\"t\">" + text(m.text) + "</td></tr>\n");
  }
  close_table(out);
}

// Step 3: the requests considered and the gains, with the status mix.
void append_requests_and_gains(const Summary& s, std::string* out) {
  // The two figure tables come from the rows of the figures table, so a new figure in either
  // section shows up here by itself. The status mix below is spelled out by hand and has to be
  // extended by hand.
  const Totals& t = s.totals;
  out->append("<h2 id=\"requests\">Requests considered and gained hits</h2>\n");
  figure_table(s, TextSection::kRequests, "Requests considered (GET with status 200, 206 or 304)",
               out);
  figure_table(s, TextSection::kGained,
               "Gained hits: requests whose store key was seen earlier but whose URL was not", out);
  out->append(
      "<p class=\"note\">An upper bound: every object counts as kept from its first request "
      "on. A real cache lets objects expire, evicts them for room and does not store every "
      "reply.</p>\n");
  stacked_chart("status-mix", "Status mix",
                "The considered requests and the gained hits split by status 200, 206 and 304; "
                "the table below holds the same counts.",
                {"200", "206", "304"},
                {{"requests", {t.requests_200, t.requests_206, t.requests_304}},
                 {"gained hits", {t.gained_hits_200, t.gained_hits_206, t.gained_hits_304}}},
                out);
  open_table("Status mix",
             "<th></th><th class=\"n\">200</th><th class=\"n\">206</th><th class=\"n\">304</th>",
             out);
  out->append("<tr><th scope=\"row\">requests</th>");
  // The order of this list must follow the table's head: 200, 206, 304.
  for (std::uint64_t n : {t.requests_200, t.requests_206, t.requests_304}) {
    number_cell(n, out);
  }
  out->append("</tr>\n<tr><th scope=\"row\">gained hits</th>");
  for (std::uint64_t n : {t.gained_hits_200, t.gained_hits_206, t.gained_hits_304}) {
    number_cell(n, out);
  }
  out->append("</tr>\n");
  close_table(out);
}

// Step 4: the rules, by gained bytes: a chart of the first kChartRules
// with gains, and the table of the first kHtmlRulesShown.
void append_rules(const Summary& s, std::string* out) {
  out->append("<h2 id=\"rules\">Per rule, by gained bytes</h2>\n");
  std::vector<Bar> bars;
  // Takes the rules in the summary's order and does not sort them, so the chart shows the top
  // gainers only because s.rules arrives sorted by gained bytes.
  for (const RuleRow& row : s.rules) {
    if (row.counts.gained_bytes > 0 && bars.size() < kChartRules) {
      bars.push_back(
          {rule_label(row.rule), row.counts.gained_bytes, human_bytes(row.counts.gained_bytes)});
    }
  }
  if (bars.empty()) {
    out->append("<p>No rule gained any bytes.</p>\n");
  } else {
    bar_chart("rule-gains", "Gained bytes per rule",
              "One bar per rule with gains, the longest for the rule that gained the most "
              "bytes; the table below holds every rule's counts.",
              bars, out);
  }
  // The table has its own limit, apart from the chart's, and lists rules without gains too. Its
  // caption names both numbers when rows are left out.
  const std::size_t shown = std::min(s.rules.size(), kHtmlRulesShown);
  open_table(shown < s.rules.size()
                 ? "The first " + number(shown) + " of " + number(s.rules.size()) + " rules"
                 : std::string("Rules"),
             "<th>rule</th><th class=\"n\">requests</th><th class=\"n\">URLs</th>"
             "<th class=\"n\">keys</th><th class=\"n\">gained hits</th>"
             "<th class=\"n\">gained bytes</th>",
             out);
  for (std::size_t i = 0; i < shown; ++i) {
    const RuleRow& row = s.rules[i];
    out->append("<tr><th scope=\"row\" class=\"t\">" + text(rule_label(row.rule)) + "</th>");
    for (std::uint64_t n : {row.counts.requests, row.distinct_urls, row.distinct_keys,
                            row.counts.gained_hits, row.counts.gained_bytes}) {
      number_cell(n, out);
    }
    out->append("</tr>\n");
  }
  close_table(out);
}

// A rule's gained bytes in a series row; 0 when it gained nothing there.
std::uint64_t gained_bytes_of(const SeriesRow& row, std::string_view rule) {
  // The binary search needs the row's list sorted by rule name in ascending order; in an unsorted
  // list it could miss a rule and show a gain as none.
  const auto it =
      std::lower_bound(row.gained_bytes_by_rule.begin(), row.gained_bytes_by_rule.end(), rule,
                       [](const auto& entry, std::string_view name) { return entry.first < name; });
  // lower_bound stops at the first name not below `rule`, which may be another rule: a search for
  // "b" among "a" and "c" lands on "c" and must give 0.
  return it != row.gained_bytes_by_rule.end() && it->first == rule ? it->second : 0;
}

// The chart over time: requests, gained bytes, and a strip per rule with
// gains, a filled cell for each bucket in which it gained and an empty one
// where it did not, so that a rule that stops gaining shows as a row that
// turns empty, and says since when.
void series_chart(const Summary& s, std::string* out) {
  // The plot runs from 170 to 590 of 760 units; the labels stand to its left and each rule's
  // closing remark to its right.
  constexpr double kLeft = 170, kPlot = 420, kPanel = 90, kStrip = 18;
  // One column per bucket of the span, those without requests too, so that
  // time runs evenly across the chart; a span longer than kMaxColumns (only
  // from a report that was not written by this program) gets a column per
  // row instead.
  constexpr std::uint64_t kMaxColumns = 200;
  // A merged report might carry a width of 0; at least 1 keeps the divisions below defined.
  const std::int64_t width = std::max<std::int64_t>(s.series_width, 1);
  // front() and back() need at least one row, which append_series() makes sure of before it calls
  // this. The rows are taken to be in ascending order of start.
  const std::int64_t first = s.series.front().start;
  // Both ends count: daily rows for day 0 and day 3 give a span of 4, with two columns in between
  // for the days without requests.
  const auto span = static_cast<std::uint64_t>((s.series.back().start - first) / width) + 1;
  std::vector<std::pair<std::int64_t, const SeriesRow*>> columns;
  if (span <= kMaxColumns) {
    for (std::uint64_t i = 0; i < span; ++i) {
      // Null marks a bucket without requests. The loops below must test for it before they read a
      // row.
      columns.emplace_back(first + static_cast<std::int64_t>(i) * width, nullptr);
    }
    for (const SeriesRow& row : s.series) {
      // A row's column follows from its start, not from its position in the list, and this is what
      // leaves the gaps in place.
      columns[static_cast<std::size_t>((row.start - first) / width)].second = &row;
    }
  } else {
    for (const SeriesRow& row : s.series) {
      columns.emplace_back(row.start, &row);
    }
  }
  const std::size_t n = columns.size();
  // The plot has a fixed width, so columns get narrower as the span grows: 14 buckets take 30
  // units each, 200 take 2.1.
  const double column = kPlot / static_cast<double>(n);
  std::vector<const RuleRow*> rules;
  for (const RuleRow& row : s.rules) {
    // Unlike the chart of append_rules(), this one skips the empty rule name, as a strip stands
    // for a real rule.
    if (row.counts.gained_bytes > 0 && !row.rule.empty() && rules.size() < kChartRules) {
      rules.push_back(&row);
    }
  }
  std::uint64_t most_requests = 0;
  std::uint64_t most_gained = 0;
  for (const SeriesRow& row : s.series) {
    // Each panel is scaled to its own largest bucket, because requests and bytes have no common
    // measure. The "up to" label of a panel tells its scale.
    most_requests = std::max(most_requests, row.counts.requests);
    most_gained = std::max(most_gained, row.counts.gained_bytes);
  }
  // Two panels and 40 units for the gap and the dates put the first strip at 220. Three rules then
  // give a height of 220 + 54 + 30 = 304.
  const double strips = 2 * kPanel + 40;
  const int height = static_cast<int>(strips + kStrip * static_cast<double>(rules.size()) + 30);
  open_chart("series", 760, height, series_title(s.series_width) + " (UTC)",
             "Considered requests (solid blue) and gained bytes (hatched orange) per bucket "
             "from " +
                 bucket_start(s.series.front().start, s.series_width) + " to " +
                 bucket_start(s.series.back().start, s.series_width) +
                 ", then one row per rule with gains: a filled cell where the rule gained in "
                 "that bucket, an empty cell where it did not. The table below holds the same "
                 "counts.",
             out);
  const struct {
    std::string_view label;
    std::uint64_t most;
    std::string most_text;
    double top;
    // Chooses both the value and the fill: 0 is requests in plain blue, 1 is gained bytes in
    // hatched orange, which the chart's description states in words.
    std::size_t part;
  } panels[] = {{"requests", most_requests, number(most_requests), 0, 0},
                {"gained bytes", most_gained, human_bytes(most_gained), kPanel + 10, 1}};
  for (const auto& panel : panels) {
    svg_text(kLeft - 8, panel.top + 14, "end", panel.label, out);
    svg_text(kLeft - 8, panel.top + 28, "end", "up to " + panel.most_text, out);
    out->append("<line x1=\"" + at(kLeft) + "\" y1=\"" + at(panel.top + kPanel) + "\" x2=\"" +
                at(kLeft + kPlot) + "\" y2=\"" + at(panel.top + kPanel) + "\" stroke=\"#555\"/>");
    for (std::size_t i = 0; i < n; ++i) {
      const SeriesRow* row = columns[i].second;
      if (row == nullptr) {
        continue;
      }
      const std::uint64_t value = panel.part == 0 ? row->counts.requests : row->counts.gained_bytes;
      // The 4 units taken off keep the tallest column clear of the panel's top; the minimum of 1
      // keeps a small count visible.
      const double length = std::max(scaled(value, panel.most, kPanel - 4), value > 0 ? 1.0 : 0.0);
      // SVG's y grows downwards, so a column starts at the base line less its length. A tenth of
      // the column is left free on each side to part neighbours.
      svg_rect(kLeft + column * static_cast<double>(i) + column * 0.1, panel.top + kPanel - length,
               column * 0.8, length, part_fill("series", panel.part), out,
               bucket_start(row->start, s.series_width) + ": " + number(value));
    }
  }
  // The time axis: every bucket where the columns are wide enough for their
  // dates, else the first, the middle one (with room for it) and the last.
  std::vector<std::size_t> dated;
  for (std::size_t i = 0; i < n; ++i) {
    // Three buckets are 140 units wide and all get a date. Four are 105 wide, and only the first
    // and last get one. With seven, the buckets 0, 3 and 6 are dated.
    if (column >= 110 || i == 0 || i + 1 == n || (n >= 7 && i == n / 2)) {
      dated.push_back(i);
    }
  }
  for (std::size_t i : dated) {
    // In narrow columns the outer dates are anchored at their outer ends and run inwards, so that
    // they do not spread over the labels on the left or the remarks on the right.
    const bool edge = column < 110 && (i == 0 || i + 1 == n);
    svg_text(kLeft + column * (static_cast<double>(i) + 0.5), 2 * kPanel + 26,
             !edge ? "middle" : (i == 0 ? "start" : "end"),
             bucket_start(columns[i].first, s.series_width), out);
  }
  double y = strips;
  for (const RuleRow* rule : rules) {
    svg_text(kLeft - 8, y + 13, "end", cut_text(rule->rule, 24), out);
    // `n` is no valid index and stands for "no gain found". The loop runs upwards, so the value
    // left at its end is the latest gaining bucket.
    std::size_t last = n;  // the last bucket with gains
    for (std::size_t i = 0; i < n; ++i) {
      // The null test comes first: a bucket without requests has no row to search and counts as
      // one without gains.
      const bool gained =
          columns[i].second != nullptr && gained_bytes_of(*columns[i].second, rule->rule) > 0;
      if (gained) {
        last = i;
      }
      out->append("<rect x=\"" + at(kLeft + column * static_cast<double>(i) + 1) + "\" y=\"" +
                  at(y + 2) + "\" width=\"" + at(std::max(column - 2, 1.0)) + "\" height=\"" +
                  at(kStrip - 4) + "\" fill=\"" +
                  (gained ? std::string(kOrange) : std::string("#fff")) +
                  "\" stroke=\"#555\" stroke-width=\".6\"/>");
    }
    std::string state = "gains in the last bucket";
    if (last == n) {
      // This case must come before the next one, because columns[n] does not exist. With four
      // buckets and the last gain in bucket 1, 1 + 1 < 4 holds and the text names the start of
      // bucket 1.
      state = "no gains in these buckets";
    } else if (last + 1 < n) {
      state = "none after " + bucket_start(columns[last].first, s.series_width);
    }
    // Bold marks a rule that gained and then stopped. For a rule without gains `last` is n, so the
    // test fails and its text stays plain.
    out->append("<text x=\"" + at(kLeft + kPlot + 8) + "\" y=\"" + at(y + 13) + "\"" +
                (last + 1 < n ? " font-weight=\"bold\"" : "") + ">" + text(state) + "</text>");
    y += kStrip;
  }
  close_chart(out);
}

// Step 5: the requests and gains over time, as a chart and as a table.
void append_series(const Summary& s, std::string* out) {
  out->append("<h2 id=\"series\">" + text(series_title(s.series_width)) +
              " (UTC), with the gained hits of each rule</h2>\n");
  // series_chart() reads the first and last row, so an empty series must not reach it.
  if (s.series.empty()) {
    out->append("<p>No requests considered.</p>\n");
    return;
  }
  series_chart(s, out);
  open_table(series_title(s.series_width) + " (UTC)",
             "<th>start</th><th class=\"n\">requests</th><th class=\"n\">bytes</th>"
             "<th class=\"n\">gained hits</th><th class=\"n\">gained bytes</th>"
             "<th>gained hits by rule</th>",
             out);
  for (const SeriesRow& row : s.series) {
    out->append("<tr><th scope=\"row\">" + bucket_start(row.start, s.series_width) + "</th>");
    // The values must stand in the order of the head: requests, bytes, gained hits, gained bytes.
    for (std::uint64_t n :
         {row.counts.requests, row.bytes, row.counts.gained_hits, row.counts.gained_bytes}) {
      number_cell(n, out);
    }
    out->append("<td class=\"t\">" + by_rule_text(row.gained_hits_by_rule) + "</td></tr>\n");
  }
  close_table(out);
}

// Step 6: the keys with the most gained hits.
void append_top_keys(const Summary& s, std::string* out) {
  // The choice of the keys, their order and their number come from the summary; this step only
  // lays them out.
  out->append("<h2 id=\"top-keys\">Top keys by gained hits</h2>\n");
  if (s.top_keys.empty()) {
    out->append("<p>No gained hits.</p>\n");
    return;
  }
  open_table("The first " + number(s.top_keys.size()) + " keys by gained hits",
             "<th class=\"n\">gained hits</th><th class=\"n\">gained bytes</th>"
             "<th class=\"n\">requests</th><th>rule</th><th>key</th>",
             out);
  for (const KeyFigures& key : s.top_keys) {
    out->append("<tr>");
    number_cell(key.counts.gained_hits, out);
    number_cell(key.counts.gained_bytes, out);
    number_cell(key.counts.requests, out);
    out->append("<td class=\"t\">" + text(rule_label(key.rule)) + "</td><td class=\"t\">" +
                text(key.key) + "</td></tr>\n");
  }
  close_table(out);
}

// Step 7: the suspicious keys, each with its sample URLs.
void append_suspicious_keys(const Summary& s, std::string* out) {
  out->append("<h2 id=\"suspicious\">Suspicious keys: " + number(s.suspicious_total) + "</h2>\n");
  out->append(
      "<p class=\"note\">Keys under which complete 200 replies from different URLs "
      "differ in size by more than " +
      number(kSizeMargin) +
      " bytes, more than reply headers explain: these may serve one URL's object for "
      "another.</p>\n");
  // The heading already gives the total, so a report without suspicious keys still shows a 0 and
  // the explanation.
  if (s.suspicious.empty()) {
    return;
  }
  open_table(s.suspicious.size() < s.suspicious_total
                 ? "The first " + number(s.suspicious.size()) + ", by gained hits"
                 : std::string("Suspicious keys"),
             "<th>key</th><th>rule</th><th class=\"n\">requests</th>"
             "<th class=\"n\">gained hits</th><th>sample</th><th class=\"n\">size</th>"
             "<th>URL</th>",
             out);
  for (const KeyFigures& key : s.suspicious) {
    // The rowspan of 3 in the cells below must equal the number of samples; with one more or one
    // less, the columns would shift. The samples are pointed to, not copied, and live as long as
    // the summary.
    const std::pair<std::string_view, const SizeSample*> samples[] = {
        {"first", &key.first}, {"smallest", &key.smallest}, {"largest", &key.largest}};
    out->append("<tr><td class=\"t\" rowspan=\"3\">" + text(key.key) +
                "</td><td class=\"t\" rowspan=\"3\">" + text(rule_label(key.rule)) + "</td>");
    out->append("<td class=\"n\" rowspan=\"3\">" + number(key.counts.requests) + "</td>");
    out->append("<td class=\"n\" rowspan=\"3\">" + number(key.counts.gained_hits) + "</td>");
    bool first = true;
    for (const auto& [label, sample] : samples) {
      // The first sample continues the row that the key's cells opened; the second and third open
      // rows of their own under the spanning cells.
      if (!first) {
        out->append("<tr>");
      }
      first = false;
      out->append("<td>" + std::string(label) + "</td>");
      number_cell(sample->size, out);
      out->append("<td class=\"t\">" + text(sample->url) + "</td></tr>\n");
    }
  }
  close_table(out);
}

// Bars for the counts of a split by rule, the largest first.
std::vector<Bar> split_bars(const RuleCountList& counts, bool bytes) {
  // Works on a copy, since the summary is constant and the table below shows the split in its own
  // order. The stable sort keeps rules with equal counts in the order of the list, so the same
  // input gives the same chart.
  RuleCountList sorted = counts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<Bar> bars;
  for (const auto& [rule, count] : sorted) {
    // The sort has put the largest first, so the cut drops the smallest counts.
    if (bars.size() == kChartRules) {
      break;
    }
    bars.push_back({rule, count, bytes ? human_bytes(count) : number(count)});
  }
  return bars;
}

// Step 8: the SafeSearch reach: the searches brenvik-rewrite filters, and
// the tunnels to the search engines' hosts, split by where they end.
void append_safesearch_reach(const Summary& s, std::string* out) {
  out->append("<h2 id=\"safesearch\">SafeSearch reach</h2>\n");
  std::uint64_t reach[2] = {0, 0};
  for (const auto& [rule, count] : s.by_rule[kSearchTunnelsByRule]) {
    // Uses the same test as figure_table(), so the chart's two tunnel parts agree with the two
    // sub-rows in the table below it.
    reach[SafeSearchReach::sent_to_safesearch(rule) ? 0 : 1] += count;
  }
  stacked_chart("safesearch-reach", "SafeSearch reach",
                "The searches seen: plain http requests that brenvik-rewrite filters, tunnels it "
                "sends to the engine's SafeSearch address, and tunnels out of its reach; the "
                "table below holds the same counts.",
                {"filtered searches", "tunnels to SafeSearch", "tunnels out of reach"},
                {{"searches", {s.totals.search_requests, reach[0], reach[1]}}}, out);
  figure_table(s, TextSection::kSafeSearch,
               "SafeSearch reach (every well-formed record, whatever its method and status)", out);
}

// Step 9: the tunnels to the store-key rules' hosts, which no key reaches.
void append_https_reach(const Summary& s, std::string* out) {
  out->append("<h2 id=\"https-reach\">Store-key services in tunnels</h2>\n");
  // Asks for the bytes split and therefore passes true, which writes the values as sizes such as
  // "1.5 KiB" rather than as plain counts.
  const std::vector<Bar> bars = split_bars(s.by_rule[kStoreKeyTunnelBytesByRule], true);
  if (bars.empty()) {
    out->append("<p>No tunnels to the store-key rules' hosts.</p>\n");
  } else {
    bar_chart("https-reach-chart", "Tunnel bytes per store-key rule",
              "The bytes logged for CONNECT tunnels to each store-key rule's hosts, which no "
              "store key can reach; the table below holds the same counts.",
              bars, out);
  }
  figure_table(s, TextSection::kHttpsReach,
               "Store-key services in tunnels (CONNECT to the hosts of the store-key rules)", out);
  out->append(
      "<p class=\"note\">No store key sees inside a tunnel: SSL-bump of these hosts would let "
      "the keys see their requests as https:// URLs.</p>\n");
}

// Step 10: every figure as the JSON report names it, and the page's end.
void append_all_figures(const Summary& s, std::string* out) {
  // Walks all figures without a filter, so those with TextSection::kNone, such as the records and
  // the split by status, appear here as well.
  out->append("<h2 id=\"all-figures\">Every figure, as the JSON report names it</h2>\n");
  open_table("Figures", "<th>object</th><th>member</th><th class=\"n\">value</th>", out);
  for (const Figure& f : report_figures()) {
    // missing_figure_rows() searches pages for this exact text, for example the id
    // "json-totals-records", so any change to the tags, their order or the spacing has to be made
    // there too.
    out->append("<tr id=\"json-" + std::string(f.object) + "-" + std::string(f.name) + "\"><td>" +
                std::string(f.object) + "</td><td>" + std::string(f.name) + "</td>");
    number_cell(f.value(s), out);
    out->append("</tr>\n");
  }
  close_table(out);
  out->append("</body>\n</html>\n");
}

}  // namespace

// Each step reads the summary and appends to the same string, without looking at what others
// wrote. The first must stay first and the last must stay last, because append_head() opens the
// body and append_all_figures() closes the document.
std::string format_html_report(const Summary& summary) {
  std::string out;
  append_head(summary, &out);
  append_inputs(summary, &out);
  append_requests_and_gains(summary, &out);
  append_rules(summary, &out);
  append_series(summary, &out);
  append_top_keys(summary, &out);
  append_suspicious_keys(summary, &out);
  append_safesearch_reach(summary, &out);
  append_https_reach(summary, &out);
  append_all_figures(summary, &out);
  return out;
}
