// The built vandrel-storeid and brenvik-rewrite, run as Squid runs them.
#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "safesearch/version_text.h"
#include "storekey/version_text.h"
#include "testing/subprocess.h"

namespace {

const std::string kStoreId = VANDREL_STOREID_PATH;
const std::string kRewrite = BRENVIK_REWRITE_PATH;
const std::string kVandrel = VANDREL_PATH;
const std::string kBrenvik = BRENVIK_PATH;

std::string text_of(std::span<const std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text.append(line).append("\n");
  }
  return text;
}

// A build setting as the version line shows it: its value, marked when it
// is the default (the defaults as CMake declares them).
std::string setting(std::string_view value, std::string_view default_value) {
  std::string shown(value);
  return value == default_value ? shown + " (default)" : shown;
}

// The first line of -v: the program, the package version and the build
// settings that change its answers.
std::string version_line(std::string_view program) {
  std::string line = std::string(program) + " (cachehelpers " CACHEHELPERS_VERSION "): ";
  if (program == "vandrel-storeid") {
    return line + "banner host " + setting(VANDREL_BANNER_HOST, "ads.newsportal.example") +
           ", banner image " +
           setting(VANDREL_BANNER_IMAGE, "http://img.imagehost.example/blank-300x250.gif");
  }
  return line + "edufilter token " + setting(BRENVIK_EDUFILTER_TOKEN, "Q3pX9rT7vW2yZ5bN8cM4kL");
}

const std::string kDefaultTunnels =
    "tunnels: google -> forcesafesearch.google.com, youtube -> restrict.youtube.com (strict), "
    "bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

TEST(Squid34Programs, Options) {
  struct Case {
    const std::string* program;
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // the whole output when `whole`
    bool whole;
    bool err_empty;
  };
  // The version line, then (brenvik-rewrite) the tunnel answers in force,
  // then the rule set's text (the legacy program's).
  const std::string storeid_version =
      version_line("vandrel-storeid") + "\n" + text_of(vandrel_version_text());
  const std::string rewrite_version = version_line("brenvik-rewrite") + "\n" + kDefaultTunnels +
                                      "\n" + text_of(brenvik_version_text());
  const Case cases[] = {
      {&kStoreId, {"-h"},                   0, "Usage: vandrel-storeid ", false, true},
      {&kStoreId, {"--help", "-x"},         0, "Usage: vandrel-storeid ", false, true},
      {&kRewrite, {"-d", "--help"},         0, "Usage: brenvik-rewrite ", false, true},
      {&kStoreId, {"-v"},                   0, storeid_version,           true,  true},
      {&kStoreId, {"--version"},            0, storeid_version,           true,  true},
      {&kRewrite, {"-v"},                   0, rewrite_version,           true,  true},
      {&kRewrite, {"--version"},            0, rewrite_version,           true,  true},
      // usage errors: nothing on standard output, one line on standard error
      {&kStoreId, {"-x"},                   2, "",                        true,  false},
      {&kStoreId, {"-version"},             2, "",                        true,  false},
      {&kRewrite, {"--explain", "extra"},   2, "",                        true,  false},
      {&kRewrite, {"-dv"},                  2, "",                        true,  false},
      {&kRewrite, {""},                     2, "",                        true,  false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.program + " " + (c.args.empty() ? "" : c.args[0]));
    // Standard input stays open and holds a request: none of these reads it.
    // A terminal, as for a person (under the proxy a usage error gives
    // emergency mode instead: rule_file_process_test).
    Child child(*c.program, c.args, nullptr, /*terminal_input=*/true);
    child.send("1 http://www.google.com/search?q=a\n");
    const Child::Result r = child.finish(5000, /*close_stdin=*/false);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.status, r.exit_status);
    if (c.whole) {
      EXPECT_EQ(c.out_starts, r.out);
    } else {
      EXPECT_TRUE(r.out.starts_with(c.out_starts)) << r.out;
    }
    if (c.err_empty) {
      EXPECT_EQ("", r.err);
    } else {
      EXPECT_EQ(1u, lines_of(r.err).size()) << r.err;
      EXPECT_TRUE(r.err.ends_with("(try --help)\n")) << r.err;
    }
  }
}

