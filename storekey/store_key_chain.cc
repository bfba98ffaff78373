/*
 * Holds the table of rewriting rules and finds, for one request URL, the rule that claims it and
 * the store key it gets. At first use the table's patterns are compiled and an index is built over
 * the rules' own tests. A request then goes from the index, which names the rules that might hold,
 * through run_chain, which tries those in table order, to build_key, which writes the reply by the
 * chosen branch's recipe. A row's number ties these together: it is also the place of its compiled
 * tests and its bit in a RuleMask.
 */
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
#include "pattern/rule_index.h"

namespace {

// Key hosts that two rules share: a Twitter image and a YouTube thumbnail
// with equal paths and queries get one key, and so do a Pornhub stream and
// the video file that it spells.
constexpr char kFacebookPhotoHost[] = "facebook.photo.vandrel";
// Both branches of fourshared_file use it. A key host is part of the key under which an object is
// stored, so a changed host leaves the objects stored under the old one unfound.
constexpr char kFourSharedHost[] = "4shared.xCache";
// Both installer branches share it; the prefixes win32/en-US/ and win32/id/ keep files of one name
// apart.
constexpr char kFirefoxHost[] = "firefox.xCache";
constexpr char kThumbnailHost[] = "youtube.thumbnail.vandrel";
// The pornhub_video row must write "?fs=" as its separator, where the other offset keys of its
// group write "?start=", because a stream key ends in "?fs=" and a value. Thus
// /f1/f2/f3/videos/a/b/c/clip.flv?fs=120 on a stream host and /videos/a/b/c/clip.flv?fs=120 on the
// CDN both give the rest videos/a/b/c/clip.flv?fs=120.
constexpr char kPornhubVideoHost[] = "pornhub.video.vandrel";

// run_chain looks at the subject and skips the search; the empty pattern is still compiled, to
// hold the branch's place in branch_tests.
constexpr Test kNoTest = {Subject::kNone, ""};

// Shorthands for the table (the recipes themselves are ::path_key etc.).
constexpr Test on_domain(const char* pattern) { return {Subject::kDomain, pattern}; }
constexpr Test on_url(const char* pattern) { return {Subject::kUrl, pattern}; }
// The path has no leading slash, so "^project/" matches /project/foo on a mirror and not
// /sourceforge/project/x.
constexpr Test on_path(const char* pattern) { return {Subject::kPath, pattern}; }

// Space-separated domain names, such as ".fbcdn.net .akamaihd.net". run_chain does not read a
// rule's reach and nothing here derives it from the patterns, so a row whose pattern is widened
// needs this changed by hand too.
constexpr Reach on_hosts(const char* domains) {
  return {domains, ""};
}
// For rules that claim by the URL on any host, as speedtest_probe and firefox_installer do, where
// a list of domains could not cover them.
constexpr Reach on_paths(const char* patterns) {
  return {"", patterns};
}

// Dropping the query joins URLs that differ in a session: the two vimeo_video examples with
// aksessionid=abc and aksessionid=def both get the rest 12345/678/video.mp4.
constexpr Key path_key(const char* host) { return {Recipe::kPathKey, host, "", ""}; }
// Keeps the query, for hosts where it may tell objects apart, as in google_thumbnail's
// "images?q=tbn:abc".
constexpr Key path_and_query_key(const char* host) { return {Recipe::kPathAndQueryKey, host, "", ""}; }
// The folders are lost, so it fits only files whose name alone tells what they are:
// /softw/90/update/u7avi1.bin and /softw/12/u7avi1.bin get one avg_update key. The prefix goes
// into the key's text field.
constexpr Key file_key(const char* host, const char* prefix) { return {Recipe::kFileKey, host, prefix, ""}; }
// Keeps one folder, the second, beside the file name; the first and those after the second are
// lost.
constexpr Key folder_key(const char* host, const char* prefix) { return {Recipe::kFolderKey, host, prefix, ""}; }
// The separator goes into the text field, the one that holds the prefix in file and folder keys.
// The offset stays in the key because a reply that starts at 30 is another object than the whole
// file: porntube_video turns "?ec_seek=30&x=1" into "?start=30".
constexpr Key offset_key(const char* host, const char* separator, const char* parameter) {
  return {Recipe::kOffsetKey, host, separator, parameter};
}

// The chain. Each row holds the rule's tests and keys, its examples (URLs
// with the reply each gets, then URLs it leaves alone), where it can reach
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
    { {"http://profile.ak.fbcdn.net/hprofile-ak-snc4/123_n.jpg", "http://facebook.photo.vandrel/profile/123_n.jpg"},
      {"http://fbcdn-sphotos-a.akamaihd.net/hphotos-ak-ash4/f2/f3/pic.jpg?x=1", "http://facebook.photo.vandrel/photos/f2/pic.jpg"},
      {"http://fbcdn-profile-a.akamaihd.net/hphotos-ak-abcd/pic.jpg", "http://facebook.photo.vandrel/photos//pic.jpg"},
      {"http://x.profile.ak.fbcdn.net/hprofile-ak-abcd/hphotos-ak-abcd/p.jpg", "http://facebook.photo.vandrel/profile/p.jpg"},
      {"http://profile.ak.fbcdn.net/static/x.jpg", kUnchanged} },
    { "http://fbcdn-sphotos-ab.akamaihd.net/hphotos-ak-ash4/f2/p.jpg" },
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
    { {"http://r4---sn-abc.googlevideo.com/videoplayback?id=abc&itag=34&x=1", "http://youtube.video.vandrel/?id=abc&quality=34&redirect_counter=&begin=&range="},
      {"http://www.youtube.com/get_video?video_id=abc&fmt=34&y=2", "http://youtube.video.vandrel/?id=abc&quality=34&redirect_counter=&begin=&range="},
      {"http://v1.youtube.com/videoplay?id=abc&itag=34", "http://youtube.video.vandrel/?id=abc&quality=34&redirect_counter=&begin=&range="},
      {"http://notyoutube.com/videoplayback?xid=1", "http://youtube.video.vandrel/?id=&quality=&redirect_counter=&begin=&range="},
      {"http://www.youtube.com/watch?v=abc", kUnchanged},
      {"http://v2.googlevideo.com/videoplayback?id=abc&itag=34&noflv=1", kUnchanged} },
    { "http://www.youtube.com:80/videoplayback?id=abc", "http://www.YouTube.com/videoplayback?id=abc", "http://www.youtube.com?x=/videoplayback?id=1" },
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
    { {"http://" VANDREL_BANNER_HOST "/images/300x250/b.gif", VANDREL_BANNER_IMAGE},
      {"http://" VANDREL_BANNER_HOST "/images/300x250x?q", VANDREL_BANNER_IMAGE} },
    { "http://" VANDREL_BANNER_HOST "/images/728x90.gif" },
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
    { {"http://video.ak.fbcdn.net/cfs-ak-ash2/v/12345_678.mp4?oh=abc&oe=def", "http://facebook.video.xCache/12345_678.mp4"},
      {"http://video.ak.fbcdn.net:8080/v/a.mp4?x", "http://facebook.video.xCache/a.mp4"},
      {"http://video.ak.fbcdn.net?x=1", "http://facebook.video.xCache/"},
      {"http://video.ak.fbcdn.net/v/a.mp4", kUnchanged} },
    {},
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
    { {"http://dc123.4shared.com/download/abc/file.mp3?tsid=1", "http://4shared.xCache/download/abc/file.mp3"},
      {"http://dc.4shared.com/img/f1/f2/doc.pdf", "http://4shared.xCache/f1/doc.pdf"},
      {"http://dc1.4shared.com/f1/doc.pdf", "http://4shared.xCache//doc.pdf"},
      {"http://dc1.4shared.com/f1/f2?x=/y/z", "http://4shared.xCache//f2"},
      {"http://dc1.4shared.com/download/f?x", "http://4shared.xCache/download/f"} },
    { "http://dcx.4shared.com/download/a?b", "http://dc1.4shared.com:80/download/a?b" },
    on_hosts(".4shared.com"),
    R"(4shared downloads and images on
.BI dc N .4shared.com:
key under
.BR http://4shared.xCache/ .)" },

