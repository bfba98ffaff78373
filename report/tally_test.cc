// The report's figures on small logs written by hand, each figure counted
// in the comments.
#include "report/tally.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "report/figures.h"
#include "report/log_reader.h"
#include "report/report_output.h"
#include "report/test_files.h"
#include "testing/subprocess.h"

namespace {

using namespace std::string_literals;

// Proxy A. The columns that matter: status, size, method, URL.
// clang-format off
const std::string kProxyA =
  // 1-5: one thumbnail under four hosts (one of them https): one key
  "1700000001.000    120 10.0.0.1 TCP_MISS/200 5000 GET http://i1.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.1 image/jpeg\n"  // new key
  "1700000002.000    120 10.0.0.2 TCP_MISS/200 5100 GET http://i2.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.2 image/jpeg\n"  // gained 5100
  "1700000003.000     10 10.0.0.2 TCP_HIT/200 5100 GET http://i2.ytimg.com/vi/AAA/hqdefault.jpg - HIER_NONE/- image/jpeg\n"            // URL seen
  "1700000004.000     90 10.0.0.3 TCP_MISS/304 250 GET http://i3.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.3 image/jpeg\n"   // gained 250 (304)
  "1700000005.000     90 10.0.0.3 TCP_MISS/206 1200 GET https://i4.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.4 image/jpeg\n" // gained 1200 (206)
  // 6-7: two different banners under the replacement image's key: suspicious
  "1700000006.000    300 10.0.0.1 TCP_MISS/200 2000 GET http://ads.newsportal.example/images/300x250/a.gif - HIER_DIRECT/192.0.2.5 image/gif\n"
  "1700000007.000    300 10.0.0.1 TCP_MISS/200 9000 GET http://ads.newsportal.example/images/300x250/b.gif - HIER_DIRECT/192.0.2.5 image/gif\n"  // gained 9000
  // 8-9: no rule: the URL is its own key
  "1700000008.000     50 10.0.0.4 TCP_MISS/200 800 GET http://www.example.com/ - HIER_DIRECT/192.0.2.6 text/html\n"
  "1700000009.000     50 10.0.0.4 TCP_MEM_HIT/200 800 GET http://www.example.com/ - HIER_NONE/- text/html\n"
  // 10-11: not considered: POST, 404
  "1700000010.000     50 10.0.0.4 TCP_MISS/200 100 POST http://i5.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.1 text/html\n"
  "1700000011.000     50 10.0.0.4 TCP_MISS/404 300 GET http://i6.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.1 text/html\n"
  // 12-14: a search over plain http, a tunnel to a search engine, a tunnel to
  // a store-key rule's host
  "1700000012.000     80 10.0.0.5 TCP_MISS/200 4000 GET http://www.google.com/search?q=cats - HIER_DIRECT/192.0.2.7 text/html\n"
  "1700000013.000   9000 10.0.0.5 TCP_TUNNEL/200 64000 CONNECT www.google.com:443 - HIER_DIRECT/192.0.2.7 -\n"
  "1700000014.000   9000 10.0.0.5 TCP_TUNNEL/200 64000 CONNECT RR4---sn-abc.googlevideo.com:443 - HIER_DIRECT/192.0.2.6 -\n"
  // 15: malformed; 16: cut by the proxy inside its URL (a NUL, no newline),
  // so that record 17 follows on the same line
  "garbage\n"
  "1700000016.000     50 10.0.0.6 TCP_MISS/200 100 GET http://h/aaaaaaaaaa\0"
  // 17: a banner cut short: a gained hit, but its size is not a whole reply's
  "1700000017.000    300 10.0.0.1 TCP_MISS_ABORTED/200 100 GET http://ads.newsportal.example/images/300x250/c.gif - HIER_DIRECT/192.0.2.5 image/gif\n"  // gained 100
  // 18: another thumbnail: a key of its own
  "1700000018.000    120 10.0.0.1 TCP_MISS/200 5050 GET http://i1.ytimg.com/vi/BBB/default.jpg - HIER_DIRECT/192.0.2.1 image/jpeg\n"
  // 19-20: a whole record ended by a NUL, and the next on the same line
  "1700000019.000     50 10.0.0.4 TCP_MISS/200 700 GET http://www.example.org/ - HIER_DIRECT/192.0.2.8 text/html\0"
  "1700000020.000     50 10.0.0.4 TCP_MISS/200 700 GET http://www.example.org/ - HIER_DIRECT/192.0.2.8 text/html\n"s;

// Proxy B: some of A's URLs, which make no hits on B from A's requests.
const std::string kProxyB =
  "1700000101.000    120 10.0.1.1 TCP_MISS/200 5200 GET http://i3.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.3 image/jpeg\n"  // new key on B
  "1700000102.000    120 10.0.1.1 TCP_MISS/200 5000 GET http://i1.ytimg.com/vi/AAA/hqdefault.jpg - HIER_DIRECT/192.0.2.1 image/jpeg\n"  // gained 5000
  "1700000103.000    300 10.0.1.2 TCP_MISS/200 30000 GET http://ads.newsportal.example/images/300x250/d.gif - HIER_DIRECT/192.0.2.5 image/gif\n"
  "1700000104.000     50 10.0.1.3 TCP_MISS/200 700 GET http://www.example.com/ - HIER_DIRECT/192.0.2.6 text/html\n"
  "1700000105.000    120 10.0.1.1 TCP_MISS/200 1500 GET http://i1.ytimg.com/vi/CCC/0.jpg - HIER_DIRECT/192.0.2.1 image/jpeg\n"
  "1700000106.000   9000 10.0.1.3 TCP_TUNNEL/200 64000 CONNECT www.bing.com:443 - HIER_DIRECT/192.0.2.9 -\n";
// clang-format on

const char kThumbnailA[] = "http://youtube.thumbnail.vandrel/vi/AAA/hqdefault.jpg";
const char kBanner[] = "http://img.imagehost.example/blank-300x250.gif";

// Reads `logs` (named a, b, ...) in order into `tally`, through files.
void read_logs(const std::vector<std::string>& logs, Tally* tally) {
  TempDir folder;
  for (std::size_t i = 0; i < logs.size(); ++i) {
    const std::string name(1, static_cast<char>('a' + i));
    LogReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(folder.write(name, logs[i]), 0, &error)) << error;
    tally->begin_input(name);
    LogRecord batch[4];
    while (const std::size_t n = reader.next_batch(batch, 4)) {
      tally->add_records(batch, n);
    }
    ASSERT_EQ("", reader.error());
  }
}

