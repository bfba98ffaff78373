#include "storekey/store_key_chain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "pattern/compiled_pattern.h"
#include "helperkit/url_toolkit.h"
#include "storekey/key_recipes.h"

namespace {

// Key hosts that two rules share: a Twitter image and a YouTube thumbnail
// with equal paths and queries get one key, and so do a Pornhub stream and
// the video file that it spells.
constexpr char kFacebookPhotoHost[] = "facebook.photo.vandrel";
constexpr char kFourSharedHost[] = "4shared.xCache";
constexpr char kFirefoxHost[] = "firefox.xCache";
constexpr char kThumbnailHost[] = "youtube.thumbnail.vandrel";
constexpr char kPornhubVideoHost[] = "pornhub.video.vandrel";

constexpr Test kNoTest = {Subject::kNone, ""};

// Shorthands for the table (the recipes themselves are ::path_key etc.).
constexpr Test on_domain(const char* pattern) { return {Subject::kDomain, pattern}; }
constexpr Test on_url(const char* pattern) { return {Subject::kUrl, pattern}; }
constexpr Test on_path(const char* pattern) { return {Subject::kPath, pattern}; }

constexpr Key path_key(const char* host) { return {Recipe::kPathKey, host, "", ""}; }
constexpr Key path_and_query_key(const char* host) { return {Recipe::kPathAndQueryKey, host, "", ""}; }
constexpr Key file_key(const char* host, const char* prefix) { return {Recipe::kFileKey, host, prefix, ""}; }
constexpr Key folder_key(const char* host, const char* prefix) { return {Recipe::kFolderKey, host, prefix, ""}; }
constexpr Key offset_key(const char* host, const char* separator, const char* parameter) {
  return {Recipe::kOffsetKey, host, separator, parameter};
}

// The chain. The host names in the patterns are this deployment's; the shapes (subject,
// anchors, counts, escaped or unescaped dots) are deliberate, including the
// odd ones marked below: a "." left unescaped matches any byte.
// clang-format off
const Rule kStoreKeyChain[] = {
  { "facebook_photo", Kind::kClaiming,
    on_domain(R"((profile\.ak\.fbcdn\.net|fbcdn-profile-a\.akamaihd\.net|fbcdn-sphotos-.\.akamaihd\.net)/$)"),
    { { "", on_url(R"(h?profile-ak-.{4}/)"), file_key(kFacebookPhotoHost, "profile/") },
      { "", on_url(R"(h?photos-ak-.{4}/)"),  folder_key(kFacebookPhotoHost, "photos/") } } },

  { "youtube_video", Kind::kClaiming,
    on_domain(R"((youtube\.com|googlevideo\.com)/$)"),
    { { "", on_url(R"(/(get_video|videoplayback|videoplay)\?.*id=)"),
        {Recipe::kYoutubeVideoKey, "youtube.video.vandrel", "", ""} } } },

  // The ad host's dots stay unescaped.
  { "banner_swap", Kind::kSingle,
    on_url("^http://" VANDREL_BANNER_HOST "/images/300x250"),
    { { "", kNoTest, {Recipe::kReplacementImage, "", "", ""} } } },

  // Nothing required after the host name: a port or more letters may follow.
  { "facebook_video", Kind::kClaiming,
    on_domain(R"(^http://video\.ak\.fbcdn\.net)"),
    { { "", on_url(R"(.*\?)"), file_key("facebook.video.xCache", "") } } },

  // Branch b has no test: a claimed request always gets a key.
  { "fourshared_file", Kind::kClaiming,
    on_domain(R"(^http://dc[0-9]*\.4shared\.com/$)"),
    { { "", on_url(R"(download/.*\?)"), path_key(kFourSharedHost) },
      { "", kNoTest,                    folder_key(kFourSharedHost, "") } } },

  // Combined: claims nothing when the second test fails.
  { "speedtest_probe", Kind::kCombined,
    on_url(R"(^http://.*/speedtest/.*$)"),
    { { "", on_url(R"(\.(jpg|txt)\?x=)"), path_key("speedtest.xCache") } } },

  // Claims on any host, shadowing every later rule.
  { "firefox_installer", Kind::kClaiming,
    on_url(R"((firefox/releases))"),
    { { "", on_url(R"(/win32/en-US/)"), file_key(kFirefoxHost, "win32/en-US/") },
      { "", on_url(R"(/win32/id/)"),    file_key(kFirefoxHost, "win32/id/") } } },

  { "twitter_image", Kind::kClaiming,
    on_domain(R"(twimg\.com/$)"),
    { { "", on_domain(R"(^http://a[0-9]\.)"), path_and_query_key(kThumbnailHost) } } },

  { "orkut_image", Kind::kClaiming,
    on_domain(R"(orkut\.com/$)"),
    { { "", on_domain(R"(^http://(img|static)[0-9]\.)"), path_and_query_key("orkut.image.vandrel") } } },

  // "(|.)": the letter alone or followed by one more character.
  { "youtube_thumbnail", Kind::kClaiming,
    on_domain(R"(ytimg\.com/$)"),
    { { "", on_domain(R"(^http://i(|.)\.)"), path_and_query_key(kThumbnailHost) } } },

  { "google_photo", Kind::kClaiming,
    on_domain(R"(ggpht\.com/$)"),
    { { "", on_domain(R"(^http://lh.\.)"), path_and_query_key("google.photo.vandrel") } } },

  { "google_thumbnail", Kind::kSingle,
    on_domain(R"(^http://t.\.gstatic\.com/$)"),
    { { "", kNoTest, path_and_query_key("google.thumbnail.vandrel") } } },

  { "tumblr_media", Kind::kSingle,
    on_domain(R"(^http://(|.{1,2}\.)media\.tumblr\.com/$)"),
    { { "", kNoTest, path_and_query_key("tumblr.media.vandrel") } } },

  { "photobucket_image", Kind::kClaiming,
    on_domain(R"(photobucket\.com/$)"),
    { { "", on_domain(R"(^http://(i|th).{1,4}\.)"), path_and_query_key("photobucket.image.vandrel") } } },

  // The dot between "bp" and "blogspot" is unescaped.
  { "blogspot_image", Kind::kSingle,
    on_domain(R"(^http://.\.bp.blogspot\.com/$)"),
    { { "", kNoTest, path_and_query_key("blogspot.image.vandrel") } } },

  // No dot required after "download".
  { "avast_update", Kind::kClaiming,
    on_domain(R"(avast\.com/$)"),
    { { "", on_domain(R"(^http://download)"), path_and_query_key("avast.update.vandrel") } } },

  { "avg_update", Kind::kClaiming,
    on_domain(R"(avg\.(com|cz)/$)"),
    { { "", on_url(R"(^http://(update|b.|backup-update)\.avg\.(com|cz)/softw/)"),
        file_key("avg.update.vandrel", "") } } },

  { "vimeo_video", Kind::kClaiming,
    on_domain(R"(vimeo\.com/$)"),
    { { "", on_url(R"(^http://av\.vimeo\.com/.*[&?]aksessionid=)"), path_key("vimeo.video.vandrel") } } },

  // No dot required before "mccont".
  { "metacafe_video", Kind::kClaiming,
    on_domain(R"(mccont\.com/$)"),
    { { "", on_url(R"(^http://v\.mccont\.com/ItemFiles/%5BFrom%20www\.metacafe\.com%5D%.{21}mp4\?)"),
        path_key("metacafe.video.vandrel") } } },

  { "bliptv_video", Kind::kClaiming,
    on_domain(R"(blip\.tv/$)"),
    { { "", on_url(R"(video.*m4v)"), offset_key("bliptv.video.vandrel", "?start=", "start") } } },

  { "globo_video", Kind::kClaiming,
    on_domain(R"(^http://flv\.globo\.com/$)"),
    { { "", on_url(R"(\.mp4)"), path_key("globo.video.vandrel") } } },

  { "uol_media", Kind::kClaiming,
    on_domain(R"(^http://(video.{1,2}|thumb|storage)\.mais\.uol\.com\.br/$)"),
    { { "", on_url(R"(\.(mp4|flv|jpg)\?)"), path_key("uol.media.vandrel") } } },

  { "porntube_video", Kind::kClaiming,
    on_domain(R"(^http://cdn1\.porntube\.com/$)"),
    { { "", on_url(R"(\.m4v\?)"), offset_key("porntube.video.vandrel", "?start=", "ec_seek") } } },

  { "redtube_media", Kind::kSingle,
    on_domain(R"(^http://(img..|videos\.cdn.{0,1})\.redtube\.com/$)"),
    { { "", kNoTest, offset_key("redtube.media.vandrel", "?start=", "ec_seek") } } },

  { "xvideos_video", Kind::kClaiming,
    on_domain(R"(^http://porn.{1,3}\.xvideos\.com/$)"),
    { { "", on_url(R"(\.flv\?)"), offset_key("xvideos.video.vandrel", "?start=", "fs") } } },

  // A group: the members are single rules with names of their own. The dot
  // before "com" is unescaped in every member.
  { "pornhub_cdn_group", Kind::kGroup,
    on_domain(R"(phncdn\.com/$)"),
    { { "pornhub_image",     on_domain(R"(^http://cdn.\.(image|static)\.pornhub\.phncdn.com/$)"),
        path_key("pornhub.image.vandrel") },
      { "pornhub_video",     on_domain(R"(^http://cdn.[ab]\.video\.pornhub\.phncdn.com/$)"),
        offset_key(kPornhubVideoHost, "?fs=", "fs") },
      { "tube8_image",       on_domain(R"(^http://cdn.\.(image|static)\.tube8\.phncdn.com/$)"),
        path_key("tube8.image.vandrel") },
      { "keezmovies_media",  on_domain(R"(^http://cdn.\.(image|static|public)\.keezmovies\.phncdn.com/$)"),
        offset_key("keezmovies.media.vandrel", "?start=", "start") },
      { "extremetube_media", on_domain(R"(^http://cdn.\.(image|static|public)\.extremetube\.phncdn.com/$)"),
        offset_key("extremetube.media.vandrel", "?start=", "start") },
      { "spankwire_media",   on_domain(R"(^http://cdn.\.(image|static|public)\.spankwire\.phncdn.com/$)"),
        offset_key("spankwire.media.vandrel", "?start=", "start") } } },

  { "pornhub_stream", Kind::kClaiming,
    on_domain(R"(^http://nyc-v.{1,2}\.pornhub\.com/$)"),
    { { "", on_url(R"(\.flv\?)"), {Recipe::kStreamKey, kPornhubVideoHost, "", ""} } } },

  // Tested on U, not D; every dot of the host unescaped.
  { "msn_video", Kind::kSingle,
    on_url(R"(^http://(img|content).{1,2}.catalog.video.msn.com/)"),
    { { "", kNoTest, path_and_query_key("msn.video.vandrel") } } },

  { "videobb_video", Kind::kSingle,
    on_domain(R"(^http://s[0-9]{0,3}\.videobb\.com/$)"),
    { { "", kNoTest, {Recipe::kVideobbKey, "videobb.video.vandrel", "", ""} } } },

  // The branch tests the query-less path, not U.
  { "sourceforge_file", Kind::kClaiming,
    on_domain(R"(^http://.*\.dl\.sourceforge\.net/$)"),
    { { "", on_path(R"(^project/)"), path_key("sourceforge.file.vandrel") } } },
};
// clang-format on

constexpr std::size_t kRuleCount = std::size(kStoreKeyChain);

// The three subjects of one request, each cut at its first NUL byte, as a C
// string search sees it. `one_line`: none of them holds a newline (always so
// for a request line), which lets every test skip that check. The path is
// found only when a test asks for it: one rule's branch does.
struct Subjects {
  std::string_view request;  // the URL as the loop passed it, not cut
  std::string_view url;
  std::string_view domain;
  bool one_line;

