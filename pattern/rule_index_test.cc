#include "pattern/rule_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/url_toolkit.h"

namespace {

// A small chain of tests, one of each placement. (The store-key chain's
// own index is held to the same properties over its rows' examples in
// storekey/rule_index_test.cc.)
struct TestRow {
  Subject subject;
  const char* pattern;
  Placement placement;
};

// clang-format off
const TestRow kRows[] = {
  {Subject::kDomain, R"(twimg\.com/$)",                 Placement::kByEnding},     // ends "twimg.com/"
  {Subject::kDomain, R"(^http://t.\.gstatic\.com/$)",   Placement::kByEnding},     // ends ".gstatic.com/"
  {Subject::kUrl,    R"(^http://img[0-9]\.catalog)",     Placement::kByBeginning},  // "http://img0." ...
  {Subject::kDomain, R"(^http://video\.ak\.fbcdn\.net)", Placement::kByBeginning},  // no ending known
  {Subject::kUrl,    R"(/speedtest/.*\?x=)",             Placement::kScreened},     // "/speedtest/" anywhere
  {Subject::kPath,   R"(^project/)",                     Placement::kScreened},     // a path is in the URL
  {Subject::kDomain, R"(ab\.)",                          Placement::kScreened},     // too short to look up
  {Subject::kUrl,    R"(a*)",                            Placement::kAlways},       // nothing known
};
// clang-format on

struct SmallChain {
  std::vector<CompiledPattern> tests;
  RuleIndex index{{}};

  SmallChain() {
    for (const TestRow& row : kRows) {
      tests.emplace_back(row.pattern);
    }
    std::vector<RuleIndex::Entry> entries;
    for (std::size_t r = 0; r < tests.size(); ++r) {
      entries.push_back({kRows[r].subject, &tests[r]});
    }
    index = RuleIndex(entries);
  }
};

std::string_view subject_of(Subject subject, std::string_view url) {
  return subject == Subject::kDomain ? get_domain(url)
         : subject == Subject::kPath ? get_path(url, 'Y')
                                     : url;
}

TEST(RuleIndex, PlacesEachTestByWhatEveryMatchHolds) {
  for (const TestRow& row : kRows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(row.placement, place_rule(row.subject, CompiledPattern(row.pattern)));
  }
}

// Every rule whose test holds is a candidate; a rule placed by ending or
// beginning is passed over for URLs it cannot meet, the screened rules
// (together) for URLs that hold none of their texts; every rule for a URL
// too short to look up.
TEST(RuleIndex, CandidatesHoldEveryRuleThatHolds) {
  const SmallChain chain;
  const RuleMask screened = RuleMask{1} << 4 | RuleMask{1} << 5 | RuleMask{1} << 6;
  const RuleMask always = RuleMask{1} << 7;
  const struct {
    std::string url;
    RuleMask candidates;
  } cases[] = {
      {"http://a1.twimg.com/x.jpg", RuleMask{1} << 0 | always},
      {"http://t0.gstatic.com/images?q=1", RuleMask{1} << 1 | always},
      {"http://img1.catalog.video.msn.com/a", RuleMask{1} << 2 | always},
      {"http://video.ak.fbcdn.net:8080/v.mp4", RuleMask{1} << 3 | always},
      {"http://www.example.com/speedtest/a.jpg?x=1", screened | always},
      {"http://mirror.example.net/project/a.tar.gz", screened | always},
      {"http://www.ab.example.org/", screened | always},
      {"http://www.example.com/index.html", always},
      {"http://a/", (RuleMask{1} << 8) - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const RuleMask got = chain.index.candidates(c.url, get_domain(c.url));
    EXPECT_EQ(c.candidates, got);
    for (std::size_t r = 0; r < std::size(kRows); ++r) {
      if (chain.tests[r].search(subject_of(kRows[r].subject, c.url))) {
        EXPECT_NE(got & (RuleMask{1} << r), 0u) << kRows[r].pattern;
      }
    }
  }
}

}  // namespace