Summary summary_of(const std::vector<std::string>& logs) {
  Tally tally;
  read_logs(logs, &tally);
  return tally.summarize(kTopKeys, kSuspiciousShown);
}

// A tally's JSON report, read back into a tally of its own.
std::string json_of(const Tally& tally) {
  std::string json;
  write_json_report(tally.summarize(kTopKeys, kSuspiciousShown), tally,
                    [&](std::string_view piece) { json.append(piece); });
  return json;
}

std::string json_of_logs(const std::vector<std::string>& logs) {
  Tally tally;
  read_logs(logs, &tally);
  return json_of(tally);
}

Summary merged(const std::vector<std::string>& jsons) {
  Tally tally;
  for (const std::string& json : jsons) {
    std::string error;
    EXPECT_TRUE(read_json_report(json, &tally, &error)) << error;
  }
  return tally.summarize(kTopKeys, kSuspiciousShown);
}

struct Row {
  std::string rule;
  std::uint64_t requests, urls, keys, gained_hits, gained_bytes;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows_of(const Summary& s) {
  std::vector<Row> rows;
  for (const RuleRow& r : s.rules) {
    rows.push_back(Row{r.rule, r.counts.requests, r.distinct_urls, r.distinct_keys,
                       r.counts.gained_hits, r.counts.gained_bytes});
  }
  return rows;
}

void expect_proxy_a(const Summary& s) {
  const Totals& t = s.totals;
  EXPECT_EQ(20u, t.records);    // 15 lines, the cut record, 17 to 20
  EXPECT_EQ(2u, t.malformed);   // 15 and 16
  EXPECT_EQ(2u, t.cut_by_nul);  // 16 and 19
  // 1-9, 12, 17-20; 10 is a POST, 11 a 404, 13-14 CONNECT
  EXPECT_EQ(14u, t.requests);
  EXPECT_EQ(12u, t.requests_200);
  EXPECT_EQ(1u, t.requests_206);  // 5
  EXPECT_EQ(1u, t.requests_304);  // 4
  EXPECT_EQ(39800u, t.bytes);
  // 4 URLs of AAA, 3 banners, example.com, the search, BBB, example.org
  EXPECT_EQ(11u, s.distinct_urls);
  // AAA, the banner key, BBB, and the three URLs without a key
  EXPECT_EQ(6u, s.distinct_keys);
  EXPECT_EQ(5u, t.gained_hits);  // 2, 4, 5, 7, 17
  EXPECT_EQ(3u, t.gained_hits_200);
  EXPECT_EQ(1u, t.gained_hits_206);
  EXPECT_EQ(1u, t.gained_hits_304);
  EXPECT_EQ(5100u + 250 + 1200 + 9000 + 100, t.gained_bytes);

  // clang-format off
  const std::vector<Row> rows = {
      // rule               requests URLs keys gained bytes
      {"banner_swap",        3,      3,   1,   2,     9100},
      {"youtube_thumbnail",  6,      5,   2,   3,     6550},
      {"",                   5,      3,   3,   0,     0},
  };
  // clang-format on
  EXPECT_EQ(rows, rows_of(s));

  ASSERT_EQ(2u, s.top_keys.size());
  EXPECT_EQ(kThumbnailA, s.top_keys[0].key);     // 3 gained hits
  EXPECT_EQ(5u, s.top_keys[0].counts.requests);  // 1-5
  EXPECT_EQ(kBanner, s.top_keys[1].key);         // 2

  // The banners: 2000 and 9000 bytes; the one cut short does not count.
  // The thumbnail's 5000 to 5100 is within the margin.
  ASSERT_EQ(1u, s.suspicious_total);
  const KeyFigures& banner = s.suspicious[0];
  EXPECT_EQ(kBanner, banner.key);
  EXPECT_EQ("banner_swap", banner.rule);
  EXPECT_EQ(2000u, banner.smallest.size);
  EXPECT_EQ("http://ads.newsportal.example/images/300x250/a.gif", banner.smallest.url);
  EXPECT_EQ(9000u, banner.largest.size);
  EXPECT_EQ("http://ads.newsportal.example/images/300x250/b.gif", banner.largest.url);
  EXPECT_EQ(banner.smallest.url, banner.first.url);

  EXPECT_EQ(1u, t.search_requests);
  EXPECT_EQ(1u, t.search_tunnels);
  EXPECT_EQ((std::vector<std::pair<std::string, std::uint64_t>>{{"google_safe", 1}}),
            s.by_rule[kFilteredSearchesByRule]);
  EXPECT_EQ((std::vector<std::pair<std::string, std::uint64_t>>{{"google_tunnel", 1}}),
            s.by_rule[kSearchTunnelsByRule]);
  EXPECT_EQ(1u, t.store_key_tunnels);  // 14
  EXPECT_EQ(64000u, t.store_key_tunnel_bytes);
  EXPECT_EQ((RuleCountList{{"youtube_video", 1}}), s.by_rule[kStoreKeyTunnelsByRule]);
  EXPECT_EQ((RuleCountList{{"youtube_video", 64000}}), s.by_rule[kStoreKeyTunnelBytesByRule]);

  ASSERT_EQ(2u, s.malformed.size());
  EXPECT_EQ(15u, s.malformed[0].line);
  EXPECT_EQ("garbage", s.malformed[0].text);
  EXPECT_EQ(16u, s.malformed[1].line);
  EXPECT_EQ("1700000016.000     50 10.0.0.6 TCP_MISS/200 100 GET http://h/aaaaaaaaaa",
            s.malformed[1].text);
}

TEST(Tally, ProxyA) {
  expect_proxy_a(summary_of({kProxyA}));
}

TEST(Tally, ProxyB) {
  const Summary s = summary_of({kProxyB});
  EXPECT_EQ(5u, s.totals.requests);
  EXPECT_EQ(5u, s.distinct_urls);
  EXPECT_EQ(4u, s.distinct_keys);       // AAA, the banner key, CCC, example.com
  EXPECT_EQ(1u, s.totals.gained_hits);  // 2: i1 after i3
  EXPECT_EQ(5000u, s.totals.gained_bytes);
  EXPECT_EQ(0u, s.suspicious_total);  // one banner only
  EXPECT_EQ(1u, s.totals.search_tunnels);
}

TEST(Tally, LogsInOrderAreOneProxy) {
  // A then B as one proxy's logs: B's i3 and i1 are URLs seen in A, and
  // its banner d.gif is a gained hit on A's banner key.
  const Summary s = summary_of({kProxyA, kProxyB});
  ASSERT_EQ(2u, s.inputs.size());
  EXPECT_EQ("a", s.inputs[0].name);
  EXPECT_EQ(20u, s.inputs[0].records);
  EXPECT_EQ(6u, s.inputs[1].records);
  EXPECT_EQ(19u, s.totals.requests);
  EXPECT_EQ(13u, s.distinct_urls);  // d.gif and CCC are new
  EXPECT_EQ(7u, s.distinct_keys);   // CCC is new
  EXPECT_EQ(6u, s.totals.gained_hits);
  EXPECT_EQ(15650u + 30000, s.totals.gained_bytes);
  ASSERT_EQ(1u, s.suspicious_total);
  EXPECT_EQ(30000u, s.suspicious[0].largest.size);
}

TEST(Tally, Merge) {
  // A and B as two proxies: the union of what each saw, and each one's own
  // gained hits.
  const std::string a = json_of_logs({kProxyA});
  const std::string b = json_of_logs({kProxyB});
  for (const auto& order : {std::vector<std::string>{a, b}, std::vector<std::string>{b, a}}) {
    const Summary s = merged(order);
    EXPECT_EQ(26u, s.totals.records);
    EXPECT_EQ(2u, s.totals.malformed);
    EXPECT_EQ(19u, s.totals.requests);
    EXPECT_EQ(13u, s.distinct_urls);
    EXPECT_EQ(7u, s.distinct_keys);
    EXPECT_EQ(6u, s.totals.gained_hits);  // 5 on A, 1 on B
    EXPECT_EQ(15650u + 5000, s.totals.gained_bytes);
    // clang-format off
    const std::vector<Row> rows = {
        // rule               requests URLs keys gained bytes
        {"youtube_thumbnail",  9,      6,   3,   4,     11550},
        {"banner_swap",        4,      4,   1,   2,     9100},
        {"",                   6,      3,   3,   0,     0},
    };
    // clang-format on
    EXPECT_EQ(rows, rows_of(s));
    // The banner key's sizes from both proxies: 2000 on A, 30000 on B.
    ASSERT_EQ(1u, s.suspicious_total);
    EXPECT_EQ(2000u, s.suspicious[0].smallest.size);
    EXPECT_EQ("http://ads.newsportal.example/images/300x250/a.gif", s.suspicious[0].smallest.url);
    EXPECT_EQ(30000u, s.suspicious[0].largest.size);
    EXPECT_EQ("http://ads.newsportal.example/images/300x250/d.gif", s.suspicious[0].largest.url);
    EXPECT_EQ(2u, s.totals.search_tunnels);
    EXPECT_EQ(
        (std::vector<std::pair<std::string, std::uint64_t>>{{"bing_tunnel", 1}, {"google_tunnel", 1}}),
        s.by_rule[kSearchTunnelsByRule]);
    EXPECT_EQ(2u, s.inputs.size());
    EXPECT_EQ(2u, s.malformed.size());
  }
}

TEST(Tally, JsonRoundTrip) {
  // A report read back is the same report, and so is its JSON.
  const std::string a = json_of_logs({kProxyA});
  expect_proxy_a(merged({a}));
  Tally again;
  std::string error;
  ASSERT_TRUE(read_json_report(a, &again, &error)) << error;
  EXPECT_EQ(a, json_of(again));
}

TEST(Tally, KeyThatIsAlsoAUrl) {
  // A URL without a key of its own that is some rule's key: requesting it
  // after the key was made is a hit on the key, and the other way round.
  const std::string log =
      "1.0 1 c TCP_MISS/200 5000 GET http://i1.ytimg.com/vi/AAA/hqdefault.jpg - D/h t\n"
      "2.0 1 c TCP_MISS/200 5000 GET http://youtube.thumbnail.vandrel/vi/AAA/hqdefault.jpg - D/h "
      "t\n"  // gained
      "3.0 1 c TCP_MISS/200 777 GET http://youtube.thumbnail.vandrel/vi/BBB/default.jpg - D/h t\n"
      "4.0 1 c TCP_MISS/200 777 GET http://i2.ytimg.com/vi/BBB/default.jpg - D/h t\n";  // gained
  const Summary s = summary_of({log});
  EXPECT_EQ(4u, s.distinct_urls);
  EXPECT_EQ(2u, s.distinct_keys);
  EXPECT_EQ(2u, s.totals.gained_hits);
  // clang-format off
  const std::vector<Row> rows = {
      // rule               requests URLs keys gained bytes
      {"youtube_thumbnail",  2,      2,   2,   1,     777},
      {"",                   2,      2,   0,   1,     5000},
  };
  // clang-format on
  EXPECT_EQ(rows, rows_of(s));
}

TEST(Tally, MalformedShownAreBounded) {
  std::string log;
  for (int i = 0; i < 20; ++i) {
    log += "bad " + std::to_string(i) + "\n";
  }
  log += std::string(500, 'x') + "\n";
  const Summary s = summary_of({log});
  EXPECT_EQ(21u, s.totals.malformed);
  ASSERT_EQ(kMalformedShown, s.malformed.size());
  EXPECT_EQ("bad 0", s.malformed[0].text);
  EXPECT_EQ(kMalformedShown, s.malformed.back().line);
}

TEST(Tally, EveryFigureRoundTripsThroughJsonAndMerge) {
  // Proxy A's log makes every sum of the figure table non-zero. Its report
  // (--json), read back by --merge, holds every figure as it was; merged
  // with the report of the same records under another name, every sum
  // doubles and every split by rule with it.
  TempDir folder;
  const std::string a = folder.write("a.log", kProxyA);
  const std::string b = folder.write("b.log", kProxyA);
  const auto program = [](const std::vector<std::string>& args) {
    const Child::Result r = run_program(VANDREL_REPORT_PATH, args, "");
    EXPECT_EQ(0, r.exit_status) << r.err;
    return r.out;
  };
  const std::string json_a = folder.write("a.json", program({"--json", a}));
  const std::string json_b = folder.write("b.json", program({"--json", b}));
  const auto summary_of_json = [](const std::string& json) {
    Tally tally;
    std::string error;
    EXPECT_TRUE(read_json_report(json, &tally, &error)) << error;
    return tally.summarize(kTopKeys, kSuspiciousShown);
  };
  const Summary logs = summary_of({kProxyA});
  const Summary one = summary_of_json(program({"--json", "--merge", json_a}));
  const Summary two = summary_of_json(program({"--json", "--merge", json_a, json_b}));
  for (const Figure& f : report_figures()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.value(logs), f.value(one));
    if (f.sum == nullptr) {
      continue;
    }
    EXPECT_NE(0u, f.value(logs));
    EXPECT_EQ(2 * f.value(logs), f.value(two));
    if (f.by_rule != kNoSplit) {
      EXPECT_FALSE(logs.by_rule[f.by_rule].empty());
      EXPECT_EQ(logs.by_rule[f.by_rule], one.by_rule[f.by_rule]);
      RuleCountList doubled = logs.by_rule[f.by_rule];
      for (auto& [rule, count] : doubled) {
        count *= 2;
      }
      EXPECT_EQ(doubled, two.by_rule[f.by_rule]);
    }
  }
  // The text shows each figure of a section with its label.
  Tally tally;
  read_logs({kProxyA}, &tally);
  const std::string text = format_text_report(tally.summarize(kTopKeys, kSuspiciousShown));
  for (const Figure& f : report_figures()) {
    if (f.section != TextSection::kNone) {
      EXPECT_NE(std::string::npos, text.find("  " + std::string(f.label) + " ")) << f.label;
    }
  }
}

}  // namespace