  // Combined: claims nothing when the second test fails.
  { "speedtest_probe", Kind::kCombined,
    on_url(R"(^http://.*/speedtest/.*$)"),
    { { "", on_url(R"(\.(jpg|txt)\?x=)"), path_key("speedtest.xCache") } },
    { {"http://speedtest.isp.example/speedtest/random350x350.jpg?x=123456", "http://speedtest.xCache/speedtest/random350x350.jpg"},
      {"http://a.b:81/x/speedtest/latency.txt?x=1", "http://speedtest.xCache/x/speedtest/latency.txt"} },
    { "http://a.b/speedtest/upload.php" },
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
    { {"http://download.cdn.mozilla.net/pub/firefox/releases/15.0/win32/en-US/Firefox%20Setup%2015.0.exe", "http://firefox.xCache/win32/en-US/Firefox%20Setup%2015.0.exe"},
      {"http://ftp.example.org/firefox/releases/15.0/win32/id/Firefox%20Setup.exe?x=1", "http://firefox.xCache/win32/id/Firefox%20Setup.exe"},
      {"http://h/firefox/releases/win32/id/win32/en-US/a.exe", "http://firefox.xCache/win32/en-US/a.exe"},
      {"http://h/pub/firefox/releases/15.0/linux-i686/en-US/firefox.tar.bz2", kUnchanged},
      {"http://master.dl.sourceforge.net/project/firefox/releases/x.zip", kUnchanged} },
    { "http://h/FIREFOX/RELEASES/win32/en-US/a.exe" },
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
    { {"http://a0.twimg.com/profile_images/123/me.jpg?v=1", "http://youtube.thumbnail.vandrel/profile_images/123/me.jpg?v=1"},
      {"http://a12.twimg.com/x.jpg", kUnchanged},
      {"http://pbs.twimg.com/media/x.jpg", kUnchanged} },
    {},
    on_hosts(".twimg.com"),
    R"(Twitter images on
.BI a N .twimg.com,
under the key host of
.BR youtube_thumbnail .)" },