TEST(Squid34Programs, LockStepWithInputOpen) {
  // Squid with concurrency=0 sends one line and waits for its reply; the
  // helper must answer each before it has seen the next.
  const std::pair<std::string, std::string> exchanges[] = {
      {"http://www.google.com/search?q=cats 10.0.0.1/- - GET", "OK rewrite-url=\"http://www.google.com/search?q=cats&safe=strict\" rule_=google_safe"},
      {"www.google.com:443 10.0.0.1/- - CONNECT", "OK rewrite-url=\"forcesafesearch.google.com:443\" rule_=google_tunnel"},
      {"www.example.com:443 10.0.0.1/- - CONNECT", "ERR"},
      {"", "ERR"},
      {"18446744073709551615 https://www.bing.com/search?q=a", "18446744073709551615 OK rewrite-url=\"https://www.bing.com/search?q=a&ADLT=STRICT&filt=all\" rule_=bing_safe"},
      {"7 http://www.example.com/", "7 ERR"},
  };
  Child child(kRewrite, {});
  for (const auto& [request, reply] : exchanges) {
    SCOPED_TRACE(request);
    ASSERT_TRUE(child.send(request + "\n"));
    EXPECT_EQ(reply, child.read_line(5000).value_or("<no reply>"));
  }
  const Child::Result r = child.finish(5000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
}

// brenvik-rewrite's tunnel options: what -v says is in force (options after
// -v count too), what the tunnels get, and that a value it cannot use
// keeps the safe setting with one line on standard error and never stops
// the helper (--check fails on it).
TEST(Squid34Programs, TunnelOptions) {
  const std::string requests =
      "1 www.google.de:443 10.0.0.1/- - CONNECT\n2 m.youtube.com:443\n3 www.bing.com:443\n"
      "4 duckduckgo.com:443\n5 http://www.google.com/search?q=a\n";
  const std::string google = "1 OK rewrite-url=\"forcesafesearch.google.com:443\" rule_=google_tunnel\n";
  const std::string strict = "2 OK rewrite-url=\"restrict.youtube.com:443\" rule_=youtube_tunnel\n";
  const std::string moderate =
      "2 OK rewrite-url=\"restrictmoderate.youtube.com:443\" rule_=youtube_tunnel\n";
  const std::string bing = "3 OK rewrite-url=\"strict.bing.com:443\" rule_=bing_tunnel\n";
  const std::string ddg = "4 OK rewrite-url=\"safe.duckduckgo.com:443\" rule_=duckduckgo_tunnel\n";
  const std::string search =
      "5 OK rewrite-url=\"http://www.google.com/search?q=a&safe=strict\" rule_=google_safe\n";
  const std::string youtube_problem =
      "brenvik-rewrite: --youtube takes strict, moderate or off, not \"Moderate\": YouTube's tunnels "
      "stay Strict\n";
  const std::string engine_problem =
      "brenvik-rewrite: --no-tunnel takes google, youtube, bing or duckduckgo, not \"yahoo\": every "
      "engine's tunnels stay answered\n";
  struct Case {
    std::vector<std::string> args;
    std::string in_force;  // the second line of -v
    std::string replies;
    std::string err;
  };
  const Case cases[] = {
      {{}, kDefaultTunnels, google + strict + bing + ddg + search, ""},
      {{"--youtube", "moderate"},
       "tunnels: google -> forcesafesearch.google.com, youtube -> restrictmoderate.youtube.com "
       "(moderate), bing -> strict.bing.com, duckduckgo -> safe.duckduckgo.com",
       google + moderate + bing + ddg + search, ""},
      {{"--youtube=off", "--no-tunnel=bing", "-d"},
       "tunnels: google -> forcesafesearch.google.com, youtube off, bing off, duckduckgo -> "
       "safe.duckduckgo.com",
       google + "2 ERR\n3 ERR\n" + ddg + search, ""},
      {{"--no-tunnel", "google", "--no-tunnel", "duckduckgo"},
       "tunnels: google off, youtube -> restrict.youtube.com (strict), bing -> strict.bing.com, "
       "duckduckgo off",
       "1 ERR\n" + strict + bing + "4 ERR\n" + search, ""},
      {{"--no-tunnels"}, "tunnels: off", "1 ERR\n2 ERR\n3 ERR\n4 ERR\n" + search, ""},
      // values it cannot use: the safe setting, said once, and the helper goes on
      {{"--youtube", "Moderate"}, kDefaultTunnels, google + strict + bing + ddg + search,
       youtube_problem},
      {{"--no-tunnel", "yahoo", "--youtube=Moderate"}, kDefaultTunnels,
       google + strict + bing + ddg + search, engine_problem + youtube_problem},
      {{"--youtube"}, kDefaultTunnels, google + strict + bing + ddg + search,
       "brenvik-rewrite: --youtube takes strict, moderate or off, not \"\": YouTube's tunnels stay "
       "Strict\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::vector<std::string> version_args = c.args;
    version_args.insert(version_args.begin(), "-v");
    for (const std::vector<std::string>& args : {c.args, version_args}) {
      std::vector<std::string> with_v = args;
      if (!with_v.empty() && with_v.back() == "--youtube") {
        continue;  // it would take -v as its value
      }
      with_v.push_back("-v");
      const Child::Result v = run_program(kRewrite, with_v, "");
      EXPECT_EQ(0, v.exit_status);
      ASSERT_GE(lines_of(v.out).size(), 2u);
      EXPECT_EQ(c.in_force, lines_of(v.out)[1]);
      EXPECT_EQ(c.err, v.err);
    }
    const Child::Result r = run_program(kRewrite, c.args, requests);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ(c.replies, r.out);
    if (std::find(c.args.begin(), c.args.end(), "-d") == c.args.end()) {
      EXPECT_EQ(c.err, r.err);
    }
  }
  // --check fails on a value it cannot use, and passes without one.
  const std::string rules = ::testing::TempDir() + "/tunnel-options.rules";
  {
    std::ofstream out(rules);
    out << "^http://x\\.example/(.*)$\thttp://y.example/$1\n";
  }
  const Child::Result bad = run_program(kRewrite, {"--check", "--rules", rules, "--youtube", "Moderate"}, "");
  EXPECT_EQ(1, bad.exit_status);
  EXPECT_EQ(youtube_problem, bad.err);
  const Child::Result good = run_program(kRewrite, {"--check", "--rules", rules, "--youtube", "moderate"}, "");
  EXPECT_EQ(0, good.exit_status) << good.err;
  EXPECT_EQ("", good.err);
  // The tunnel answers are not rules of the chain: --no-builtin leaves them.
  const Child::Result file_only = run_program(kRewrite, {"--rules", rules, "--no-builtin"}, requests);
  EXPECT_EQ(0, file_only.exit_status);
  EXPECT_EQ(google + strict + bing + ddg + "5 ERR\n", file_only.out);
  // Started by the proxy with a rule file it cannot use, or an unknown
  // option, the program answers in emergency mode: the built-in SafeSearch
  // rules and the tunnel answers, as its tunnel options set them.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--rules", rules + ".missing", "--youtube", "moderate"},
        std::vector<std::string>{"--youtube", "moderate", "--bogus"}}) {
    SCOPED_TRACE(args.back());
    const Child::Result emergency = run_program(kRewrite, args, requests);
    EXPECT_EQ(0, emergency.exit_status);
    EXPECT_EQ(
        "1 OK rewrite-url=\"forcesafesearch.google.com:443\" rule_=emergency.google_tunnel\n"
        "2 OK rewrite-url=\"restrictmoderate.youtube.com:443\" rule_=emergency.youtube_tunnel\n"
        "3 OK rewrite-url=\"strict.bing.com:443\" rule_=emergency.bing_tunnel\n"
        "4 OK rewrite-url=\"safe.duckduckgo.com:443\" rule_=emergency.duckduckgo_tunnel\n"
        "5 OK rewrite-url=\"http://www.google.com/search?q=a&safe=strict\" "
        "rule_=emergency.google_safe\n",
        emergency.out);
  }
}

