// The page: its escaping, and its structure for a hostile merged report.
#include "report/html_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "report/figures.h"
#include "report/hostile_report.h"
#include "report/report_output.h"
#include "report/tally.h"
#include "report/test_files.h"
#include "testing/subprocess.h"

namespace {

const std::string kReport = VANDREL_REPORT_PATH;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(HtmlText, EscapesEveryByteFromOutside) {
  const struct {
    std::string bytes;
    std::string html;
  } cases[] = {
      {"plain http://h/a?b=c;d", "plain http://h/a?b=c;d"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"it's \"quoted\" & more", "it&#39;s &quot;quoted&quot; &amp; more"},
      {"&lt; stays text", "&amp;lt; stays text"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"\t\r\n\x01\x1b\x7f", "\\t\\r\\x0a\\x01\\x1b\\x7f"},
      {"back\\slash", "back\\\\slash"},
      // UTF-8 (here RIGHT-TO-LEFT OVERRIDE) and stray high bytes alike
      {"a\xe2\x80\xae"
       "b\xff",
       "a\\xe2\\x80\\xaeb\\xff"},
  };
  for (const auto& c : cases) {
    std::string out = "kept:";
    append_html_text(c.bytes, &out);
    EXPECT_EQ("kept:" + c.html, out);
  }
}

TEST(HtmlReport, StandsAloneAndShowsOutsideTextsOnlyAsText) {
  TempDir folder;
  const std::string merged = write_hostile_report(folder, kReport);
  const std::string page_path = folder.path() + "/page.html";
  const Child::Result r =
      run_program(kReport, {"--json", "--html", page_path, "--merge", merged}, "");
  ASSERT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ("", r.err);
  const std::string page = read_bytes(page_path);

  // One document, its policy first in its head; no script, nothing that
  // loads or links anything.
  EXPECT_TRUE(
      page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
                       "<meta charset=\"utf-8\">\n<meta http-equiv="
                       "\"Content-Security-Policy\" content=\"default-src 'none'; "))
      << page.substr(0, 300);
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
  for (const std::string markup :
       {"<script", "<img", "<svg/", "<iframe", "<link", "<a ", "src=\"", "href=\"", "@import",
        "http-equiv=\"refresh\"", "<base", "<form"}) {
    EXPECT_EQ(0u, count(page, markup)) << markup;
  }
  EXPECT_EQ(count(page, "url("), count(page, "url(#")) << "only the page's own patterns";
  EXPECT_EQ(1u, count(page, "<meta http-equiv"));
  for (char c : page) {
    EXPECT_TRUE(c == '\n' ||
                (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f))
        << static_cast<int>(static_cast<unsigned char>(c));
  }

  // The outside texts are there, as text: the file name, URLs, malformed
  // records and rule names.
  for (const std::string shown :
       {"&quot;&gt;&lt;img src=x onerror=alert(8)&gt;.log",
        "&lt;script&gt;alert(6)&lt;/script&gt;&quot;&gt;&lt;img src=x onerror=alert(7)&gt; "
        "\\x02 not a record",
        "&lt;script&gt;alert(4)&lt;/script&gt;&quot;&gt;&lt;img src=x onerror=alert(5)&gt;"
        "\\x01&#39;",
        "/vi/&lt;script&gt;alert(1)&lt;/script&gt;/hqdefault.jpg"}) {
    EXPECT_NE(std::string::npos, page.find(shown)) << shown;
  }

  // Every chart has its title and description, named by the chart.
  EXPECT_GE(count(page, "<svg "), 4u);
  EXPECT_EQ(count(page, "<svg "), count(page, "-title\">"));
  EXPECT_EQ(count(page, "<svg "), count(page, "<desc id="));

  // Every figure of the JSON report of the same run, in its row.
  EXPECT_EQ("", missing_figure_rows(page, r.out));
  Tally tally;
  std::string error;
  ASSERT_TRUE(read_json_report(r.out, &tally, &error)) << error;
  const Summary summary = tally.summarize(kTopKeys, kSuspiciousShown);
  EXPECT_GT(summary.totals.gained_hits, 0u);

  // The rule whose gains stop on the second day says so, in the chart and
  // in the day table.
  ASSERT_EQ(86400, summary.series_width);
  EXPECT_NE(std::string::npos, page.find("font-weight=\"bold\">none after 2023-11-15</text>"));
  EXPECT_NE(std::string::npos, page.find("<tr><th scope=\"row\">2023-11-17</th>"));
  // One cell per day of the span in the rule's row, the 16th (no requests) too.
  EXPECT_EQ(4u, count(page, "stroke=\"#555\" stroke-width=\".6\""));
}

}  // namespace