  { "orkut_image", Kind::kClaiming,
    on_domain(R"(orkut\.com/$)"),
    { { "", on_domain(R"(^http://(img|static)[0-9]\.)"), path_and_query_key("orkut.image.vandrel") } },
    { {"http://img1.orkut.com/images/milieu/1/a.jpg", "http://orkut.image.vandrel/images/milieu/1/a.jpg"},
      {"http://static3.orkut.com/x?y=1", "http://orkut.image.vandrel/x?y=1"},
      {"http://www.orkut.com/x", kUnchanged} },
    {},
    on_hosts(".orkut.com"),
    R"(Orkut images on
.BI img N .orkut.com
and
.BI static N .orkut.com.)" },

  // "(|.)": the letter alone or followed by one more character.
  { "youtube_thumbnail", Kind::kClaiming,
    on_domain(R"(ytimg\.com/$)"),
    { { "", on_domain(R"(^http://i(|.)\.)"), path_and_query_key(kThumbnailHost) } },
    { {"http://i1.ytimg.com/vi/abc/default.jpg", "http://youtube.thumbnail.vandrel/vi/abc/default.jpg"},
      {"http://i.ytimg.com/vi/abc/default.jpg", "http://youtube.thumbnail.vandrel/vi/abc/default.jpg"},
      {"http://i12.ytimg.com/vi/abc/default.jpg", kUnchanged},
      {"http://s.ytimg.com/yt/css.css", kUnchanged} },
    {},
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
    { {"http://lh3.ggpht.com/abc/s128/photo.jpg", "http://google.photo.vandrel/abc/s128/photo.jpg"},
      {"http://lh.ggpht.com/abc", kUnchanged} },
    {},
    on_hosts(".ggpht.com"),
    R"(Google user-content photos on
.BI lh N .ggpht.com.)" },

  { "google_thumbnail", Kind::kSingle,
    on_domain(R"(^http://t.\.gstatic\.com/$)"),
    { { "", kNoTest, path_and_query_key("google.thumbnail.vandrel") } },
    { {"http://t0.gstatic.com/images?q=tbn:abc", "http://google.thumbnail.vandrel/images?q=tbn:abc"} },
    { "http://t0.gstatic.com:80/images?q=tbn:abc", "http://xt0.gstatic.com/images" },
    on_hosts(".gstatic.com"),
    R"(Google image thumbnails on
.BI t N .gstatic.com.)" },

