// The built brenvik, run as the proxy runs it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "testing/subprocess.h"

namespace {

// Runs the built program as a child process and compares its exit status, stdout and stderr with
// exact expected text. The cases cover the version switches, a whole input sent at once, and a
// dialogue in which each reply is awaited before the next request.
const std::string kBrenvik = BRENVIK_PATH;

TEST(Brenvik, VersionBannerWithoutReadingInput) {
  const std::string want =
      "Brenvik v1 (2012-3-31)  by http://brenvik.example.net\n"
      "=========================================================\n"
      "Rewriter SafeSearch squid/lusca support for searchengine :\n"
      "\t\t\tgoogle\n"
      "\t\t\tyahoo\n"
      "\t\t\tbing\n"
      "\t\t\tyoutube\n"
      "  \t\t        ask.com\n"
      "======= More information at http://forum.brenvik.example.net =======\n";
  for (const char* arg : {"-v", "-version", "-vv"}) {
    SCOPED_TRACE(arg);
    Child child(kBrenvik, {arg});
    child.send("http://www.google.com/search?q=x\n");
    // Stdin stays open, so the exit within 5000 ms cannot be owed to end of input; the request
    // sent above must leave no reply in the output.
    const Child::Result r = child.finish(5000, /*close_stdin=*/false);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(want, r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(Brenvik, StreamOfRequests) {
  const std::string input =
      "http://www.google.com/search?q=cats 10.0.0.1/- - GET\n"
      "https://www.google.com/search?q=cats 10.0.0.1/- - GET\n"
      "http://www.youtube.com/results?search_query=koplo\r\n"
      "http://www.example.com/\n"
      "-V\n"
      "http://www.bing.com/search?q=never-read\n";
  // Only the URL field is echoed, https passes unchanged although google_safe's tests would match,
  // and the suffix lands after the CR. The "-V" line is echoed and ends the run, so the bing line
  // gets no reply.
  const std::string want =
      "http://www.google.com/search?q=cats&safe=strict\n"
      "https://www.google.com/search?q=cats\n"
      "http://www.youtube.com/results?search_query=koplo\r&edufilter=" BRENVIK_EDUFILTER_TOKEN "\n"
      "http://www.example.com/\n"
      "-V\n";
  const Child::Result r = run_program(kBrenvik, {"-V"}, input);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(want, r.out);
  EXPECT_EQ("", r.err);
}

TEST(Brenvik, LockStepLikeTheProxy) {
  Child child(kBrenvik, {});
  const std::pair<std::string, std::string> exchanges[] = {
      {"http://www.bing.com/search?q=x 1.2.3.4/- - GET", "http://www.bing.com/search?q=x&ADLT=STRICT&filt=all"},
      {"ftp://h/x", "ftp://h/x"},
      {"http://search.yahoo.com/search?p=x", "http://search.yahoo.com/search?p=x&vm=r"},
      {"http://www.ask.com/web?q=x", "http://www.ask.com/web?q=x&adt=0"},
  };
  for (const auto& [request, reply] : exchanges) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(child.send(request + "\n"));
    // A program that held its replies back until end of input would fail here, at the first
    // exchange.
    EXPECT_EQ(reply, child.read_line(5000).value_or("<no reply>"));
  }
  const Child::Result r = child.finish(5000);
  EXPECT_EQ(0, r.exit_status);
  // The replies were already taken by read_line, so anything left here would be surplus output.
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
}

}  // namespace
