// The Squid 3.4+ protocol (helperkit/squid34_protocol.h) with both
// built-in chains behind it: the programs' limits, the answers against the
// legacy chains', and known answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "helperkit/squid34_protocol.h"
#include "safesearch/brenvik_rewrite.h"
#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"
#include "storekey/vandrel_storeid.h"
#include "testing/squid34_replies.h"

using namespace std::string_literals;

namespace {

// The programs' own limits, at the limit and one byte on either side.
TEST(Squid34Loop, ProgramsAtTheirLimits) {
  // Each row gives a URL prefix that fires a SafeSearch rule. The loops pad its query value until
  // the rewritten URL, not the request, has the wanted length.
  struct Case {
    const Squid34Program& program;
    std::string request_head;  // the URL before its padding
    // Must equal the exact byte count of the appended text: "&safe=strict" is 12 bytes,
    // "&ADLT=STRICT&filt=all" is 21. If a rule's suffix changes, this number has to change with
    // it.
    std::size_t growth;        // what the chain adds to the URL
  };
  const Case programs[] = {
      {brenvik_rewrite_program(), "http://www.google.com/search?q=", 12},
      {brenvik_rewrite_program(), "https://www.bing.com/search?q=", 21},
  };
  for (const Case& c : programs) {
    // `value` is the length after the rewrite. At 8,191 the Google row has a 31-byte head and 12
    // bytes of growth, so it takes 8,148 padding bytes and sends a URL of 8,179.
    for (std::size_t value : {kSquidMaxUrlLength - 1, kSquidMaxUrlLength, kSquidMaxUrlLength + 1}) {
      const std::string url =
          c.request_head + std::string(value - c.growth - c.request_head.size(), 'a');
      const std::string line = "1 " + url;
      Squid34Scratch scratch;
      const Squid34Answer answer =
          answer_request(c.program.protocol, line, &scratch, c.program.builtin);
      SCOPED_TRACE(c.request_head + " value of " + std::to_string(value) + " bytes");
      // Passing the limit is no failure for this program: the answer stays ok with its full value,
      // and only over_limit tells append_reply to use the redirect form.
      ASSERT_TRUE(answer.ok);
      EXPECT_EQ(value, answer.value.size());
      EXPECT_EQ(value > kSquidMaxUrlLength, answer.over_limit);
      std::string reply;
      append_reply(c.program.protocol, answer, &reply);
      // The limit itself still gets a rewrite; one byte more turns the reply into a 307 redirect.
      EXPECT_TRUE(reply.starts_with(value > kSquidMaxUrlLength ? "1 OK status=307 url=\""
                                                               : "1 OK rewrite-url=\""))
          << reply.substr(0, 40);
    }
  }
  // A YouTube video key is the fixed texts and the values: 74 bytes and the id.
  const std::string fixed =
      "http://youtube.video.vandrel/?id=&quality=&redirect_counter=&begin=&range=";
  // Store keys have no redirect to fall back on, so one byte over the limit gives no answer at
  // all. With 74 fixed bytes, a key of 3,800 needs an id of 3,726.
  for (std::size_t key : {kMaxStoreIdLength - 1, kMaxStoreIdLength, kMaxStoreIdLength + 1}) {
    const std::string id(key - fixed.size(), 'v');
    // The empty itag leaves the key's quality empty, so the id is the only part that adds to the
    // fixed length.
    const std::string line = "http://www.youtube.com/videoplayback?id=" + id + "&itag=";
    Squid34Scratch scratch;
    const Squid34Answer answer =
        answer_request(vandrel_storeid_program().protocol, line, &scratch, StoreKeyChain());
    SCOPED_TRACE(key);
    // The rule is named even when the key is too long: a request can be claimed by a rule and
    // still end as ERR.
    EXPECT_EQ("youtube_video", answer.rule);
    EXPECT_EQ(key <= kMaxStoreIdLength, answer.ok);
    // A refused key must also leave the value empty, not cut short at the limit.
    EXPECT_EQ(answer.ok ? key : 0, answer.value.size());
    EXPECT_FALSE(answer.over_limit);
  }
}

// URLs for the comparison with the legacy chains: every host family of
// both chains with paths and queries that do and do not fire their rules.
std::vector<std::string> comparison_urls() {
  const char* const hosts[] = {
      "www.youtube.com", "r4---sn-abc.googlevideo.com", "v1.lscache.youtube.com", "i1.ytimg.com",
      "i.ytimg.com", "a0.twimg.com", "profile.ak.fbcdn.net", "fbcdn-sphotos-a.akamaihd.net",
      "video.ak.fbcdn.net", "dc1.4shared.com", "img1.orkut.com", "lh3.ggpht.com",
      "t1.gstatic.com", "25.media.tumblr.com", "i123.photobucket.com", "1.bp.blogspot.com",
      "download123.avast.com", "update.avg.com", "av.vimeo.com", "v.mccont.com", "j1.blip.tv",
      "flv.globo.com", "video1.mais.uol.com.br", "cdn1.porntube.com", "img02.redtube.com",
      "porn12.xvideos.com", "cdn1b.video.pornhub.phncdn.com", "cdn2.static.tube8.phncdn.com",
      "nyc-v1.pornhub.com", "img1.catalog.video.msn.com", "s12.videobb.com",
      "heanet.dl.sourceforge.net", VANDREL_BANNER_HOST, "www.google.com", "www.google.co.id",
      "search.yahoo.com", "www.bing.com", "m.youtube.com", "www.ask.com", "www.example.com",
      "h:8080"};
  // No tail may hold a space or a newline: the caller puts each URL in a request line where a
  // space ends the URL and a newline ends the request. The last three tails carry quotes, a
  // backslash, a CR, a tab and bytes outside printable ASCII.
  const char* const tails[] = {
      "/",
      "/videoplayback?id=7f3a&itag=22&range=0-1048575&sig=1",
      "/videoplayback?id=7f3a&itag=22&noflv=1",
      "/get_video?video_id=7f3a&fmt=34",
      "/vi/7f3a/hqdefault.jpg?s=1",
      "/hprofile-ak-abcd/p.jpg",
      "/hphotos-ak-ash4/f2/pic.jpg?x=1",
      "/12345_678.mp4?a=1",
      "/download/abc/file.mp3?tsid=1",
      "/f1/doc.pdf",
      "/x/speedtest/latency.txt?x=1",
      "/pub/firefox/releases/15.0/win32/en-US/Setup.exe",
      "/images/300x250/ad.gif",
      "/softw/12/u7avi1.bin",
      "/12345/video.mp4?token=1&aksessionid=abc",
      "/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title12.mp4?x=1",
      "/videos/clip.m4v?start=10&x=1",
      "/a/clip.m4v?ec_seek=30&x=1",
      "/videos/flv/a/b/clip.flv?fs=120&e=1",
      "/project/foo/1.0/foo.tar.gz?r=x",
      "/image.aspx?uuid=abc&w=112",
      "/s?v=a&r=1&start=2",
      "/search?q=cats",
      "/search?p=cats",
      "/results?search_query=bugil",
      "/results?search_query=porn",
      "/watch?v=abc",
      "/web?q=\"quoted\"\\back",
      "/search?q=cats\r",
      "/a\tb?q=1\x01\xff",
  };
  std::vector<std::string> urls;
  for (const char* host : hosts) {
    for (const char* tail : tails) {
      urls.push_back("http://"s + host + tail);
    }
  }
  return urls;
}

// What the front end must answer for `url`, from the legacy chain's reply
// for the same URL (for https, for its http twin).
std::string legacy_based_reply(const Squid34Program& program, const RewriteChain& chain,
                               std::string url) {
  // The chain is asked about the http form only, so the expectation for an https URL comes from
  // its twin.
  const bool https = url.starts_with("https://");
  const std::string http = https ? "http://" + url.substr(8) : url;
  const Rewrite legacy = chain.rewrite(http, {});
  if (!legacy.changed) {
    return "ERR\n";
  }
  std::string value = legacy.reply;
  // With answer_https the reply goes back to the request's scheme. Without it an https request
  // keeps the http value, as the thumbnail key in KnownAnswers does.
  if (https && program.protocol.answer_https) {
    value = "https://" + value.substr(7);
  }
  std::string quoted;
  // Only the quote and the backslash are escaped, so q="quoted"\back becomes q=\"quoted\"\\back.
  // Other bytes, the CR and tab included, are expected unchanged.
  for (char c : value) {
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
    }
    quoted.push_back(c);
  }
  // The request id is left out; the caller puts it in front.
  return "OK " + std::string(program.protocol.reply_key) + "=\"" + quoted +
         "\" rule_=" + std::string(legacy.rule) + "\n";
}