  { "tumblr_media", Kind::kSingle,
    on_domain(R"(^http://(|.{1,2}\.)media\.tumblr\.com/$)"),
    { { "", kNoTest, path_and_query_key("tumblr.media.vandrel") } },
    { {"http://25.media.tumblr.com/abc/tumblr_x.jpg", "http://tumblr.media.vandrel/abc/tumblr_x.jpg"},
      {"http://media.tumblr.com/tumblr_abc.jpg", "http://tumblr.media.vandrel/tumblr_abc.jpg"} },
    { "http://abc.media.tumblr.com/x" },
    on_hosts(".tumblr.com"),
    R"(Tumblr media on
.B media.tumblr.com
and
.IB NN .media.tumblr.com.)" },

  { "photobucket_image", Kind::kClaiming,
    on_domain(R"(photobucket\.com/$)"),
    { { "", on_domain(R"(^http://(i|th).{1,4}\.)"), path_and_query_key("photobucket.image.vandrel") } },
    { {"http://i123.photobucket.com/albums/x/pic.jpg", "http://photobucket.image.vandrel/albums/x/pic.jpg"},
      {"http://th12345.photobucket.com/albums/x/pic.jpg", kUnchanged} },
    {},
    on_hosts(".photobucket.com"),
    R"(Photobucket images on
.BI i NNN .photobucket.com
and
.BI th NNN .photobucket.com.)" },

  // The dot between "bp" and "blogspot" is unescaped.
  { "blogspot_image", Kind::kSingle,
    on_domain(R"(^http://.\.bp.blogspot\.com/$)"),
    { { "", kNoTest, path_and_query_key("blogspot.image.vandrel") } },
    { {"http://1.bp.blogspot.com/-abc/s1600/pic.jpg", "http://blogspot.image.vandrel/-abc/s1600/pic.jpg"},
      {"http://1.bpXblogspot.com/pic.jpg", "http://blogspot.image.vandrel/pic.jpg"} },
    { "http://12.bp.blogspot.com/pic.jpg" },
    on_hosts(".blogspot.com"),
    R"(Blogger images on
.IB N .bp.blogspot.com.)" },

  // No dot required after "download".
  { "avast_update", Kind::kClaiming,
    on_domain(R"(avast\.com/$)"),
    { { "", on_domain(R"(^http://download)"), path_and_query_key("avast.update.vandrel") } },
    { {"http://download123.avast.com/iavs5x/vps.vpx", "http://avast.update.vandrel/iavs5x/vps.vpx"},
      {"http://www.avast.com/x", kUnchanged} },
    {},
    on_hosts(".avast.com"),
    R"(Avast updates on
.BR download *.avast.com.)" },

  { "avg_update", Kind::kClaiming,
    on_domain(R"(avg\.(com|cz)/$)"),
    { { "", on_url(R"(^http://(update|b.|backup-update)\.avg\.(com|cz)/softw/)"),
        file_key("avg.update.vandrel", "") } },
    { {"http://update.avg.com/softw/90/update/u7avi1.bin", "http://avg.update.vandrel/u7avi1.bin"},
      {"http://b1.avg.cz/softw/x/file.bin", "http://avg.update.vandrel/file.bin"},
      {"http://backup-update.avg.com/softw/12/u7avi1.bin", "http://avg.update.vandrel/u7avi1.bin"},
      {"http://www.avg.com/softw/x.bin", kUnchanged} },
    {},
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
    { {"http://av.vimeo.com/12345/678/video.mp4?token=1&aksessionid=abc", "http://vimeo.video.vandrel/12345/678/video.mp4"},
      {"http://av.vimeo.com/12345/678/video.mp4?aksessionid=def", "http://vimeo.video.vandrel/12345/678/video.mp4"},
      {"http://av.vimeo.com/12345/video.mp4?xaksessionid=def", kUnchanged} },
    {},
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
    { {"http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title12.mp4?__gda__=abc", "http://metacafe.video.vandrel/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title12.mp4"},
      {"http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title1.mp4?__gda__=abc", kUnchanged} },
    {},
    on_hosts(".mccont.com"),
    R"(Metacafe videos on
.BR v.mccont.com .)" },

