/*
 * Builds the hostile input for the page's tests and checks a finished page against a JSON report.
 * write_hostile_report() writes a log, lets the report program turn it into JSON, changes a rule
 * name in that JSON and saves it for a later merge. missing_figure_rows() reads a JSON report back
 * through Tally and looks for the page row of each figure.
 */
#include "report/hostile_report.h"

#include <gtest/gtest.h>

#include "report/figures.h"
#include "report/report_output.h"
#include "report/tally.h"
#include "testing/subprocess.h"

namespace {

std::string line(const std::string& time, const std::string& status, const std::string& size,
                 const std::string& url) {
  return time + "    120 10.0.0.1 TCP_MISS/" + status + " " + size + " GET " + url +
         " - HIER_DIRECT/192.0.2.1 image/jpeg\n";
}

// Replaces every `from` in `text` by `to`.
void replace_all(std::string* text, const std::string& from, const std::string& to) {
  // The search goes on after the inserted text, so a `to` that contains `from` is not replaced
  // again without end.
  for (std::size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

}  // namespace

std::string write_hostile_report(const TempDir& folder, const std::string& report) {
  // Day one and two: thumbnails under one key (a gained hit each day);
  // day three: only URLs that no rule keys.
  std::string log;
  log += line("1700000001.000", "200", "5000",
              "http://i1.ytimg.com/vi/<script>alert(1)</script>/hqdefault.jpg");
  log += line("1700000002.000", "200", "9000",
              "http://i2.ytimg.com/vi/<script>alert(1)</script>/hqdefault.jpg");
  // 1700000001 falls on 2023-11-14 UTC, this record on 2023-11-15 and 1700180000 on 2023-11-17, so
  // the thumbnail rule's last gain has later requests after it.
  log += line("1700090000.000", "200", "5000",
              "http://i3.ytimg.com/vi/<script>alert(1)</script>/hqdefault.jpg");
  log += line("1700180000.000", "206", "700",
              "http://x.example/'\"><img/src=x/onerror=alert(2)>\x01\x7f\xe2\x80\xae");
  log += line("1700180001.000", "304", "0", "http://x.example/<svg/onload=alert(3)>?javascript:");
  log += "<script>alert(6)</script>\"><img src=x onerror=alert(7)> \x02 not a record\n";
  log += "1700180002.000    1 10.0.0.1 TCP_MISS/200 1 GET http://x.example/cut\0\n";
  const std::string path = folder.write("\"><img src=x onerror=alert(8)>.log", log);
  const Child::Result json = run_program(report, {"--json", path}, "");
  EXPECT_EQ(0, json.exit_status) << json.err;
  std::string hostile = json.out;
  // The quotes are part of the search, so only whole JSON strings match. The replacement is itself
  // a valid JSON string, with its inner quote and control byte escaped, so the report can still be
  // read for the merge.
  replace_all(&hostile, "\"youtube_thumbnail\"",
              "\"<script>alert(4)</script>\\\"><img src=x onerror=alert(5)>\\u0001'\"");
  return folder.write("hostile.json", hostile);
}

std::string missing_figure_rows(const std::string& page, const std::string& json) {
  Tally tally;
  std::string error;
  if (!read_json_report(json, &tally, &error)) {
    return "the JSON report: " + error;
  }
  const Summary summary = tally.summarize(kTopKeys, kSuspiciousShown);
  std::string missing;
  for (const Figure& f : report_figures()) {
    const std::string object(f.object);
    const std::string name(f.name);
    // This must equal the row append_all_figures() writes, byte for byte; change the two together.
    const std::string row = "<tr id=\"json-" + object + "-" + name + "\"><td>" + object +
                            "</td><td>" + name + "</td><td class=\"n\">" +
                            number(f.value(summary)) + "</td></tr>";
    if (page.find(row) == std::string::npos) {
      missing += row + "\n";
    }
  }
  return missing;
}