// An https URL sent to the proxy itself for a search host: when it has a
// query and no rule changed it, a redirect to the engine's SafeSearch
// address (the proxy would otherwise fetch it from the ordinary address);
// vandrel-storeid has no tunnel answers.
TEST(Squid34Programs, HttpsRequestsForSearchHosts) {
  const struct {
    std::vector<std::string> args;
    std::string request;
    std::string reply;
  } cases[] = {
      {{}, "https://duckduckgo.com/?q=x&kp=-2",
       "OK status=307 url=\"https://safe.duckduckgo.com/?q=x&kp=-2\" rule_=duckduckgo_tunnel"},
      {{}, "https://www.youtube.com/results?search_query=x 10.0.0.1/- - GET",
       "OK status=307 url=\"https://restrict.youtube.com/results?search_query=x\" "
       "rule_=youtube_tunnel"},
      {{"--youtube", "moderate"}, "https://m.youtube.com/results?search_query=x",
       "OK status=307 url=\"https://restrictmoderate.youtube.com/results?search_query=x\" "
       "rule_=youtube_tunnel"},
      {{}, "https://user@DuckDuckGo.com.:8443?q=x",
       "OK status=307 url=\"https://safe.duckduckgo.com:8443/?q=x\" rule_=duckduckgo_tunnel"},
      // the built-in rules' answer first
      {{}, "https://www.google.com/search?q=x",
       "OK rewrite-url=\"https://www.google.com/search?q=x&safe=strict\" rule_=google_safe"},
      // no query, another host, the SafeSearch address itself, an engine off
      {{}, "https://duckduckgo.com/static/logo.png", "ERR"},
      {{}, "https://duckduckgo.com/#?q=x", "ERR"},
      {{}, "https://example.com/?q=x", "ERR"},
      {{}, "https://safe.duckduckgo.com/?q=x", "ERR"},
      {{"--no-tunnel", "duckduckgo"}, "https://duckduckgo.com/?q=x", "ERR"},
      {{"--no-tunnels"}, "https://duckduckgo.com/?q=x", "ERR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Child child(kRewrite, c.args);
    child.send("7 " + c.request + "\n");
    EXPECT_EQ("7 " + c.reply + "\n", child.finish().out);
  }
  Child store(kStoreId, {});
  store.send("7 https://duckduckgo.com/?q=x\n");
  EXPECT_EQ("7 ERR\n", store.finish().out);
}

TEST(Squid34Programs, ConcurrentBurstsThenWait) {
  // Squid with concurrency=N writes several lines at once, then waits.
  Child child(kStoreId, {});
  ASSERT_TRUE(child.send(
      "100 http://i1.ytimg.com/vi/a/b.jpg\n101 x.example:443\n102 https://a0.twimg.com/p/x.jpg?v=1\n"));
  EXPECT_EQ("100 OK store-id=\"http://youtube.thumbnail.vandrel/vi/a/b.jpg\" rule_=youtube_thumbnail",
            child.read_line(5000).value_or("<no reply>"));
  EXPECT_EQ("101 ERR", child.read_line(5000).value_or("<no reply>"));
  EXPECT_EQ("102 OK store-id=\"http://youtube.thumbnail.vandrel/p/x.jpg?v=1\" rule_=twitter_image",
            child.read_line(5000).value_or("<no reply>"));
  ASSERT_TRUE(child.send("103 http://www.example.com/"));  // no newline yet
  ASSERT_TRUE(child.send("\n"));
  EXPECT_EQ("103 ERR", child.read_line(5000).value_or("<no reply>"));
  const Child::Result r = child.finish(5000);
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("", r.err);
}

TEST(Squid34Programs, AnswersThatSquidCouldNotUse) {
  // brenvik-rewrite: Squid takes a rewritten URL of up to 8,191 bytes; a
  // longer one becomes a redirect. vandrel-storeid: a store key over 3,800
  // bytes is ERR. Each row: the URL's length, and what the reply holds: its
  // start, the length of its value and what follows the value.
  const std::string search = "http://www.google.com/search?q=";  // + 12 bytes: "&safe=strict"
  const std::string video = "http://www.youtube.com/videoplayback?itag=&id=";
  const std::size_t fixed =
      std::string_view("http://youtube.video.vandrel/?id=&quality=&redirect_counter=&begin=&range=")
          .size();
  const std::string rewritten = "&safe=strict\" rule_=google_safe";
  const std::string keyed = "&range=\" rule_=youtube_video";
  struct Case {
    const std::string* program;
    const std::string* head;
    std::size_t length;
    std::string start;
    std::size_t value;
    const std::string* tail;
  };
  // clang-format off
  const Case cases[] = {
    {&kRewrite, &search, 8190 - 12, "1 OK rewrite-url=\"",    8190,   &rewritten},
    {&kRewrite, &search, 8191 - 12, "1 OK rewrite-url=\"",    8191,   &rewritten},
    {&kRewrite, &search, 8192 - 12, "1 OK status=307 url=\"", 8192,   &rewritten},
    {&kRewrite, &search, 100000,    "1 OK status=307 url=\"", 100012, &rewritten},
    // the ids that make keys of 3,799, 3,800 and 3,801 bytes
    {&kStoreId, &video, video.size() + 3799 - fixed, "1 OK store-id=\"", 3799, &keyed},
    {&kStoreId, &video, video.size() + 3800 - fixed, "1 OK store-id=\"", 3800, &keyed},
    {&kStoreId, &video, video.size() + 3801 - fixed, "1 ERR",            0,    nullptr},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.program + " " + std::to_string(c.length));
    const std::string url = *c.head + std::string(c.length - c.head->size(), 'a');
    // Lock step, and the helper goes on with the next request.
    Child child(*c.program, {});
    ASSERT_TRUE(child.send("1 " + url + " 10.0.0.1/- - GET\n"));
    const std::string reply = child.read_line(5000).value_or("<no reply>");
    EXPECT_TRUE(reply.starts_with(c.start)) << reply.substr(0, 80);
    if (c.tail != nullptr) {
      EXPECT_TRUE(reply.ends_with(*c.tail)) << reply.substr(reply.size() - 40);
      // the value, its closing quote and rule_= come after the start
      EXPECT_EQ(c.start.size() + c.value + c.tail->size() - c.tail->find('"'), reply.size());
    } else {
      EXPECT_EQ(c.start, reply);
    }
    ASSERT_TRUE(child.send("2 www.example.com:443 10.0.0.1/- - CONNECT\n"));
    EXPECT_EQ("2 ERR", child.read_line(5000).value_or("<no reply>"));
    const Child::Result r = child.finish(5000);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("", r.err);
  }
}