  { "bliptv_video", Kind::kClaiming,
    on_domain(R"(blip\.tv/$)"),
    { { "", on_url(R"(video.*m4v)"), offset_key("bliptv.video.vandrel", "?start=", "start") } },
    { {"http://j1.blip.tv/videos/clip.m4v?start=10&x=1&start=20", "http://bliptv.video.vandrel/videos/clip.m4v?start=20"},
      {"http://blip.tv/about", kUnchanged} },
    {},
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
    { {"http://flv.globo.com/a/b/video.mp4?key=1", "http://globo.video.vandrel/a/b/video.mp4"},
      {"http://flv.globo.com/a/b/video.flv", kUnchanged} },
    {},
    on_hosts(".globo.com"),
    R"(Globo videos on
.B flv.globo.com
.RB ( .mp4 ).)" },

  { "uol_media", Kind::kClaiming,
    on_domain(R"(^http://(video.{1,2}|thumb|storage)\.mais\.uol\.com\.br/$)"),
    { { "", on_url(R"(\.(mp4|flv|jpg)\?)"), path_key("uol.media.vandrel") } },
    { {"http://video25.mais.uol.com.br/12345.mp4?ver=1", "http://uol.media.vandrel/12345.mp4"},
      {"http://thumb.mais.uol.com.br/x.jpg?x", "http://uol.media.vandrel/x.jpg"},
      {"http://thumb.mais.uol.com.br/x.png?x", kUnchanged} },
    {},
    on_hosts(".mais.uol.com.br"),
    R"(UOL Mais videos and pictures on
.BI video NN .mais.uol.com.br,
.B thumb.mais.uol.com.br
and
.BR storage.mais.uol.com.br .)" },

  { "porntube_video", Kind::kClaiming,
    on_domain(R"(^http://cdn1\.porntube\.com/$)"),
    { { "", on_url(R"(\.m4v\?)"), offset_key("porntube.video.vandrel", "?start=", "ec_seek") } },
    { {"http://cdn1.porntube.com/a/clip.m4v?ec_seek=30&x=1", "http://porntube.video.vandrel/a/clip.m4v?start=30"},
      {"http://cdn1.porntube.com/a/clip.mp4?x", kUnchanged} },
    {},
    on_hosts(".porntube.com"),
    R"(PornTube videos on
.BR cdn1.porntube.com ,
with their
.B ec_seek
offset.)" },

  { "redtube_media", Kind::kSingle,
    on_domain(R"(^http://(img..|videos\.cdn.{0,1})\.redtube\.com/$)"),
    { { "", kNoTest, offset_key("redtube.media.vandrel", "?start=", "ec_seek") } },
    { {"http://videos.cdn2.redtube.com/a/clip.flv?ec_seek=10", "http://redtube.media.vandrel/a/clip.flv?start=10"},
      {"http://img02.redtube.com/_thumbs/0000/x.jpg", "http://redtube.media.vandrel/_thumbs/0000/x.jpg?start="} },
    {},
    on_hosts(".redtube.com"),
    R"(RedTube files on
.BI img NN .redtube.com
and
.BI videos.cdn N .redtube.com.)" },

  { "xvideos_video", Kind::kClaiming,
    on_domain(R"(^http://porn.{1,3}\.xvideos\.com/$)"),
    { { "", on_url(R"(\.flv\?)"), offset_key("xvideos.video.vandrel", "?start=", "fs") } },
    { {"http://porn12.xvideos.com/videos/flv/a/clip.flv?fs=120&x=1", "http://xvideos.video.vandrel/videos/flv/a/clip.flv?start=120"},
      {"http://porn12.xvideos.com/videos/clip.mp4?fs=1", kUnchanged} },
    {},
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
    { {"http://cdn1.image.pornhub.phncdn.com/thumbs/x.jpg", "http://pornhub.image.vandrel/thumbs/x.jpg"},
      {"http://cdn1b.video.pornhub.phncdn.com/videos/a/b/c/clip.flv?fs=120&x=1", "http://pornhub.video.vandrel/videos/a/b/c/clip.flv?fs=120"},
      {"http://cdn2.static.tube8.phncdn.com/x.css", "http://tube8.image.vandrel/x.css"},
      {"http://cdn1.public.keezmovies.phncdn.com/a.flv?start=5", "http://keezmovies.media.vandrel/a.flv?start=5"},
      {"http://cdn3.image.extremetube.phncdn.com/a.jpg", "http://extremetube.media.vandrel/a.jpg?start="},
      {"http://cdn4.static.spankwire.phncdn.com/a.flv?start=1", "http://spankwire.media.vandrel/a.flv?start=1"},
      {"http://cdn1.other.phncdn.com/img1.catalog.video.msn.com/x", kUnchanged} },
    {},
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
    { {"http://nyc-v12.pornhub.com/f1/f2/f3/videos/a/b/c/clip.flv?fs=120&x=1", "http://pornhub.video.vandrel/videos/a/b/c/clip.flv?fs=120"},
      {"http://nyc-v1.pornhub.com/clip.flv?fs=3", "http://pornhub.video.vandrel/////clip.flv?fs=3"},
      {"http://nyc-v1.pornhub.com/clip.mp4?fs=3", kUnchanged} },
    {},
    on_hosts(".pornhub.com"),
    R"(Pornhub streams on
.BI nyc\-v N .pornhub.com,
under the key of the video file
.RB ( pornhub_video ).)" },