  std::string_view of(Subject subject) const {
    switch (subject) {
      case Subject::kDomain:
        return domain;
      case Subject::kUrl:
        return url;
      case Subject::kPath:
        return one_line ? get_path(request, 'Y') : cut_at_nul(get_path(request, 'Y'));
      case Subject::kNone:
        break;
    }
    return {};
  }
};

// The reply of a branch that holds: its key, or nothing for the YouTube
// pass-through.
std::optional<std::string> build_key(const Key& key, std::string_view url) {
  switch (key.recipe) {
    case Recipe::kPathKey:
      return ::path_key(url, key.host);
    case Recipe::kPathAndQueryKey:
      return ::path_and_query_key(url, key.host);
    case Recipe::kFileKey:
      return ::file_key(url, key.host, key.text);
    case Recipe::kFolderKey:
      return ::folder_key(url, key.host, key.text);
    case Recipe::kOffsetKey:
      return ::offset_key(url, key.host, key.text, key.parameter);
    case Recipe::kYoutubeVideoKey:
      return youtube_video_key(url, key.host);
    case Recipe::kVideobbKey:
      return videobb_key(url, key.host);
    case Recipe::kStreamKey:
      return stream_key(url, key.host);
    case Recipe::kReplacementImage:
      return std::string(VANDREL_BANNER_IMAGE);
  }
  return std::nullopt;
}

// A set of rules, bit r for kStoreKeyChain[r].
using RuleSet = std::uint64_t;
static_assert(kRuleCount <= 64, "RuleSet holds one bit per rule");
constexpr RuleSet kAllRules = kRuleCount == 64 ? ~RuleSet{0} : (RuleSet{1} << kRuleCount) - 1;

// Runs the chain; `holds(rule, branch, subject, one_line)` makes one test,
// `branch` being -1 for the rule's own test. `candidates(url, domain, one_line)`
// returns the rules whose own test can hold at all; the others are passed
// over as rules whose test failed.
template <typename Holds, typename Candidates>
Rewrite run_chain(std::string_view url, std::string_view domain, Holds holds, Candidates candidates) {
  // A request line (no NUL, no newline) with its own domain, as the request
  // loop passes them, needs no cutting and no further checks; anything else
  // takes the general path.
  const bool one_line = is_plain_line(url) && domain.data() == url.data() && domain.size() <= url.size();
  const Subjects subjects = one_line ? Subjects{url, url, domain, true}
                                     : Subjects{url, cut_at_nul(url), cut_at_nul(domain), false};
  RuleSet left = candidates(subjects.url, subjects.domain, one_line);
  while (left != 0) {
    const auto r = static_cast<std::size_t>(std::countr_zero(left));
    left &= left - 1;
    const Rule& rule = kStoreKeyChain[r];
    if (!holds(r, -1, subjects.of(rule.test.subject), one_line)) {
      continue;
    }
    for (std::size_t b = 0; b < kMaxBranches && rule.branches[b].key.host != nullptr; ++b) {
      const Branch& branch = rule.branches[b];
      if (branch.test.subject != Subject::kNone &&
          !holds(r, static_cast<int>(b), subjects.of(branch.test.subject), one_line)) {
        continue;
      }
      Rewrite result;
      result.rule = *branch.name != '\0' ? branch.name : rule.name;
      if (std::optional<std::string> key = build_key(branch.key, url)) {
        result.changed = true;
        result.reply = std::move(*key);
      }
      return result;
    }
    if (rule.kind != Kind::kCombined) {
      return Rewrite{rule.name, false, {}};  // claimed: no later rule is tried
    }
  }
  return Rewrite{};
}

// Every pattern of the chain, compiled once, at first use.
struct CompiledRule {
  std::vector<CompiledPattern> tests;  // [0] the rule's test, [1 + b] branch b's
};

// Most rules test the domain for its last bytes ("twimg\.com/$", or
// "^http://porn.{1,3}\.xvideos\.com/$", which needs ".xvideos.com/" at the
// end), and a few test how the URL begins ("^http://video\.ak\.fbcdn\.net"
// on the domain, which is where the URL begins too). Their prefilters say
// so; the index groups those rules by the last kTailLength bytes of the
// endings they need, and by the bytes from kHeadStart to kHeadEnd of the
// beginnings, so that for a request of one line only the rules whose ending
// or beginning could match it, and the rules that the index knows nothing
// about, are tried. Derived from the compiled patterns alone, it cannot
// drift from them.
constexpr std::size_t kTailLength = 7;
constexpr std::size_t kHeadStart = 7;  // the host's first bytes, after "http://"
constexpr std::size_t kHeadEnd = 10;

// The keys are made of whole loads (bytes 0..3 and 3..6 of the tail, bytes
// 0..1 and 2 of the head): a copy of seven or three bytes into a word is
// stored in pieces and read back whole, which stalls the load.
static_assert(kTailLength == 7 && kHeadEnd - kHeadStart == 3, "the keys below take these lengths");

std::uint64_t tail_key(std::string_view text) {
  const char* tail = text.data() + text.size() - kTailLength;
  std::uint32_t front = 0;
  std::uint32_t back = 0;
  std::memcpy(&front, tail, 4);
  std::memcpy(&back, tail + 3, 4);
  return std::uint64_t{front} | std::uint64_t{back} << 32;
}

std::uint64_t head_key(std::string_view text) {
  std::uint16_t front = 0;
  std::memcpy(&front, text.data() + kHeadStart, 2);
  const auto last = static_cast<unsigned char>(text[kHeadStart + 2]);
  return std::uint64_t{front} | std::uint64_t{last} << 16;
}

// An open-addressing hash table from keys to rule sets, probed linearly:
// one multiply and usually one compare per look-up.
class RuleTable {
 public:
  explicit RuleTable(const std::vector<std::pair<std::uint64_t, RuleSet>>& entries) {
    std::size_t size = 16;
    while (size < 4 * entries.size()) {
      size *= 2;
    }
    slots_.resize(size);
    shift_ = 64 - std::countr_zero(size);
    for (const auto& [key, bit] : entries) {
      for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at].rules == 0 || slots_[at].key == key) {
          slots_[at].key = key;
          slots_[at].rules |= bit;
          break;
        }
      }
    }
  }

  RuleSet find(std::uint64_t key) const {
    for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].rules == 0) {
        return 0;
      }
      if (slots_[at].key == key) {
        return slots_[at].rules;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    RuleSet rules = 0;  // 0: an empty slot
  };
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> shift_);
  }
  std::vector<Slot> slots_;  // a power of two, at most a quarter full
  int shift_ = 64;           // 64 - log2(slots_.size())
};