TEST(Squid34Programs, DebugLinesGoToStandardError) {
  const std::string input = "1 http://www.google.com/search?q=a x\n2 h:443\n";
  const Child::Result plain = run_program(kRewrite, {}, input);
  const Child::Result debug = run_program(kRewrite, {"-d"}, input);
  EXPECT_EQ(0, debug.exit_status);
  EXPECT_EQ(plain.out, debug.out);
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(
      "brenvik-rewrite: request \"1 http://www.google.com/search?q=a x\" rule google_safe reply 1 OK "
      "rewrite-url=\"http://www.google.com/search?q=a&safe=strict\" rule_=google_safe\n"
      "brenvik-rewrite: request \"2 h:443\" rule - reply 2 ERR\n",
      debug.err);
}

TEST(Squid34Programs, Explain) {
  const Child::Result r = run_program(
      kStoreId, {"--explain"},
      "http://i1.ytimg.com/vi/a/b.jpg\nhttp://www.youtube.com/videoplayback?id=a&noflv=1\nh:443\n");
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(
      "http://i1.ytimg.com/vi/a/b.jpg\tyoutube_thumbnail\tOK "
      "store-id=\"http://youtube.thumbnail.vandrel/vi/a/b.jpg\" rule_=youtube_thumbnail\n"
      "http://www.youtube.com/videoplayback?id=a&noflv=1\tyoutube_video\tERR\n"
      "h:443\t-\tERR\n",
      r.out);
  EXPECT_EQ("", r.err);
}