  // Tested on U, not D; every dot of the host unescaped.
  { "msn_video", Kind::kSingle,
    on_url(R"(^http://(img|content).{1,2}.catalog.video.msn.com/)"),
    { { "", kNoTest, path_and_query_key("msn.video.vandrel") } },
    { {"http://img1.catalog.video.msn.com/image.aspx?uuid=abc&w=112", "http://msn.video.vandrel/image.aspx?uuid=abc&w=112"} },
    {},
    on_hosts(".msn.com"),
    R"(MSN Video catalog files on
.BI img N .catalog.video.msn.com
and
.BI content N .catalog.video.msn.com.)" },

  { "videobb_video", Kind::kSingle,
    on_domain(R"(^http://s[0-9]{0,3}\.videobb\.com/$)"),
    { { "", kNoTest, {Recipe::kVideobbKey, "videobb.video.vandrel", "", ""} } },
    { {"http://s12.videobb.com/s?v=abc&r=2&start=60&x=1", "http://videobb.video.vandrel/?id=abc&quality=2&start=60"},
      {"http://s.videobb.com/s", "http://videobb.video.vandrel/?id=&quality=&start="} },
    { "http://s1234.videobb.com/s" },
    on_hosts(".videobb.com"),
    R"(videobb videos on
.BI s NNN .videobb.com.)" },

  // The branch tests the query-less path, not U.
  { "sourceforge_file", Kind::kClaiming,
    on_domain(R"(^http://.*\.dl\.sourceforge\.net/$)"),
    { { "", on_path(R"(^project/)"), path_key("sourceforge.file.vandrel") } },
    { {"http://heanet.dl.sourceforge.net/project/foo/1.0/foo.tar.gz?r=x", "http://sourceforge.file.vandrel/project/foo/1.0/foo.tar.gz"},
      {"http://.dl.sourceforge.net/project/a", "http://sourceforge.file.vandrel/project/a"},
      {"http://heanet.dl.sourceforge.net/sourceforge/project/x", kUnchanged},
      {"http://heanet.dl.sourceforge.net/x?project/", kUnchanged} },
    {},
    on_hosts(".sourceforge.net"),
    R"(SourceForge downloads under
.B /project/
on the mirrors
.RB * .dl.sourceforge.net.)" },
};
// clang-format on

constexpr std::size_t kRuleCount = std::size(kStoreKeyChain);
// Bit r stands for row r, so a 65th row would have no bit and could not be named as a candidate.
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
        // Cuts off the host and the query: for "/x?project/" on a SourceForge mirror it gives "x",
        // so the project test fails.
        return get_path(url, 'Y');
      case Subject::kNone:
        // run_chain never asks for the subject of a branch without a test, so only a rule's own
        // kNone test could come here.
        break;
    }
    return {};
  }
};

}  // namespace

// (The recipes are ::path_key and so on; path_key and its kin above are the
// table's shorthands.)
bool build_key(const Key& key, std::string_view url, std::string* reply) {
  // The reply is appended to, so it must come in empty. Which fields of the key count depends on
  // the recipe: text is a prefix for file and folder keys and a separator for offset keys, and
  // parameter is read for offset keys alone.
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
      // The one recipe that can refuse: a URL with "noflv=" and no "ptk=" gives false and an
      // untouched reply, and the request is then answered unchanged.
      return youtube_video_key(url, key.host, reply);
    case Recipe::kVideobbKey:
      videobb_key(url, key.host, reply);
      return true;
    case Recipe::kStreamKey:
      stream_key(url, key.host, reply);
      return true;
    case Recipe::kReplacementImage:
      // The reply is the replacement image itself, not a store key; neither the URL nor the key's
      // host plays a part.
      reply->append(VANDREL_BANNER_IMAGE);
      return true;
  }
  // Reached only by a value that no case names. With no default case, a compiler that warns about
  // switches can point out a new recipe that has no case here.
  return false;
}