struct RuleIndex {
  RuleSet always = 0;  // rules tried for every request
  // Rules that neither table can pick but whose tests need one of a few
  // literals anywhere (".../speedtest/...", "firefox/releases"): tried when
  // the URL holds one of them, which one pass over it tells.
  RuleSet screened = 0;
  AnyLiteralFinder screen;
  RuleTable by_tail;
  RuleTable by_head;

  RuleSet candidates(std::string_view url, std::string_view domain, bool one_line) const {
    if (!one_line || domain.size() < kTailLength || url.size() < kHeadEnd) {
      return kAllRules;
    }
    const RuleSet anywhere = screened != 0 && screen.found_in(url) ? screened : 0;
    return always | anywhere | by_tail.find(tail_key(domain)) | by_head.find(head_key(url));
  }
};

const std::vector<CompiledRule>& compiled_chain();

// The texts that a subject must end with (`ends`) or begin with, when its
// test's prefilter knows them; nothing when it does not.
const std::vector<std::string>* needed_texts(const Prefilter& p, bool ends) {
  if (p.kind == Prefilter::Kind::kExact && (ends ? p.at_end : p.at_start)) {
    return &p.literals;  // the subject ends (begins) with, or equals, one of them
  }
  if (p.kind == Prefilter::Kind::kRequired && !(ends ? p.ends : p.starts).empty()) {
    return ends ? &p.ends : &p.starts;
  }
  return nullptr;
}