// Runs the legacy program and the front end on the same URLs (one request
// per line, http only, since the legacy programs pass https through) and
// checks that every changed legacy reply is the front end's value and every
// unchanged one is ERR.
void expect_same_as_legacy(const std::string& legacy, const std::string& current,
                           std::string_view key, const std::vector<std::string>& urls) {
  std::string legacy_input;
  std::string current_input;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    legacy_input += urls[i] + " 10.0.0.1/- - GET\n";
    current_input += std::to_string(i) + " " + urls[i] + " 10.0.0.1/- - GET\n";
  }
  const std::vector<std::string> old_replies = lines_of(run_program(legacy, {}, legacy_input).out);
  const Child::Result r = run_program(current, {}, current_input);
  EXPECT_EQ("", r.err);
  const std::vector<std::string> new_replies = lines_of(r.out);
  ASSERT_EQ(urls.size(), old_replies.size());
  ASSERT_EQ(urls.size(), new_replies.size());
  int changed = 0;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    const std::string id = std::to_string(i) + " ";
    if (old_replies[i] == urls[i]) {
      EXPECT_EQ(id + "ERR", new_replies[i]);
      continue;
    }
    ++changed;
    const std::string ok = id + "OK " + std::string(key) + "=\"";
    ASSERT_TRUE(new_replies[i].starts_with(ok)) << new_replies[i];
    const std::size_t end = new_replies[i].rfind("\" rule_=");
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(old_replies[i], new_replies[i].substr(ok.size(), end - ok.size()));
  }
  EXPECT_GT(changed, 3);
}

