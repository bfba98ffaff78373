#include "storekey/store_key_chain.h"

#include <bit>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"
#include "pattern/compiled_pattern.h"
#include "storekey/key_recipes.h"
#include "storekey/rule_index.h"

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

constexpr Reach on_hosts(const char* domains) {
  return {domains, ""};
}
constexpr Reach on_paths(const char* patterns) {
  return {"", patterns};
}

constexpr Key path_key(const char* host) { return {Recipe::kPathKey, host, "", ""}; }
constexpr Key path_and_query_key(const char* host) { return {Recipe::kPathAndQueryKey, host, "", ""}; }
constexpr Key file_key(const char* host, const char* prefix) { return {Recipe::kFileKey, host, prefix, ""}; }
constexpr Key folder_key(const char* host, const char* prefix) { return {Recipe::kFolderKey, host, prefix, ""}; }
constexpr Key offset_key(const char* host, const char* separator, const char* parameter) {
  return {Recipe::kOffsetKey, host, separator, parameter};
}

// The chain. Each row holds the rule's tests and keys, where it can reach
// (the snippets' access lists) and its entry in the manual pages.
// The host names in the patterns are this deployment's; the shapes (subject,
// anchors, counts, escaped or unescaped dots) are deliberate, including the
// odd ones marked below: a "." left unescaped matches any byte.
// clang-format off
const Rule kStoreKeyChain[] = {
  { "facebook_photo", Kind::kClaiming,
    on_domain(R"((profile\.ak\.fbcdn\.net|fbcdn-profile-a\.akamaihd\.net|fbcdn-sphotos-.\.akamaihd\.net)/$)"),
    { { "", on_url(R"(h?profile-ak-.{4}/)"), file_key(kFacebookPhotoHost, "profile/") },
      { "", on_url(R"(h?photos-ak-.{4}/)"),  folder_key(kFacebookPhotoHost, "photos/") } },
    on_hosts(".fbcdn.net .akamaihd.net"),
    R"(Facebook profile pictures and photos on
.BR profile.ak.fbcdn.net ,
.B fbcdn\-profile\-a.akamaihd.net
and
.BI fbcdn\-sphotos\- X .akamaihd.net:
key
.BI http://facebook.photo.vandrel/profile/ FILE
or
.BI http://facebook.photo.vandrel/photos/ FOLDER / FILE .)" },

  { "youtube_video", Kind::kClaiming,
    on_domain(R"((youtube\.com|googlevideo\.com)/$)"),
    { { "", on_url(R"(/(get_video|videoplayback|videoplay)\?.*id=)"),
        {Recipe::kYoutubeVideoKey, "youtube.video.vandrel", "", ""} } },
    on_hosts(".youtube.com .googlevideo.com"),
    R"(YouTube and Google video: hosts ending in
.B youtube.com
or
.BR googlevideo.com ,
paths
.BR /videoplayback? ,
.B /get_video?\&
or
.B /videoplay?\&
with an
.B id
parameter: key
\fBhttp://youtube.video.vandrel/?id=\fIID\fB\:&quality=\fIITAG\fB\:&redirect_counter=\fR...\fB\:&begin=\fR...\fB\:&range=\fIRANGE\fR,
built from the id or video_id, itag or fmt, redirect_counter, begin and
range parameters; every other parameter and the host are left out.
A URL that holds
.B noflv=
and no
.B ptk=
gets no key.)" },

  // The ad host's dots stay unescaped.
  { "banner_swap", Kind::kSingle,
    on_url("^http://" VANDREL_BANNER_HOST "/images/300x250"),
    { { "", kNoTest, {Recipe::kReplacementImage, "", "", ""} } },
    on_hosts(VANDREL_BANNER_HOST),
    R"(Banners under
.B /images/300x250
on the ad server
.BR )" VANDREL_BANNER_HOST R"( :
the replacement image
.B )" VANDREL_BANNER_IMAGE R"(
(build-time settings, see below).)" },

  // Nothing required after the host name: a port or more letters may follow.
  { "facebook_video", Kind::kClaiming,
    on_domain(R"(^http://video\.ak\.fbcdn\.net)"),
    { { "", on_url(R"(.*\?)"), file_key("facebook.video.xCache", "") } },
    on_hosts(".fbcdn.net"),
    R"(Facebook video on
.B video.ak.fbcdn.net
(URLs with a query): key
.BI http://facebook.video.xCache/ FILE .)" },

  // Branch b has no test: a claimed request always gets a key.
  { "fourshared_file", Kind::kClaiming,
    on_domain(R"(^http://dc[0-9]*\.4shared\.com/$)"),
    { { "", on_url(R"(download/.*\?)"), path_key(kFourSharedHost) },
      { "", kNoTest,                    folder_key(kFourSharedHost, "") } },
    on_hosts(".4shared.com"),
    R"(4shared downloads and images on
.BI dc N .4shared.com:
key under
.BR http://4shared.xCache/ .)" },

  // Combined: claims nothing when the second test fails.
  { "speedtest_probe", Kind::kCombined,
    on_url(R"(^http://.*/speedtest/.*$)"),
    { { "", on_url(R"(\.(jpg|txt)\?x=)"), path_key("speedtest.xCache") } },
    on_paths("/speedtest/"),
    R"(Speed-test probe files on any host: a path through
.B /speedtest/
and a
.B .jpg?x=
or
.B .txt?x=
file; key
.BI http://speedtest.xCache/ PATH .)" },

  // Claims on any host, shadowing every later rule.
  { "firefox_installer", Kind::kClaiming,
    on_url(R"((firefox/releases))"),
    { { "", on_url(R"(/win32/en-US/)"), file_key(kFirefoxHost, "win32/en-US/") },
      { "", on_url(R"(/win32/id/)"),    file_key(kFirefoxHost, "win32/id/") } },
    on_paths("firefox/releases"),
    R"(Firefox installers on any host: every URL that holds
.B firefox/releases
is claimed; the
.B win32/en\-US
and
.B win32/id
installers get
.BI http://firefox.xCache/win32/en\-US/ FILE
and
.BI http://firefox.xCache/win32/id/ FILE ,
every other URL of the release tree gets no key.)" },

  { "twitter_image", Kind::kClaiming,
    on_domain(R"(twimg\.com/$)"),
    { { "", on_domain(R"(^http://a[0-9]\.)"), path_and_query_key(kThumbnailHost) } },
    on_hosts(".twimg.com"),
    R"(Twitter images on
.BI a N .twimg.com,
under the key host of
.BR youtube_thumbnail .)" },

  { "orkut_image", Kind::kClaiming,
    on_domain(R"(orkut\.com/$)"),
    { { "", on_domain(R"(^http://(img|static)[0-9]\.)"), path_and_query_key("orkut.image.vandrel") } },
    on_hosts(".orkut.com"),
    R"(Orkut images on
.BI img N .orkut.com
and
.BI static N .orkut.com.)" },

  // "(|.)": the letter alone or followed by one more character.
  { "youtube_thumbnail", Kind::kClaiming,
    on_domain(R"(ytimg\.com/$)"),
    { { "", on_domain(R"(^http://i(|.)\.)"), path_and_query_key(kThumbnailHost) } },
    on_hosts(".ytimg.com"),
    R"(YouTube thumbnails on
.B i.ytimg.com
and
.BI i X .ytimg.com:
key
.BI http://youtube.thumbnail.vandrel/ PATH ? QUERY .)" },

  { "google_photo", Kind::kClaiming,
    on_domain(R"(ggpht\.com/$)"),
    { { "", on_domain(R"(^http://lh.\.)"), path_and_query_key("google.photo.vandrel") } },
    on_hosts(".ggpht.com"),
    R"(Google user-content photos on
.BI lh N .ggpht.com.)" },

  { "google_thumbnail", Kind::kSingle,
    on_domain(R"(^http://t.\.gstatic\.com/$)"),
    { { "", kNoTest, path_and_query_key("google.thumbnail.vandrel") } },
    on_hosts(".gstatic.com"),
    R"(Google image thumbnails on
.BI t N .gstatic.com.)" },

  { "tumblr_media", Kind::kSingle,
    on_domain(R"(^http://(|.{1,2}\.)media\.tumblr\.com/$)"),
    { { "", kNoTest, path_and_query_key("tumblr.media.vandrel") } },
    on_hosts(".tumblr.com"),
    R"(Tumblr media on
.B media.tumblr.com
and
.IB NN .media.tumblr.com.)" },

  { "photobucket_image", Kind::kClaiming,
    on_domain(R"(photobucket\.com/$)"),
    { { "", on_domain(R"(^http://(i|th).{1,4}\.)"), path_and_query_key("photobucket.image.vandrel") } },
    on_hosts(".photobucket.com"),
    R"(Photobucket images on
.BI i NNN .photobucket.com
and
.BI th NNN .photobucket.com.)" },

  // The dot between "bp" and "blogspot" is unescaped.
  { "blogspot_image", Kind::kSingle,
    on_domain(R"(^http://.\.bp.blogspot\.com/$)"),
    { { "", kNoTest, path_and_query_key("blogspot.image.vandrel") } },
    on_hosts(".blogspot.com"),
    R"(Blogger images on
.IB N .bp.blogspot.com.)" },

  // No dot required after "download".
  { "avast_update", Kind::kClaiming,
    on_domain(R"(avast\.com/$)"),
    { { "", on_domain(R"(^http://download)"), path_and_query_key("avast.update.vandrel") } },
    on_hosts(".avast.com"),
    R"(Avast updates on
.BR download *.avast.com.)" },

  { "avg_update", Kind::kClaiming,
    on_domain(R"(avg\.(com|cz)/$)"),
    { { "", on_url(R"(^http://(update|b.|backup-update)\.avg\.(com|cz)/softw/)"),
        file_key("avg.update.vandrel", "") } },
    on_hosts(".avg.com .avg.cz"),
    R"(AVG updates under
.B /softw/
on the hosts
.BR update ,
.BI b X
and
.B backup\-update
of
.B avg.com
and
.BR avg.cz :
key by file name, whatever the folder.)" },

  { "vimeo_video", Kind::kClaiming,
    on_domain(R"(vimeo\.com/$)"),
    { { "", on_url(R"(^http://av\.vimeo\.com/.*[&?]aksessionid=)"), path_key("vimeo.video.vandrel") } },
    on_hosts(".vimeo.com"),
    R"(Vimeo videos on
.B av.vimeo.com
with an
.B aksessionid
parameter: key by path, without the session.)" },

  // No dot required before "mccont".
  { "metacafe_video", Kind::kClaiming,
    on_domain(R"(mccont\.com/$)"),
    { { "", on_url(R"(^http://v\.mccont\.com/ItemFiles/%5BFrom%20www\.metacafe\.com%5D%.{21}mp4\?)"),
        path_key("metacafe.video.vandrel") } },
    on_hosts(".mccont.com"),
    R"(Metacafe videos on
.BR v.mccont.com .)" },

  { "bliptv_video", Kind::kClaiming,
    on_domain(R"(blip\.tv/$)"),
    { { "", on_url(R"(video.*m4v)"), offset_key("bliptv.video.vandrel", "?start=", "start") } },
    on_hosts(".blip.tv"),
    R"(Blip videos
.RB ( blip.tv ,
.B .m4v
files), with their
.B start
offset.)" },

  { "globo_video", Kind::kClaiming,
    on_domain(R"(^http://flv\.globo\.com/$)"),
    { { "", on_url(R"(\.mp4)"), path_key("globo.video.vandrel") } },
    on_hosts(".globo.com"),
    R"(Globo videos on
.B flv.globo.com
.RB ( .mp4 ).)" },

  { "uol_media", Kind::kClaiming,
    on_domain(R"(^http://(video.{1,2}|thumb|storage)\.mais\.uol\.com\.br/$)"),
    { { "", on_url(R"(\.(mp4|flv|jpg)\?)"), path_key("uol.media.vandrel") } },
    on_hosts(".mais.uol.com.br"),
    R"(UOL Mais videos and pictures on
.BI video NN .mais.uol.com.br,
.B thumb.mais.uol.com.br
and
.BR storage.mais.uol.com.br .)" },

  { "porntube_video", Kind::kClaiming,
    on_domain(R"(^http://cdn1\.porntube\.com/$)"),
    { { "", on_url(R"(\.m4v\?)"), offset_key("porntube.video.vandrel", "?start=", "ec_seek") } },
    on_hosts(".porntube.com"),
    R"(PornTube videos on
.BR cdn1.porntube.com ,
with their
.B ec_seek
offset.)" },

  { "redtube_media", Kind::kSingle,
    on_domain(R"(^http://(img..|videos\.cdn.{0,1})\.redtube\.com/$)"),
    { { "", kNoTest, offset_key("redtube.media.vandrel", "?start=", "ec_seek") } },
    on_hosts(".redtube.com"),
    R"(RedTube files on
.BI img NN .redtube.com
and
.BI videos.cdn N .redtube.com.)" },

  { "xvideos_video", Kind::kClaiming,
    on_domain(R"(^http://porn.{1,3}\.xvideos\.com/$)"),
    { { "", on_url(R"(\.flv\?)"), offset_key("xvideos.video.vandrel", "?start=", "fs") } },
    on_hosts(".xvideos.com"),
    R"(XVideos videos on
.BI porn N .xvideos.com,
with their
.B fs
offset.)" },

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
        offset_key("spankwire.media.vandrel", "?start=", "start") } },
    on_hosts(".phncdn.com"),
    R"(The CDN that the Pornhub network's sites share,
.BR phncdn.com ,
with six members named after their sites:
.BR pornhub_image ,
.BR pornhub_video ,
.BR tube8_image ,
.BR keezmovies_media ,
.B extremetube_media
and
.BR spankwire_media .)" },

  { "pornhub_stream", Kind::kClaiming,
    on_domain(R"(^http://nyc-v.{1,2}\.pornhub\.com/$)"),
    { { "", on_url(R"(\.flv\?)"), {Recipe::kStreamKey, kPornhubVideoHost, "", ""} } },
    on_hosts(".pornhub.com"),
    R"(Pornhub streams on
.BI nyc\-v N .pornhub.com,
under the key of the video file
.RB ( pornhub_video ).)" },

  // Tested on U, not D; every dot of the host unescaped.
  { "msn_video", Kind::kSingle,
    on_url(R"(^http://(img|content).{1,2}.catalog.video.msn.com/)"),
    { { "", kNoTest, path_and_query_key("msn.video.vandrel") } },
    on_hosts(".msn.com"),
    R"(MSN Video catalog files on
.BI img N .catalog.video.msn.com
and
.BI content N .catalog.video.msn.com.)" },

  { "videobb_video", Kind::kSingle,
    on_domain(R"(^http://s[0-9]{0,3}\.videobb\.com/$)"),
    { { "", kNoTest, {Recipe::kVideobbKey, "videobb.video.vandrel", "", ""} } },
    on_hosts(".videobb.com"),
    R"(videobb videos on
.BI s NNN .videobb.com.)" },

  // The branch tests the query-less path, not U.
  { "sourceforge_file", Kind::kClaiming,
    on_domain(R"(^http://.*\.dl\.sourceforge\.net/$)"),
    { { "", on_path(R"(^project/)"), path_key("sourceforge.file.vandrel") } },
    on_hosts(".sourceforge.net"),
    R"(SourceForge downloads under
.B /project/
on the mirrors
.RB * .dl.sourceforge.net.)" },
};
// clang-format on

constexpr std::size_t kRuleCount = std::size(kStoreKeyChain);
static_assert(kRuleCount <= 64, "a RuleMask holds one bit per rule");

// The three subjects of one request. The path is found only when a test
// asks for it: one rule's branch does.
struct Subjects {
  std::string_view url;
  std::string_view domain;

  std::string_view of(Subject subject) const {
    switch (subject) {
      case Subject::kDomain:
        return domain;
      case Subject::kUrl:
        return url;
      case Subject::kPath:
        return get_path(url, 'Y');
      case Subject::kNone:
        break;
    }
    return {};
  }
};

}  // namespace

// (The recipes are ::path_key and so on; path_key and its kin above are the
// table's shorthands.)
bool build_key(const Key& key, std::string_view url, std::string* reply) {
  switch (key.recipe) {
    case Recipe::kPathKey:
      ::path_key(url, key.host, reply);
      return true;
    case Recipe::kPathAndQueryKey:
      ::path_and_query_key(url, key.host, reply);
      return true;
    case Recipe::kFileKey:
      ::file_key(url, key.host, key.text, reply);
      return true;
    case Recipe::kFolderKey:
      ::folder_key(url, key.host, key.text, reply);
      return true;
    case Recipe::kOffsetKey:
      ::offset_key(url, key.host, key.text, key.parameter, reply);
      return true;
    case Recipe::kYoutubeVideoKey:
      return youtube_video_key(url, key.host, reply);
    case Recipe::kVideobbKey:
      videobb_key(url, key.host, reply);
      return true;
    case Recipe::kStreamKey:
      stream_key(url, key.host, reply);
      return true;
    case Recipe::kReplacementImage:
      reply->append(VANDREL_BANNER_IMAGE);
      return true;
  }
  return false;
}

namespace {

// Runs the chain over the rules in `candidates` (the others are passed over
// as rules whose own test fails); `holds(rule, branch, subject)` makes one
// test, `branch` being -1 for the rule's own test.
template <typename Holds>
Rewrite run_chain(const Subjects& subjects, std::string buffer, RuleMask candidates, Holds holds) {
  const std::string_view url = subjects.url;
  buffer.clear();
  while (candidates != 0) {
    const auto r = static_cast<std::size_t>(std::countr_zero(candidates));
    candidates &= candidates - 1;
    const Rule& rule = kStoreKeyChain[r];
    if (!holds(r, -1, subjects.of(rule.test.subject))) {
      continue;
    }
    for (std::size_t b = 0; b < kMaxBranches && rule.branches[b].key.host != nullptr; ++b) {
      const Branch& branch = rule.branches[b];
      if (branch.test.subject != Subject::kNone &&
          !holds(r, static_cast<int>(b), subjects.of(branch.test.subject))) {
        continue;
      }
      const std::string_view name = *branch.name != '\0' ? branch.name : rule.name;
      const bool changed = build_key(branch.key, url, &buffer);
      if (!changed) {
        buffer.clear();
      }
      return Rewrite{name, changed, std::move(buffer)};
    }
    if (rule.kind != Kind::kCombined) {
      return Rewrite{rule.name, false, std::move(buffer)};  // claimed: no later rule is tried
    }
  }
  return Rewrite{{}, false, std::move(buffer)};
}

// Every pattern of the chain, compiled once, at first use, and the index
// over the rules' own tests.
struct CompiledChain {
  // tests[r][0]: rule r's own test; tests[r][1 + b]: branch b's.
  std::vector<std::vector<CompiledPattern>> tests;
  RuleIndex index;
};

[[gnu::hot]] const CompiledChain& compiled_chain() {
  static const CompiledChain chain = [] {
    std::vector<std::vector<CompiledPattern>> tests(kRuleCount);
    std::vector<RuleIndex::Entry> entries;
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const Rule& rule = kStoreKeyChain[r];
      tests[r].emplace_back(rule.test.pattern);
      // ("" for a branch without a test, which is never searched.)
      for (std::size_t b = 0; b < kMaxBranches && rule.branches[b].key.host != nullptr; ++b) {
        tests[r].emplace_back(rule.branches[b].test.pattern);
      }
      entries.push_back({rule.test.subject, &tests[r][0]});
    }
    RuleIndex index(entries);
    return CompiledChain{std::move(tests), std::move(index)};
  }();
  return chain;
}

}  // namespace

std::span<const Rule> store_key_chain() { return kStoreKeyChain; }

[[gnu::hot]] Rewrite rewrite_store_key(std::string_view url, std::string buffer) {
  const CompiledChain& chain = compiled_chain();
  const Subjects subjects{url, get_domain(url)};
  return run_chain(
      subjects, std::move(buffer), chain.index.candidates(url, subjects.domain),
      [&](std::size_t rule, int branch, std::string_view subject) {
        return chain.tests[rule][static_cast<std::size_t>(branch + 1)].matches(subject);
      });
}

Rewrite rewrite_store_key_plain(std::string_view url, std::string buffer) {
  constexpr RuleMask kAllRules = kRuleCount == 64 ? ~RuleMask{0} : (RuleMask{1} << kRuleCount) - 1;
  return run_chain(Subjects{url, get_domain(url)}, std::move(buffer), kAllRules,
                   [](std::size_t rule, int branch, std::string_view subject) {
                     const Rule& r = kStoreKeyChain[rule];
                     const Test& test =
                         branch < 0 ? r.test : r.branches[static_cast<std::size_t>(branch)].test;
                     return regexMatch(test.pattern, subject) == 1;
                   });
}