bool all_at_least(const std::vector<std::string>* texts, std::size_t length) {
  return texts != nullptr && std::all_of(texts->begin(), texts->end(),
                                         [&](const std::string& t) { return t.size() >= length; });
}

[[gnu::hot]] const RuleIndex& rule_index() {
  static const RuleIndex index = [] {
    std::vector<std::pair<std::uint64_t, RuleSet>> tails;
    std::vector<std::pair<std::uint64_t, RuleSet>> heads;
    RuleSet always = 0;
    RuleSet screened = 0;
    std::vector<std::string> anywhere;
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const RuleSet bit = RuleSet{1} << r;
      const Prefilter& p = compiled_chain()[r].tests[0].prefilter();
      const Subject subject = kStoreKeyChain[r].test.subject;
      const std::vector<std::string>* endings = needed_texts(p, /*ends=*/true);
      const std::vector<std::string>* beginnings = needed_texts(p, /*ends=*/false);
      if (subject == Subject::kDomain && all_at_least(endings, kTailLength)) {
        for (const std::string& ending : *endings) {
          tails.emplace_back(tail_key(ending), bit);
        }
      } else if ((subject == Subject::kDomain || subject == Subject::kUrl) &&
                 all_at_least(beginnings, kHeadEnd)) {
        // The domain is where the URL begins: the same bytes either way.
        for (const std::string& beginning : *beginnings) {
          heads.emplace_back(head_key(beginning), bit);
        }
      } else if (subject != Subject::kNone && p.kind != Prefilter::Kind::kNone && !p.literals.empty() &&
                 std::none_of(p.literals.begin(), p.literals.end(),
                              [](const std::string& l) { return l.empty(); })) {
        // One of them occurs in the subject, a part of the URL, so in the
        // URL.
        screened |= bit;
        anywhere.insert(anywhere.end(), p.literals.begin(), p.literals.end());
      } else {
        always |= bit;
      }
    }
    return RuleIndex{always, screened, AnyLiteralFinder(anywhere), RuleTable(tails), RuleTable(heads)};
  }();
  return index;
}