TEST(Squid34Programs, SameKeysAndRewritesAsLegacy) {
  expect_same_as_legacy(kVandrel, kStoreId, "store-id", {
      "http://r4---sn-abc.googlevideo.com/videoplayback?id=7f3a&itag=22&sig=x1&range=0-1048575",
      "http://www.youtube.com/get_video?video_id=7f3a&fmt=22&range=0-1048575",
      "http://www.youtube.com/videoplayback?id=7f3a&itag=22&noflv=1",
      "http://i1.ytimg.com/vi/7f3a/hqdefault.jpg",
      "http://a0.twimg.com/profile_images/1/me.jpg?v=2",
      "http://porn12.xvideos.com/videos/flv/a/b/clip.flv?fs=120&e=1",
      "http://dc1.4shared.com/f1/doc.pdf",
      "http://nyc-v1.pornhub.com/clip.flv?fs=3",
      "http://s.videobb.com/s?v=a&r=1&start=2",
      "http://heanet.dl.sourceforge.net/project/foo/1.0/foo.tar.gz?r=x",
      "http://www.example.com/index.html",
      "http://lh3.ggpht.com/abc/s128/photo.jpg",
  });
  expect_same_as_legacy(kBrenvik, kRewrite, "rewrite-url", {
      "http://www.google.com/search?q=cats",
      "http://search.yahoo.com/search?p=cats",
      "http://www.bing.com/search?q=cats",
      "http://www.youtube.com/watch?v=7f3a",
      "http://www.ask.com/web?q=cats",
      "http://www.youtube.com/results?search_query=bugil",
      "http://www.example.com/",
      "http://www.google.com/",
  });
}

}  // namespace