TEST(Squid34Loop, AnswersFollowTheLegacyChains) {
  // Both chains must outlive `programs`, which holds only references to them.
  const StoreKeyChain store_keys;
  const SafeSearchChain safesearch;
  const struct {
    const Squid34Program& program;
    const RewriteChain& chain;
  } programs[] = {
      {vandrel_storeid_program(), store_keys},
      {brenvik_rewrite_program(), safesearch},
  };
  for (const auto& program : programs) {
    std::string input;
    std::string want;
    int changed = 0;
    int id = 0;
    for (const std::string& http : comparison_urls()) {
      // The http URL and its https twin get neighbouring ids, 0 and 1 for the first pair.
      for (const std::string& url : {http, "https://" + http.substr(7)}) {
        const std::string reply = legacy_based_reply(program.program, program.chain, url);
        changed += reply != "ERR\n";
        // Everything goes to the front end as one input, so replies must also come back in request
        // order.
        input += std::to_string(id) + " " + url + " 10.0.0.1/- - GET\n";
        want += std::to_string(id) + " " + reply;
        ++id;
      }
    }
    SCOPED_TRACE(program.program.name);
    EXPECT_GT(changed, 40);  // the table does exercise the chains
    const Squid34Output got = run_squid34_on(program.program, input);
    EXPECT_EQ("", got.err);
    // Line by line, so that a failure names the request.
    std::string_view got_rest = got.out;
    std::string_view want_rest = want;
    std::string_view in_rest = input;
    while (!want_rest.empty()) {
      const std::size_t g = got_rest.find('\n');
      const std::size_t w = want_rest.find('\n');
      const std::size_t i = in_rest.find('\n');
      // Stops when there are fewer replies than requests; otherwise npos + 1 would wrap to 0 and
      // the output would never advance. The other two searches need no check, as each round above
      // adds one newline to both strings.
      ASSERT_NE(std::string_view::npos, g);
      EXPECT_EQ(want_rest.substr(0, w), got_rest.substr(0, g)) << in_rest.substr(0, i);
      got_rest.remove_prefix(g + 1);
      want_rest.remove_prefix(w + 1);
      in_rest.remove_prefix(i + 1);
    }
    // The loop ends with the expected text, so surplus output shows up only here.
    EXPECT_EQ("", got_rest);
  }
}

