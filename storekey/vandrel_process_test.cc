// The built vandrel, run as the proxy runs it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "storekey/version_text.h"
#include "testing/subprocess.h"

namespace {

// Checks the program from outside, by its standard output, standard error and exit status. Most
// tests hand a whole input to run_program and compare the complete output; the version and
// lock-step tests drive a Child directly, because they need standard input to stay open while the
// program ends or answers. A request line is answered with its text up to the first space,
// rewritten or unchanged, plus a newline. Each run here is expected to exit with 0 and leave
// standard error empty, even when it stops early.
const std::string kVandrel = VANDREL_PATH;

std::string listing_text() {
  std::string text;
  for (std::string_view line : vandrel_version_text()) {
    text.append(line).append("\n");
  }
  return text;
}

TEST(Vandrel, VersionListingWithoutReadingInput) {
  // Spelled out by hand rather than taken from vandrel_version_text(), so an accidental edit of
  // that table fails here.
  const std::string want =
      "vandrel v.5 (2012-04-24) by  vandrel.example.net\n"
      "===========\n"
      "-facebook fbcdn\n-facebook video\n-4shared download/img\n-speedtest\n-firefox\n"
      "-twitter image\n-youtube\n-google video\n-orkut img/static\n-ggpht\n-google gstatic\n"
      "-tumblr\n-blogspot\n-photobucket\n-avast\n-avg\n-vimeo\n-blip.tv\n-globo.com\n"
      "-mais.uol.com.br\n-redtube.com\n-porntube.com\n-pornhub.com\n-phncdn.com\n"
      "-xvideos.com\n-msn video\n-videobb.com\n-sourceforge.net\n"
      "===========\n";
  ASSERT_EQ(want, listing_text());
  for (const char* arg : {"-v", "-version", "-vx"}) {
    SCOPED_TRACE(arg);
    // Standard input stays open and holds a request: it must not be read.
    Child child(kVandrel, {arg, "ignored"});
    // The result is not checked: the child may already have exited, as it has no need to read
    // this.
    child.send("http://i.ytimg.com/vi/a/b.jpg\n");
    // With input left open, a program that waited for its end would run into the timeout.
    const Child::Result r = child.finish(5000, /*close_stdin=*/false);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(want, r.out);
    EXPECT_EQ("", r.err);
  }
}

// The switch is case-sensitive and counts only as the first argument: "-V" and "-x -v" both run
// the loop, while "-vx" above prints the listing.
TEST(Vandrel, OtherArgumentsRunTheLoop) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-V"}, {"--v"}, {"v"}, {"-"}, {""}, {"-x", "-v"}}) {
    const Child::Result r = run_program(kVandrel, args, "http://i.ytimg.com/vi/a/b.jpg 1.2.3.4/- - GET\n");
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("http://youtube.thumbnail.vandrel/vi/a/b.jpg\n", r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(Vandrel, StreamOfRequests) {
  // Covers the edges of line splitting: a tab or CR does not end the URL and comes back in the
  // reply, and a last line without a newline is still answered, with one added.
  const std::string input =
      "http://www.youtube.com/get_video?video_id=abc&fmt=34 10.1.1.1/- - GET\n"
      "https://www.youtube.com/get_video?video_id=abc&fmt=34 10.1.1.1/- - GET\n"
      "ftp://ftp.example.org/pub/x.tar.gz\n"
      "http://www.example.com/page.html\r\n"
      "http://" VANDREL_BANNER_HOST "/images/300x250/x.gif\n"
      "http://dc1.4shared.com/f1/doc.pdf\tno-space\n"
      "http://nyc-v1.pornhub.com/clip.flv?fs=3";
  const std::string want =
      "http://youtube.video.vandrel/?id=abc&quality=34&redirect_counter=&begin=&range=\n"
      "https://www.youtube.com/get_video?video_id=abc&fmt=34\n"
      "ftp://ftp.example.org/pub/x.tar.gz\n"
      "http://www.example.com/page.html\r\n"
      VANDREL_BANNER_IMAGE "\n"
      "http://4shared.xCache//doc.pdf\tno-space\n"
      "http://pornhub.video.vandrel/////clip.flv?fs=3\n";
  const Child::Result r = run_program(kVandrel, {}, input);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(want, r.out);
  EXPECT_EQ("", r.err);
}

TEST(Vandrel, StopsAtTheSchemeGate) {
  struct Case {
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"http://h/a\nHTTP://h/b\nhttp://h/c\n", "http://h/a\nHTTP://h/b\n"},
      {"http://h/a\n\nhttp://h/c\n", "http://h/a\n\n"},
      {" http://h/a\nhttp://h/c\n", "\n"},
      {"127 http://h/a\nhttp://h/c\n", "127\n"},
      {"https:/\nhttp://h/c\n", "https:/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Child::Result r = run_program(kVandrel, {}, c.input);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(Vandrel, LockStepLikeTheProxy) {
  // One request at a time, input kept open: each reply must arrive before
  // the next request is sent.
  Child child(kVandrel, {});
  const std::pair<std::string, std::string> exchanges[] = {
      {"http://a0.twimg.com/p/x.jpg?v=1 1.2.3.4/- - GET", "http://youtube.thumbnail.vandrel/p/x.jpg?v=1"},
      {"https://h/x", "https://h/x"},
      {"http://www.example.com/", "http://www.example.com/"},
      {"http://s.videobb.com/s?v=a&r=1&start=2", "http://videobb.video.vandrel/?id=a&quality=1&start=2"},
  };
  for (const auto& [request, reply] : exchanges) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(child.send(request + "\n"));
    // A missing reply turns into a text that matches no expected one, so it fails as a plain
    // mismatch.
    EXPECT_EQ(reply, child.read_line(5000).value_or("<no reply>"));
  }
  // The gate's stop ends the run although input is still open.
  ASSERT_TRUE(child.send("gopher://h/\n"));
  EXPECT_EQ("gopher://h/", child.read_line(5000).value_or("<no reply>"));
  const Child::Result r = child.finish(5000, /*close_stdin=*/false);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("", r.err);
}

TEST(Vandrel, VeryLongLinesComeBackWhole) {
  const std::string path(24 * 1024 * 1024, 'p');
  const std::string input = "http://www.example.com/" + path + " extra\n" +
                            "http://i.ytimg.com/" + path + "\nhttp://h/\n";
  // The short third request shows that the loop is still in step after two lines of over 24 MiB
  // each.
  const Child::Result r = run_program(kVandrel, {}, input, 60000);
  EXPECT_EQ(0, r.exit_status);
  // EXPECT_TRUE on a comparison, since EXPECT_EQ would print both huge strings on failure.
  EXPECT_TRUE(r.out == "http://www.example.com/" + path + "\n" +
                           "http://youtube.thumbnail.vandrel/" + path + "\nhttp://h/\n");
  EXPECT_EQ("", r.err);
}

}  // namespace
