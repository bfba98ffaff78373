#include "storekey/rule_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/url_toolkit.h"
#include "storekey/store_key_chain.h"

using namespace std::string_literals;

namespace {

// The fast path's decisions, pinned: a change in the syntax, the prefilter
// or the index that changes what a rule's test decides alone, or that
// leaves a rule to be tried for every request, fails here and shows where.
// The rows are written out by hand on purpose, as what the tables were
// meant to give.

using Kind = Prefilter::Kind;
constexpr Kind kNone = Kind::kNone;
constexpr Kind kExact = Kind::kExact;
constexpr Kind kRequired = Kind::kRequired;
constexpr Place kStart = Place::kStart;
constexpr Place kEnd = Place::kEnd;
constexpr Place kWhole = Place::kWhole;
constexpr Place kAnywhere = Place::kAnywhere;

struct PrefilterRow {
  const char* rule;
  int branch;  // -1: the rule's own test
  Kind kind;
  std::vector<Condition> conditions;
};

// For each test of the chain: what its prefilter decides. Exact: the
// condition decides alone; required: the conditions rule subjects out and
// the engine decides the rest.
// clang-format off
const PrefilterRow kPrefilterRows[] = {
  {"facebook_photo", -1, kRequired, {{kEnd, {".akamaihd.net/", "fbcdn-profile-a.akamaihd.net/", "profile.ak.fbcdn.net/"}}, {kAnywhere, {"fbcdn-profile-a.akamaihd.net", "fbcdn-sphotos-", "profile.ak.fbcdn.net"}}}},
  {"facebook_photo", 0, kRequired, {{kAnywhere, {"profile-ak-"}}}},
  {"facebook_photo", 1, kRequired, {{kAnywhere, {"photos-ak-"}}}},
  {"youtube_video", -1, kExact, {{kEnd, {"googlevideo.com/", "youtube.com/"}}}},
  {"youtube_video", 0, kRequired, {{kAnywhere, {"/get_video?", "/videoplay?", "/videoplayback?"}}, {kAnywhere, {"id="}}}},
  {"banner_swap", -1, kRequired, {{kStart, {"http://ads"}}, {kAnywhere, {"example/images/300x250"}}}},
  {"facebook_video", -1, kExact, {{kStart, {"http://video.ak.fbcdn.net"}}}},
  {"facebook_video", 0, kRequired, {{kAnywhere, {"?"}}}},
  {"fourshared_file", -1, kRequired, {{kEnd, {".4shared.com/"}}, {kStart, {"http://dc"}}}},
  {"fourshared_file", 0, kRequired, {{kAnywhere, {"download/"}}}},
  {"speedtest_probe", -1, kRequired, {{kStart, {"http://"}}, {kAnywhere, {"/speedtest/"}}}},
  {"speedtest_probe", 0, kExact, {{kAnywhere, {".jpg?x=", ".txt?x="}}}},
  {"firefox_installer", -1, kExact, {{kAnywhere, {"firefox/releases"}}}},
  {"firefox_installer", 0, kExact, {{kAnywhere, {"/win32/en-US/"}}}},
  {"firefox_installer", 1, kExact, {{kAnywhere, {"/win32/id/"}}}},
  {"twitter_image", -1, kExact, {{kEnd, {"twimg.com/"}}}},
  {"twitter_image", 0, kExact, {{kStart, {"http://a0.", "http://a1.", "http://a2.", "http://a3.", "http://a4.", "http://a5.", "http://a6.", "http://a7.", "http://a8.", "http://a9."}}}},
  {"orkut_image", -1, kExact, {{kEnd, {"orkut.com/"}}}},
  {"orkut_image", 0, kRequired, {{kStart, {"http://img", "http://static"}}}},
  {"youtube_thumbnail", -1, kExact, {{kEnd, {"ytimg.com/"}}}},
  {"youtube_thumbnail", 0, kRequired, {{kStart, {"http://i"}}}},
  {"google_photo", -1, kExact, {{kEnd, {"ggpht.com/"}}}},
  {"google_photo", 0, kRequired, {{kStart, {"http://lh"}}}},
  {"google_thumbnail", -1, kRequired, {{kEnd, {".gstatic.com/"}}, {kStart, {"http://t"}}}},
  {"tumblr_media", -1, kRequired, {{kEnd, {"media.tumblr.com/"}}, {kStart, {"http://"}}}},
  {"photobucket_image", -1, kExact, {{kEnd, {"photobucket.com/"}}}},
  {"photobucket_image", 0, kRequired, {{kStart, {"http://i", "http://th"}}}},
  {"blogspot_image", -1, kRequired, {{kEnd, {"blogspot.com/"}}, {kStart, {"http://"}}}},
  {"avast_update", -1, kExact, {{kEnd, {"avast.com/"}}}},
  {"avast_update", 0, kExact, {{kStart, {"http://download"}}}},
  {"avg_update", -1, kExact, {{kEnd, {"avg.com/", "avg.cz/"}}}},
  {"avg_update", 0, kRequired, {{kStart, {"http://b", "http://backup-update", "http://update"}}, {kAnywhere, {".avg.com/softw/", ".avg.cz/softw/"}}}},
  {"vimeo_video", -1, kExact, {{kEnd, {"vimeo.com/"}}}},
  {"vimeo_video", 0, kRequired, {{kStart, {"http://av.vimeo.com/"}}, {kAnywhere, {"&aksessionid=", "?aksessionid="}}}},
  {"metacafe_video", -1, kExact, {{kEnd, {"mccont.com/"}}}},
  {"metacafe_video", 0, kRequired, {{kStart, {"http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%"}}, {kAnywhere, {"mp4?"}}}},
  {"bliptv_video", -1, kExact, {{kEnd, {"blip.tv/"}}}},
  {"bliptv_video", 0, kRequired, {{kAnywhere, {"video"}}, {kAnywhere, {"m4v"}}}},
  {"globo_video", -1, kExact, {{kWhole, {"http://flv.globo.com/"}}}},
  {"globo_video", 0, kExact, {{kAnywhere, {".mp4"}}}},
  {"uol_media", -1, kRequired, {{kEnd, {".mais.uol.com.br/"}}, {kStart, {"http://storage", "http://thumb", "http://video"}}}},
  {"uol_media", 0, kExact, {{kAnywhere, {".flv?", ".jpg?", ".mp4?"}}}},
  {"porntube_video", -1, kExact, {{kWhole, {"http://cdn1.porntube.com/"}}}},
  {"porntube_video", 0, kExact, {{kAnywhere, {".m4v?"}}}},
  {"redtube_media", -1, kRequired, {{kEnd, {".redtube.com/"}}, {kStart, {"http://img", "http://videos.cdn"}}}},
  {"xvideos_video", -1, kRequired, {{kEnd, {".xvideos.com/"}}, {kStart, {"http://porn"}}}},
  {"xvideos_video", 0, kExact, {{kAnywhere, {".flv?"}}}},
  {"pornhub_cdn_group", -1, kExact, {{kEnd, {"phncdn.com/"}}}},
  {"pornhub_cdn_group", 0, kRequired, {{kEnd, {"com/"}}, {kStart, {"http://cdn"}}, {kAnywhere, {".image.pornhub.phncdn", ".static.pornhub.phncdn"}}}},
  {"pornhub_cdn_group", 1, kRequired, {{kEnd, {"com/"}}, {kStart, {"http://cdn"}}, {kAnywhere, {"a.video.pornhub.phncdn", "b.video.pornhub.phncdn"}}}},
  {"pornhub_cdn_group", 2, kRequired, {{kEnd, {"com/"}}, {kStart, {"http://cdn"}}, {kAnywhere, {".image.tube8.phncdn", ".static.tube8.phncdn"}}}},
  {"pornhub_cdn_group", 3, kRequired, {{kEnd, {"com/"}}, {kStart, {"http://cdn"}}, {kAnywhere, {".image.keezmovies.phncdn", ".public.keezmovies.phncdn", ".static.keezmovies.phncdn"}}}},
  {"pornhub_cdn_group", 4, kRequired, {{kEnd, {"com/"}}, {kStart, {"http://cdn"}}, {kAnywhere, {".image.extremetube.phncdn", ".public.extremetube.phncdn", ".static.extremetube.phncdn"}}}},
  {"pornhub_cdn_group", 5, kRequired, {{kEnd, {"com/"}}, {kStart, {"http://cdn"}}, {kAnywhere, {".image.spankwire.phncdn", ".public.spankwire.phncdn", ".static.spankwire.phncdn"}}}},
  {"pornhub_stream", -1, kRequired, {{kEnd, {".pornhub.com/"}}, {kStart, {"http://nyc-v"}}}},
  {"pornhub_stream", 0, kExact, {{kAnywhere, {".flv?"}}}},
  {"msn_video", -1, kRequired, {{kStart, {"http://content", "http://img"}}, {kAnywhere, {"catalog"}}}},
  {"videobb_video", -1, kRequired, {{kEnd, {".videobb.com/"}}, {kStart, {"http://s"}}}},
  {"sourceforge_file", -1, kRequired, {{kEnd, {".dl.sourceforge.net/"}}, {kStart, {"http://"}}}},
  {"sourceforge_file", 0, kExact, {{kStart, {"project/"}}}},
};
// clang-format on

TEST(StoreKeyPatterns, PrefilterDecisions) {
  std::size_t row = 0;
  for (const Rule& rule : store_key_chain()) {
    for (int b = -1; b < static_cast<int>(kMaxBranches); ++b) {
      const ::Test& test = b < 0 ? rule.test : rule.branches[static_cast<std::size_t>(b)].test;
      if ((b >= 0 && rule.branches[static_cast<std::size_t>(b)].key.host == nullptr) ||
          test.subject == Subject::kNone) {
        continue;
      }
      SCOPED_TRACE(std::string(rule.name) + " " + std::to_string(b) + ": " + test.pattern);
      ASSERT_LT(row, std::size(kPrefilterRows)) << "a test without a row";
      const PrefilterRow& want = kPrefilterRows[row++];
      ASSERT_EQ(std::string(want.rule), rule.name);
      ASSERT_EQ(want.branch, b);
      const CompiledPattern compiled(test.pattern);
      EXPECT_TRUE(compiled.compiled()) << "the syntax does not read it";
      EXPECT_EQ(want.kind, compiled.prefilter().kind());
      EXPECT_EQ(want.conditions, compiled.prefilter().conditions());
    }
  }
  EXPECT_EQ(std::size(kPrefilterRows), row) << "a row without a test";
}

struct PlacementRow {
  const char* rule;
  Placement placement;
};

// For each rule: where the index places it. None is tried for every
// request.
// clang-format off
const PlacementRow kPlacementRows[] = {
  {"facebook_photo", Placement::kByEnding},
  {"youtube_video", Placement::kByEnding},
  {"banner_swap", Placement::kByBeginning},
  {"facebook_video", Placement::kByBeginning},
  {"fourshared_file", Placement::kByEnding},
  {"speedtest_probe", Placement::kScreened},
  {"firefox_installer", Placement::kScreened},
  {"twitter_image", Placement::kByEnding},
  {"orkut_image", Placement::kByEnding},
  {"youtube_thumbnail", Placement::kByEnding},
  {"google_photo", Placement::kByEnding},
  {"google_thumbnail", Placement::kByEnding},
  {"tumblr_media", Placement::kByEnding},
  {"photobucket_image", Placement::kByEnding},
  {"blogspot_image", Placement::kByEnding},
  {"avast_update", Placement::kByEnding},
  {"avg_update", Placement::kByEnding},
  {"vimeo_video", Placement::kByEnding},
  {"metacafe_video", Placement::kByEnding},
  {"bliptv_video", Placement::kByEnding},
  {"globo_video", Placement::kByEnding},
  {"uol_media", Placement::kByEnding},
  {"porntube_video", Placement::kByEnding},
  {"redtube_media", Placement::kByEnding},
  {"xvideos_video", Placement::kByEnding},
  {"pornhub_cdn_group", Placement::kByEnding},
  {"pornhub_stream", Placement::kByEnding},
  {"msn_video", Placement::kByBeginning},
  {"videobb_video", Placement::kByEnding},
  {"sourceforge_file", Placement::kByEnding},
};
// clang-format on

TEST(RuleIndex, Placements) {
  ASSERT_EQ(std::size(kPlacementRows), store_key_chain().size());
  for (std::size_t r = 0; r < store_key_chain().size(); ++r) {
    const Rule& rule = store_key_chain()[r];
    SCOPED_TRACE(rule.name);
    ASSERT_EQ(std::string(kPlacementRows[r].rule), rule.name);
    EXPECT_EQ(kPlacementRows[r].placement,
              place_rule(rule.test.subject, CompiledPattern(rule.test.pattern)));
  }
}

// The rules the index passes on to the chain for some URLs: the rules
// whose tests the URL could meet, found by its domain's last seven bytes,
// its host's first three, or a text anywhere in it (which lets all the
// screened rules through); every rule for a URL too short to look up.
TEST(RuleIndex, Candidates) {
  std::vector<CompiledPattern> tests;
  for (const Rule& rule : store_key_chain()) {
    tests.emplace_back(rule.test.pattern);
  }
  std::vector<RuleIndex::Entry> entries;
  for (std::size_t r = 0; r < tests.size(); ++r) {
    entries.push_back({store_key_chain()[r].test.subject, &tests[r]});
  }
  const RuleIndex index(entries);
  auto names = [&](const std::string& url) {
    std::vector<std::string> out;
    const RuleMask set = index.candidates(url, get_domain(url));
    for (std::size_t r = 0; r < tests.size(); ++r) {
      if (set & (RuleMask{1} << r)) {
        out.emplace_back(store_key_chain()[r].name);
      }
    }
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(Names{}, names("http://www.example.com/index.html"));
  // "ytimg.com/" and "twimg.com/" end alike
  EXPECT_EQ((Names{"twitter_image", "youtube_thumbnail"}), names("http://i1.ytimg.com/vi/x/1.jpg"));
  EXPECT_EQ((Names{"youtube_video", "porntube_video", "redtube_media"}),
            names("http://www.youtube.com/watch?v=1"));
  // by its beginning, and by its ending
  EXPECT_EQ((Names{"facebook_photo", "facebook_video"}),
            names("http://video.ak.fbcdn.net/v.mp4?x=1"));
  EXPECT_EQ(Names{"msn_video"}, names("http://img1.catalog.video.msn.com/a"));
  EXPECT_EQ((Names{"speedtest_probe", "firefox_installer"}),
            names("http://www.example.com/speedtest/a.jpg?x=1"));
  // The ending of the domain as a search sees it: up to a NUL.
  EXPECT_EQ(Names{}, names("http://a1.twimg.com\0/x"s));
  EXPECT_EQ((Names{"twitter_image", "youtube_thumbnail"}), names("http://a1.twimg.com/\0x"s));
  EXPECT_EQ(store_key_chain().size(), names("http://a/").size());
}

}  // namespace