// Replies are spelled out because the comparison above takes its expectations from the chains, and
// would still pass if a chain and the front end changed together.
TEST(Squid34Loop, KnownAnswers) {
  expect_replies(vandrel_storeid_program(),
                 {
                     {"1 http://r4---sn-abc.googlevideo.com/videoplayback?id=7f3a&itag=22&sig=x "
                      "10.0.0.7/- - GET\n",
                      "1 OK "
                      "store-id=\"http://youtube.video.vandrel/"
                      "?id=7f3a&quality=22&redirect_counter=&begin=&range=\" "
                      "rule_=youtube_video\n"},
                     {"2 https://i1.ytimg.com/vi/7f3a/hqdefault.jpg\n",
                      "2 OK store-id=\"http://youtube.thumbnail.vandrel/vi/7f3a/hqdefault.jpg\" "
                      "rule_=youtube_thumbnail\n"},
                     // claimed, no key (the noflv pass-through): ERR
                     {"3 http://www.youtube.com/videoplayback?id=7f3a&noflv=1\n", "3 ERR\n"},
                     {"4 http://www.example.com/\n", "4 ERR\n"},
                 });
  // A request without an id is answered without one. The CONNECT line gets ERR here, while
  // squid34_process_test expects a tunnel answer for the same host from the built program.
  expect_replies(brenvik_rewrite_program(),
                 {
                     {"0 https://www.google.com/search?q=cats 10.0.0.7/- - GET\n",
                      "0 OK rewrite-url=\"https://www.google.com/search?q=cats&safe=strict\" "
                      "rule_=google_safe\n"},
                     {"http://www.bing.com/search?q=cats\n",
                      "OK rewrite-url=\"http://www.bing.com/search?q=cats&ADLT=STRICT&filt=all\" "
                      "rule_=bing_safe\n"},
                     {"1 www.google.com:443 10.0.0.7/- - CONNECT\n", "1 ERR\n"},
                 });
}

}  // namespace