namespace {

// Every pattern of the chain, compiled once, at first use, and the index
// over the rules' own tests.
struct CompiledRule {
  CompiledPattern test;                       // the rule's own test
  std::vector<CompiledPattern> branch_tests;  // [b]: branch b's ("" for none, never searched)
};

// Both members come from the table in one go and are not changed later, so row r means the same
// rule in `rules`, in the index's masks and in kStoreKeyChain.
struct CompiledChain {
  std::vector<CompiledRule> rules;  // [r]: kStoreKeyChain[r]'s
  RuleIndex index;
};

// The local static is built by the first call, and C++ makes other threads that call meanwhile
// wait for it. The first request therefore pays for compiling the whole table, and later calls
// only return the reference, which stays valid while requests are served.
[[gnu::hot]] const CompiledChain& compiled_chain() {
  static const CompiledChain chain = [] {
    std::vector<CompiledRule> rules;
    rules.reserve(kRuleCount);  // the index keeps pointers to the rules' tests
    std::vector<RuleIndex::Entry> entries;
    for (const Rule& rule : kStoreKeyChain) {
      // emplace_back returns a reference into the vector; it and the pointers taken below hold
      // because reserve has made room for every row, so no later row moves the earlier ones.
      CompiledRule& compiled =
          rules.emplace_back(CompiledRule{CompiledPattern(rule.test.pattern), {}});
      // An unused branch slot has a null key host, which ends the list. The banner_swap branch
      // needs no host but gives an empty string, not null, or it would count as missing. run_chain
      // stops by the same test, so it never asks for a branch that was not compiled.
      for (std::size_t branch = 0;
           branch < kMaxBranches && rule.branches[branch].key.host != nullptr; ++branch) {
        // Done even for a branch without a test, so that slot b is always branch b of the table:
        // the second branch of fourshared_file, which has no test, still fills slot 1.
        compiled.branch_tests.emplace_back(rule.branches[branch].test.pattern);
      }
      // Row order is kept: the entry's position becomes the rule's bit in the masks that the index
      // returns.
      entries.push_back({rule.test.subject, &compiled.test});
    }
    // The index is built while the tests are still reached through `rules`. Moving the vector
    // afterwards hands over its storage whole, so the tests stay at the addresses the entries
    // hold.
    RuleIndex index(entries);
    return CompiledChain{std::move(rules), std::move(index)};
  }();
  return chain;
}

// The chain's tests made by the compiled patterns: the chain's own.
struct CompiledTests {
  const CompiledChain& chain;