[[gnu::hot]] const std::vector<CompiledRule>& compiled_chain() {
  static const std::vector<CompiledRule> compiled = [] {
    std::vector<CompiledRule> rules(kRuleCount);
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const Rule& rule = kStoreKeyChain[r];
      rules[r].tests.emplace_back(rule.test.pattern);
      for (const Branch& branch : rule.branches) {
        rules[r].tests.emplace_back(branch.key.host != nullptr ? branch.test.pattern : "");
      }
    }
    return rules;
  }();
  return compiled;
}

}  // namespace

std::span<const Rule> store_key_chain() { return kStoreKeyChain; }

[[gnu::hot]] Rewrite rewrite_store_key(std::string_view url, std::string_view domain) {
  const std::vector<CompiledRule>& compiled = compiled_chain();
  const RuleIndex& index = rule_index();
  return run_chain(
      url, domain,
      [&](std::size_t rule, int branch, std::string_view subject, bool one_line) {
        const CompiledPattern& test = compiled[rule].tests[static_cast<std::size_t>(branch + 1)];
        // The subjects are already cut at NUL; a request line has no newline.
        return one_line ? test.matches_line(subject) : test.matches(subject);
      },
      [&](std::string_view url_subject, std::string_view domain_subject, bool one_line) {
        return index.candidates(url_subject, domain_subject, one_line);
      });
}

Rewrite rewrite_store_key_plain(std::string_view url, std::string_view domain) {
  return run_chain(
      url, domain,
      [](std::size_t rule, int branch, std::string_view subject, bool) {
        const Rule& r = kStoreKeyChain[rule];
        const Test& test = branch < 0 ? r.test : r.branches[static_cast<std::size_t>(branch)].test;
        return regexMatch(test.pattern, subject) == 1;
      },
      [](std::string_view, std::string_view, bool) { return kAllRules; });
}
