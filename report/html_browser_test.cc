// The page in a real browser: Debian's chromium, headless and without a
// network (every host name resolves to nothing, and its proxy is a closed
// port), opens the page written for a hostile merged report from disk.
// What it builds of the page (--dump-dom) must hold the figures of the JSON
// report of the same run and the hostile texts only as text; its console
// must show no error and no blocked request; its screenshot is kept in the
// build tree (BROWSER_ARTEFACTS) for a person to look at.
//
// Without chromium the test skips and says why, unless CI=true or
// CACHEHELPERS_REQUIRE_E2E=1, where it fails instead.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/hostile_report.h"
#include "report/test_files.h"
#include "testing/subprocess.h"

namespace {

const std::string kReport = VANDREL_REPORT_PATH;
const std::string kArtefacts = BROWSER_ARTEFACTS;

bool required() {
  const char* ci = std::getenv("CI");
  const char* require = std::getenv("CACHEHELPERS_REQUIRE_E2E");
  return (ci != nullptr && std::string(ci) == "true") ||
         (require != nullptr && std::string(require) == "1");
}

// The chromium on PATH; empty when there is none.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/chromium";
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

// chromium's arguments for one run over `page`: no network, no sandbox
// (the tests run as root), a profile of its own, its log on stderr.
std::vector<std::string> browser_args(const TempDir& profile, const std::string& page,
                                      const std::string& mode) {
  return {"--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--disable-extensions",
          "--host-resolver-rules=MAP * ~NOTFOUND",
          "--proxy-server=http://127.0.0.1:9",
          "--user-data-dir=" + profile.path(),
          "--enable-logging=stderr",
          "--v=0",
          "--window-size=1100,4200",
          mode,
          "file://" + page};
}

// The lines of chromium's log that speak of the page: its console, its
// policy, a refused or failed load.
std::string page_complaints(const std::string& log) {
  std::stringstream lines(log);
  std::string line;
  std::string found;
  for (const std::string& mark :
       {std::string("CONSOLE"), std::string("Content Security Policy"), std::string("Refused to"),
        std::string("Failed to load"), std::string("net::ERR")}) {
    lines.clear();
    lines.seekg(0);
    while (std::getline(lines, line)) {
      if (line.find(mark) != std::string::npos) {
        found += line + "\n";
      }
    }
  }
  return found;
}

TEST(HtmlBrowser, OpensOfflineWithTheReportsFiguresAndOnlyTextFromOutside) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    if (required()) {
      FAIL() << "chromium is not installed (apt-get install chromium), and CI=true or "
                "CACHEHELPERS_REQUIRE_E2E=1 requires this test";
    }
    GTEST_SKIP() << "chromium is not installed (apt-get install chromium): the page is not "
                    "checked in a browser";
  }
  TempDir folder;
  TempDir profile;
  const std::string merged = write_hostile_report(folder, kReport);
  ::mkdir(kArtefacts.c_str(), 0755);
  const std::string page = kArtefacts + "/report.html";
  const Child::Result report =
      run_program(kReport, {"--json", "--html", page, "--merge", merged}, "");
  ASSERT_EQ(0, report.exit_status) << report.err;

  const Child::Result dom =
      run_program(chromium, browser_args(profile, page, "--dump-dom"), "", 120000);
  ASSERT_EQ(0, dom.exit_status) << dom.err;
  folder.write("dom.html", dom.out);
  EXPECT_EQ("", page_complaints(dom.err)) << dom.err;

  // The hostile texts are text: no element or attribute came of them (the
  // browser writes every attribute value in double quotes).
  for (const std::string markup : {"<script", "<img", "<svg/", "onerror=\"", "onload=\""}) {
    EXPECT_EQ(std::string::npos, dom.out.find(markup)) << markup;
  }
  for (const std::string text :
       {"&lt;script&gt;alert(4)&lt;/script&gt;\"&gt;&lt;img src=x onerror=alert(5)&gt;\\x01'",
        "\"&gt;&lt;img src=x onerror=alert(8)&gt;.log",
        "/vi/&lt;script&gt;alert(1)&lt;/script&gt;/hqdefault.jpg"}) {
    EXPECT_NE(std::string::npos, dom.out.find(text)) << text;
  }

  // The figures of the JSON report of the same run.
  EXPECT_EQ("", missing_figure_rows(dom.out, report.out));
  EXPECT_NE(std::string::npos, dom.out.find("none after 2023-11-15</text>"));

  // The screenshot, kept for a person (and CI) to look at.
  const std::string shot = kArtefacts + "/report.png";
  ::unlink(shot.c_str());
  const Child::Result screenshot =
      run_program(chromium, browser_args(profile, page, "--screenshot=" + shot), "", 120000);
  EXPECT_EQ(0, screenshot.exit_status) << screenshot.err;
  EXPECT_EQ("", page_complaints(screenshot.err)) << screenshot.err;
  struct stat info {};
  ASSERT_EQ(0, ::stat(shot.c_str(), &info)) << screenshot.err;
  EXPECT_GT(info.st_size, 10000);
}

}  // namespace