  bool rule_holds(std::size_t rule, std::string_view subject) const {
    return chain.rules[rule].test.matches(subject);
  }
  // The branch must exist in the table; the loop in run_chain sees to that, and the vector is
  // indexed unchecked.
  bool branch_holds(std::size_t rule, std::size_t branch, std::string_view subject) const {
    return chain.rules[rule].branch_tests[branch].matches(subject);
  }
};

// The same tests by regexMatch, compiling each pattern for each test: the
// reference.
struct PlainTests {
  bool rule_holds(std::size_t rule, std::string_view subject) const {
    // Only 1 counts as a match, so whatever else regexMatch returns makes the rule fail and the
    // chain go on.
    return regexMatch(kStoreKeyChain[rule].test.pattern, subject) == 1;
  }
  bool branch_holds(std::size_t rule, std::size_t branch, std::string_view subject) const {
    return regexMatch(kStoreKeyChain[rule].branches[branch].test.pattern, subject) == 1;
  }
};

// Runs the chain over the rules in `candidates` (the others are passed over
// as rules whose own test fails), making each test with `tests`
// (CompiledTests or PlainTests).
template <typename Tests>
Rewrite run_chain(const Subjects& subjects, std::string buffer, RuleMask candidates,
                  const Tests& tests) {
  const std::string_view url = subjects.url;
  // Recipes append, so what a former request left must go first. Clearing rather than replacing
  // the string lets its memory serve again. The URL must not point into this buffer, since it is
  // read while the key is written.
  buffer.clear();
  // Ends when no candidate is left. The index may name rules whose test then fails, but must not
  // leave out one whose test holds, or a rule that claims the request would be passed over.
  while (candidates != 0) {
    // The lowest set bit is the earliest row, so table order decides which rule wins. With
    // candidates 0b101000 this gives row 3, the next line leaves 0b100000, and the following round
    // gives row 5.
    const auto r = static_cast<std::size_t>(std::countr_zero(candidates));
    // Clears that bit before the test, so that the `continue` below cannot come back to the same
    // rule.
    candidates &= candidates - 1;
    const Rule& rule = kStoreKeyChain[r];
    if (!tests.rule_holds(r, subjects.of(rule.test.subject))) {
      continue;
    }
    // The first branch that holds wins: a URL on profile.ak.fbcdn.net with both /hprofile-ak-abcd/
    // and /hphotos-ak-abcd/ gets the "profile/" key, whichever stands first in the URL.
    for (std::size_t b = 0; b < kMaxBranches && rule.branches[b].key.host != nullptr; ++b) {
      const Branch& branch = rule.branches[b];
      // A branch without a test holds for every request that the rule claims. Standing last in
      // fourshared_file, it catches the URLs that the first branch's test refuses; standing first,
      // it would hide the branch after it.
      if (branch.test.subject != Subject::kNone &&
          !tests.branch_holds(r, b, subjects.of(branch.test.subject))) {
        continue;
      }
      // A group's members go by their own names: /x.css on cdn2.static.tube8.phncdn.com is
      // reported as tube8_image, not as pornhub_cdn_group. The view points into the table's
      // literals, so it outlives the request.
      const std::string_view name = *branch.name != '\0' ? branch.name : rule.name;
      const bool changed = build_key(branch.key, url, &buffer);
      if (!changed) {
        // Whatever a refusing recipe wrote is dropped, so an unchanged answer carries an empty
        // string.
        buffer.clear();
      }
      // A branch that holds ends the chain even when its recipe refuses: later branches and rules
      // are not tried, and the request is reported under this name as unchanged. The string goes
      // back with the result so that the caller can pass it in again.
      return Rewrite{name, changed, std::move(buffer)};
    }
    // Only a combined rule gives up its claim when no branch holds. speedtest_probe lets
    // a.b/speedtest/upload.php go on to the later rules, while firefox_installer keeps
    // /project/firefox/releases/x.zip on master.dl.sourceforge.net, which sourceforge_file would
    // otherwise give a key.
    if (rule.kind != Kind::kCombined) {
      return Rewrite{rule.name, false, std::move(buffer)};  // claimed: no later rule is tried
    }
  }
  // The empty name tells a request that no rule claimed from one that was claimed without a key.
  return Rewrite{{}, false, std::move(buffer)};
}

}  // namespace

// The order of the rows is part of what callers get: a row's position is its bit in the index's
// masks.
std::span<const Rule> store_key_chain() { return kStoreKeyChain; }

[[gnu::hot]] Rewrite rewrite_store_key(std::string_view url, std::string buffer) {
  const CompiledChain& chain = compiled_chain();
  const Subjects subjects{url, get_domain(url)};
  return run_chain(subjects, std::move(buffer), chain.index.candidates(url, subjects.domain),
                   CompiledTests{chain});
}

// Tries the rules without the index and without the compiled patterns, so it is slow but leans on
// neither. Both functions must give the same result for one URL; a difference points to one of
// those two.
Rewrite rewrite_store_key_plain(std::string_view url, std::string buffer) {
  // A shift by the full width of the mask would be undefined, so a full table of 64 rows takes all
  // ones instead. Three rows would give (1 << 3) - 1 = 7, bits 0 to 2.
  constexpr RuleMask kAllRules = kRuleCount == 64 ? ~RuleMask{0} : (RuleMask{1} << kRuleCount) - 1;
  return run_chain(Subjects{url, get_domain(url)}, std::move(buffer), kAllRules, PlainTests{});
}

// Only passes on: the table and its compiled form are shared by the whole program, so a rewrite
// does not depend on which chain object is asked.
Rewrite StoreKeyChain::rewrite(std::string_view url, std::string buffer) const {
  return rewrite_store_key(url, std::move(buffer));
}
