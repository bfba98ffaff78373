#include "storekey/store_key_chain.h"

#include <regex.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"

using namespace std::string_literals;

namespace {

struct ChainCase {
  std::string url;
  std::string reply;  // "=" for the URL unchanged
  std::string rule;   // the rule that decided; "" for none
};

Rewrite rewrite(const std::string& url) {
  return rewrite_store_key(url);
}

std::string reply_of(const std::string& url) {
  Rewrite r = rewrite(url);
  return r.changed ? r.reply : url;
}

// clang-format off
const ChainCase kChainCases[] = {
  // facebook_photo: branch a (file key), branch b (folder key), both, neither
  {"http://profile.ak.fbcdn.net/hprofile-ak-snc4/123_n.jpg",
   "http://facebook.photo.vandrel/profile/123_n.jpg", "facebook_photo"},
  {"http://fbcdn-sphotos-a.akamaihd.net/hphotos-ak-ash4/f2/f3/pic.jpg?x=1",
   "http://facebook.photo.vandrel/photos/f2/pic.jpg", "facebook_photo"},
  {"http://fbcdn-profile-a.akamaihd.net/hphotos-ak-abcd/pic.jpg",
   "http://facebook.photo.vandrel/photos//pic.jpg", "facebook_photo"},
  {"http://x.profile.ak.fbcdn.net/hprofile-ak-abcd/hphotos-ak-abcd/p.jpg",
   "http://facebook.photo.vandrel/profile/p.jpg", "facebook_photo"},
  {"http://profile.ak.fbcdn.net/static/x.jpg", "=", "facebook_photo"},
  {"http://fbcdn-sphotos-ab.akamaihd.net/hphotos-ak-ash4/f2/p.jpg", "=", ""},

  // youtube_video: three path forms, one key; pages and pass-through unchanged
  {"http://r4---sn-abc.googlevideo.com/videoplayback?id=abc&itag=34&x=1",
   "http://youtube.video.vandrel/?id=abc&quality=34&redirect_counter=&begin=&range=", "youtube_video"},
  {"http://www.youtube.com/get_video?video_id=abc&fmt=34&y=2",
   "http://youtube.video.vandrel/?id=abc&quality=34&redirect_counter=&begin=&range=", "youtube_video"},
  {"http://v1.youtube.com/videoplay?id=abc&itag=34",
   "http://youtube.video.vandrel/?id=abc&quality=34&redirect_counter=&begin=&range=", "youtube_video"},
  {"http://notyoutube.com/videoplayback?xid=1",
   "http://youtube.video.vandrel/?id=&quality=&redirect_counter=&begin=&range=", "youtube_video"},
  {"http://www.youtube.com/watch?v=abc", "=", "youtube_video"},
  {"http://v2.googlevideo.com/videoplayback?id=abc&itag=34&noflv=1", "=", "youtube_video"},
  {"http://www.youtube.com:80/videoplayback?id=abc", "=", ""},
  {"http://www.YouTube.com/videoplayback?id=abc", "=", ""},
  {"http://www.youtube.com?x=/videoplayback?id=1", "=", ""},

  // banner_swap: the ad host with its dots unescaped
  {"http://" VANDREL_BANNER_HOST "/images/300x250/b.gif", VANDREL_BANNER_IMAGE, "banner_swap"},
  {"http://" VANDREL_BANNER_HOST "/images/300x250x?q", VANDREL_BANNER_IMAGE, "banner_swap"},
  {"http://" VANDREL_BANNER_HOST "/images/728x90.gif", "=", ""},

  // facebook_video: start of D only, so a port may follow; needs "?"
  {"http://video.ak.fbcdn.net/cfs-ak-ash2/v/12345_678.mp4?oh=abc&oe=def",
   "http://facebook.video.xCache/12345_678.mp4", "facebook_video"},
  {"http://video.ak.fbcdn.net:8080/v/a.mp4?x", "http://facebook.video.xCache/a.mp4", "facebook_video"},
  {"http://video.ak.fbcdn.net?x=1", "http://facebook.video.xCache/", "facebook_video"},
  {"http://video.ak.fbcdn.net/v/a.mp4", "=", "facebook_video"},

  // fourshared_file: branch a (path key), branch b (folder key) always holds
  {"http://dc123.4shared.com/download/abc/file.mp3?tsid=1",
   "http://4shared.xCache/download/abc/file.mp3", "fourshared_file"},
  {"http://dc.4shared.com/img/f1/f2/doc.pdf", "http://4shared.xCache/f1/doc.pdf", "fourshared_file"},
  {"http://dc1.4shared.com/f1/doc.pdf", "http://4shared.xCache//doc.pdf", "fourshared_file"},
  {"http://dc1.4shared.com/f1/f2?x=/y/z", "http://4shared.xCache//f2", "fourshared_file"},
  {"http://dc1.4shared.com/download/f?x", "http://4shared.xCache/download/f", "fourshared_file"},
  {"http://dcx.4shared.com/download/a?b", "=", ""},
  {"http://dc1.4shared.com:80/download/a?b", "=", ""},

  // speedtest_probe: both tests on any host; the first alone claims nothing
  {"http://speedtest.isp.example/speedtest/random350x350.jpg?x=123456",
   "http://speedtest.xCache/speedtest/random350x350.jpg", "speedtest_probe"},
  {"http://a.b:81/x/speedtest/latency.txt?x=1", "http://speedtest.xCache/x/speedtest/latency.txt", "speedtest_probe"},
  {"http://a.b/speedtest/upload.php", "=", ""},
  {"http://a.b/speedtest/firefox/releases/win32/en-US/Setup.exe",
   "http://firefox.xCache/win32/en-US/Setup.exe", "firefox_installer"},
  // an earlier rule wins
  {"http://video.ak.fbcdn.net/speedtest/a.jpg?x=1", "http://facebook.video.xCache/a.jpg", "facebook_video"},

  // firefox_installer: claims on any host and shadows every later rule
  {"http://download.cdn.mozilla.net/pub/firefox/releases/15.0/win32/en-US/Firefox%20Setup%2015.0.exe",
   "http://firefox.xCache/win32/en-US/Firefox%20Setup%2015.0.exe", "firefox_installer"},
  {"http://ftp.example.org/firefox/releases/15.0/win32/id/Firefox%20Setup.exe?x=1",
   "http://firefox.xCache/win32/id/Firefox%20Setup.exe", "firefox_installer"},
  {"http://h/firefox/releases/win32/id/win32/en-US/a.exe", "http://firefox.xCache/win32/en-US/a.exe", "firefox_installer"},
  {"http://h/pub/firefox/releases/15.0/linux-i686/en-US/firefox.tar.bz2", "=", "firefox_installer"},
  {"http://master.dl.sourceforge.net/project/firefox/releases/x.zip", "=", "firefox_installer"},
  {"http://h/FIREFOX/RELEASES/win32/en-US/a.exe", "=", ""},

  // twitter_image shares its key host with youtube_thumbnail
  {"http://a0.twimg.com/profile_images/123/me.jpg?v=1",
   "http://youtube.thumbnail.vandrel/profile_images/123/me.jpg?v=1", "twitter_image"},
  {"http://a12.twimg.com/x.jpg", "=", "twitter_image"},
  {"http://pbs.twimg.com/media/x.jpg", "=", "twitter_image"},

  {"http://img1.orkut.com/images/milieu/1/a.jpg", "http://orkut.image.vandrel/images/milieu/1/a.jpg", "orkut_image"},
  {"http://static3.orkut.com/x?y=1", "http://orkut.image.vandrel/x?y=1", "orkut_image"},
  {"http://www.orkut.com/x", "=", "orkut_image"},

  {"http://i.ytimg.com/vi/abc/default.jpg", "http://youtube.thumbnail.vandrel/vi/abc/default.jpg", "youtube_thumbnail"},
  {"http://i1.ytimg.com/vi/abc/default.jpg", "http://youtube.thumbnail.vandrel/vi/abc/default.jpg", "youtube_thumbnail"},
  {"http://i12.ytimg.com/vi/abc/default.jpg", "=", "youtube_thumbnail"},
  {"http://s.ytimg.com/yt/css.css", "=", "youtube_thumbnail"},

  {"http://lh3.ggpht.com/abc/s128/photo.jpg", "http://google.photo.vandrel/abc/s128/photo.jpg", "google_photo"},
  {"http://lh.ggpht.com/abc", "=", "google_photo"},

  {"http://t0.gstatic.com/images?q=tbn:abc", "http://google.thumbnail.vandrel/images?q=tbn:abc", "google_thumbnail"},
  {"http://t0.gstatic.com:80/images?q=tbn:abc", "=", ""},
  {"http://xt0.gstatic.com/images", "=", ""},

  {"http://media.tumblr.com/tumblr_abc.jpg", "http://tumblr.media.vandrel/tumblr_abc.jpg", "tumblr_media"},
  {"http://25.media.tumblr.com/abc/tumblr_x.jpg", "http://tumblr.media.vandrel/abc/tumblr_x.jpg", "tumblr_media"},
  {"http://abc.media.tumblr.com/x", "=", ""},

  {"http://i123.photobucket.com/albums/x/pic.jpg", "http://photobucket.image.vandrel/albums/x/pic.jpg", "photobucket_image"},
  {"http://th12345.photobucket.com/albums/x/pic.jpg", "=", "photobucket_image"},

  {"http://1.bp.blogspot.com/-abc/s1600/pic.jpg", "http://blogspot.image.vandrel/-abc/s1600/pic.jpg", "blogspot_image"},
  {"http://1.bpXblogspot.com/pic.jpg", "http://blogspot.image.vandrel/pic.jpg", "blogspot_image"},
  {"http://12.bp.blogspot.com/pic.jpg", "=", ""},

  {"http://download123.avast.com/iavs5x/vps.vpx", "http://avast.update.vandrel/iavs5x/vps.vpx", "avast_update"},
  {"http://www.avast.com/x", "=", "avast_update"},

  {"http://update.avg.com/softw/90/update/u7avi1.bin", "http://avg.update.vandrel/u7avi1.bin", "avg_update"},
  {"http://b1.avg.cz/softw/x/file.bin", "http://avg.update.vandrel/file.bin", "avg_update"},
  {"http://backup-update.avg.com/softw/12/u7avi1.bin", "http://avg.update.vandrel/u7avi1.bin", "avg_update"},
  {"http://www.avg.com/softw/x.bin", "=", "avg_update"},

  {"http://av.vimeo.com/12345/678/video.mp4?token=1&aksessionid=abc",
   "http://vimeo.video.vandrel/12345/678/video.mp4", "vimeo_video"},
  {"http://av.vimeo.com/12345/678/video.mp4?aksessionid=def", "http://vimeo.video.vandrel/12345/678/video.mp4", "vimeo_video"},
  {"http://av.vimeo.com/12345/video.mp4?xaksessionid=def", "=", "vimeo_video"},

  {"http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title12.mp4?__gda__=abc",
   "http://metacafe.video.vandrel/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title12.mp4", "metacafe_video"},
  {"http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title1.mp4?__gda__=abc", "=", "metacafe_video"},

  {"http://j1.blip.tv/videos/clip.m4v?start=10&x=1&start=20", "http://bliptv.video.vandrel/videos/clip.m4v?start=20", "bliptv_video"},
  {"http://flv.globo.com/a/b/video.mp4?key=1", "http://globo.video.vandrel/a/b/video.mp4", "globo_video"},
  {"http://video25.mais.uol.com.br/12345.mp4?ver=1", "http://uol.media.vandrel/12345.mp4", "uol_media"},
  {"http://thumb.mais.uol.com.br/x.jpg?x", "http://uol.media.vandrel/x.jpg", "uol_media"},
  {"http://cdn1.porntube.com/a/clip.m4v?ec_seek=30&x=1", "http://porntube.video.vandrel/a/clip.m4v?start=30", "porntube_video"},
  {"http://img02.redtube.com/_thumbs/0000/x.jpg", "http://redtube.media.vandrel/_thumbs/0000/x.jpg?start=", "redtube_media"},
  {"http://videos.cdn2.redtube.com/a/clip.flv?ec_seek=10", "http://redtube.media.vandrel/a/clip.flv?start=10", "redtube_media"},
  {"http://porn12.xvideos.com/videos/flv/a/clip.flv?fs=120&x=1", "http://xvideos.video.vandrel/videos/flv/a/clip.flv?start=120", "xvideos_video"},

  // the group: members have names of their own; a claim that no member takes
  {"http://cdn1.image.pornhub.phncdn.com/thumbs/x.jpg", "http://pornhub.image.vandrel/thumbs/x.jpg", "pornhub_image"},
  {"http://cdn1b.video.pornhub.phncdn.com/videos/a/b/c/clip.flv?fs=120&x=1",
   "http://pornhub.video.vandrel/videos/a/b/c/clip.flv?fs=120", "pornhub_video"},
  {"http://cdn2.static.tube8.phncdn.com/x.css", "http://tube8.image.vandrel/x.css", "tube8_image"},
  {"http://cdn1.public.keezmovies.phncdn.com/a.flv?start=5", "http://keezmovies.media.vandrel/a.flv?start=5", "keezmovies_media"},
  {"http://cdn3.image.extremetube.phncdn.com/a.jpg", "http://extremetube.media.vandrel/a.jpg?start=", "extremetube_media"},
  {"http://cdn4.static.spankwire.phncdn.com/a.flv?start=1", "http://spankwire.media.vandrel/a.flv?start=1", "spankwire_media"},
  {"http://cdn1.other.phncdn.com/img1.catalog.video.msn.com/x", "=", "pornhub_cdn_group"},

  // pornhub_stream spells the key of the video file
  {"http://nyc-v12.pornhub.com/f1/f2/f3/videos/a/b/c/clip.flv?fs=120&x=1",
   "http://pornhub.video.vandrel/videos/a/b/c/clip.flv?fs=120", "pornhub_stream"},
  {"http://nyc-v1.pornhub.com/clip.flv?fs=3", "http://pornhub.video.vandrel/////clip.flv?fs=3", "pornhub_stream"},
  {"http://nyc-v1.pornhub.com/clip.mp4?fs=3", "=", "pornhub_stream"},

  {"http://img1.catalog.video.msn.com/image.aspx?uuid=abc&w=112", "http://msn.video.vandrel/image.aspx?uuid=abc&w=112", "msn_video"},
  {"http://s12.videobb.com/s?v=abc&r=2&start=60&x=1", "http://videobb.video.vandrel/?id=abc&quality=2&start=60", "videobb_video"},
  {"http://s.videobb.com/s", "http://videobb.video.vandrel/?id=&quality=&start=", "videobb_video"},
  {"http://s1234.videobb.com/s", "=", ""},

  // sourceforge_file tests P, not U
  {"http://heanet.dl.sourceforge.net/project/foo/1.0/foo.tar.gz?r=x",
   "http://sourceforge.file.vandrel/project/foo/1.0/foo.tar.gz", "sourceforge_file"},
  {"http://.dl.sourceforge.net/project/a", "http://sourceforge.file.vandrel/project/a", "sourceforge_file"},
  {"http://heanet.dl.sourceforge.net/sourceforge/project/x", "=", "sourceforge_file"},
  {"http://heanet.dl.sourceforge.net/x?project/", "=", "sourceforge_file"},

  // nothing decides
  {"http://www.example.com/index.html", "=", ""},
  {"http://", "=", ""},
  {"http://h", "=", ""},
  // a NUL ends what the tests see, but the key keeps every byte
  {"http://i.ytimg.com/vi/a\0b.jpg"s, "http://youtube.thumbnail.vandrel/vi/a\0b.jpg"s, "youtube_thumbnail"},
  {"http://www.example.com\0.ytimg.com/x"s, "=", ""},
  // a CR stays in the URL and in the key
  {"http://i.ytimg.com/vi/a.jpg\r", "http://youtube.thumbnail.vandrel/vi/a.jpg\r", "youtube_thumbnail"},
};
// clang-format on

TEST(StoreKeyChain, RepliesAndDecidingRules) {
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.url);
    const Rewrite r = rewrite(c.url);
    EXPECT_EQ(c.reply == "=" ? c.url : c.reply, reply_of(c.url));
    EXPECT_EQ(c.rule, r.rule);
  }
}

TEST(StoreKeyChain, SharedKeys) {
  const std::vector<std::vector<std::string>> groups = {
      {"http://a1.twimg.com/p/x.jpg?s=1", "http://i.ytimg.com/p/x.jpg?s=1"},
      {"http://nyc-v1.pornhub.com/a/b/c/d/e/f/g/clip.flv?fs=30&z=1",
       "http://cdn9a.video.pornhub.phncdn.com/d/e/f/g/clip.flv?fs=30&y=2"},
      {"http://update.avg.com/softw/a/f.bin", "http://b2.avg.cz/softw/b/c/f.bin"},
      {"http://www.youtube.com/videoplayback?id=v&fmt=18", "http://r1.googlevideo.com/videoplay?video_id=v&itag=18&sig=x"},
  };
  for (const std::vector<std::string>& group : groups) {
    SCOPED_TRACE(group[0]);
    for (const std::string& url : group) {
      EXPECT_TRUE(rewrite(url).changed);
      EXPECT_EQ(reply_of(group[0]), reply_of(url));
    }
  }
}

TEST(StoreKeyChain, EveryPatternCompiles) {
  std::size_t tests = 0;
  for (const Rule& rule : store_key_chain()) {
    std::vector<const char*> patterns = {rule.test.pattern};
    for (const Branch& branch : rule.branches) {
      if (branch.key.host != nullptr && branch.test.subject != Subject::kNone) {
        patterns.push_back(branch.test.pattern);
      }
    }
    for (const char* pattern : patterns) {
      SCOPED_TRACE(std::string(rule.name) + ": " + pattern);
      regex_t compiled;
      ASSERT_EQ(0, regcomp(&compiled, pattern, REG_EXTENDED | REG_NEWLINE));
      regfree(&compiled);
      ++tests;
    }
  }
  // Every test of the chain: each rule's own and each tested branch's.
  std::size_t in_table = 0;
  for (const Rule& rule : store_key_chain()) {
    in_table += 1;
    for (const Branch& branch : rule.branches) {
      in_table += branch.key.host != nullptr && branch.test.subject != Subject::kNone;
    }
  }
  EXPECT_EQ(in_table, tests);
}

// The branches of a rule, up to the first unused entry.
std::vector<Branch> branches_of(const Rule& rule) {
  std::vector<Branch> used;
  for (const Branch& branch : rule.branches) {
    if (branch.key.host == nullptr) {
      break;
    }
    used.push_back(branch);
  }
  return used;
}

// A rule's kind says how the chain runs it; its branches must be of that
// shape (store_key_chain.h), or the row says one thing and does another.
TEST(StoreKeyChain, EachKindHasItsShape) {
  std::set<std::string> names;
  for (const Rule& rule : store_key_chain()) {
    SCOPED_TRACE(rule.name);
    EXPECT_TRUE(names.insert(rule.name).second) << "two rules of one name";
    EXPECT_NE(rule.test.subject, Subject::kNone) << "a rule without its own test";
    const std::vector<Branch> branches = branches_of(rule);
    ASSERT_FALSE(branches.empty());
    for (std::size_t b = branches.size(); b < kMaxBranches; ++b) {
      EXPECT_EQ(rule.branches[b].key.host, nullptr) << "a branch after an unused entry";
    }
    std::size_t tested = 0;
    for (const Branch& branch : branches) {
      tested += branch.test.subject != Subject::kNone ? 1 : 0;
      EXPECT_EQ(branch.test.subject == Subject::kNone, *branch.test.pattern == '\0');
      EXPECT_EQ(rule.kind == Kind::kGroup, *branch.name != '\0')
          << "only a group's members have names of their own";
    }
    switch (rule.kind) {
      case Kind::kSingle:  // one untested branch: the key
        EXPECT_EQ(branches.size(), 1u);
        EXPECT_EQ(tested, 0u);
        break;
      case Kind::kCombined:  // one tested branch: the second test
        EXPECT_EQ(branches.size(), 1u);
        EXPECT_EQ(tested, 1u);
        break;
      case Kind::kClaiming:
        // Tested branches, and at most one untested, last: a branch after
        // it would never be tried, and one untested branch alone is a
        // single rule.
        EXPECT_GE(tested, 1u);
        EXPECT_GE(tested + 1, branches.size());
        EXPECT_TRUE(tested == branches.size() ||
                    branches.back().test.subject == Subject::kNone);
        break;
      case Kind::kGroup:  // members, each a single rule with its own test
        EXPECT_GE(branches.size(), 2u);
        EXPECT_EQ(tested, branches.size());
        for (const Branch& member : branches) {
          EXPECT_TRUE(names.insert(member.name).second) << member.name;
        }
        break;
    }
  }
}

// Where a rule can reach, which the snippets' access lists are made of
// (packaging/rule_docs.cc): hosts, or on any host paths.
TEST(StoreKeyChain, EveryRuleHasItsReach) {
  for (const Rule& rule : store_key_chain()) {
    SCOPED_TRACE(rule.name);
    const std::string domains = rule.reach.domains;
    const std::string paths = rule.reach.paths;
    EXPECT_NE(domains.empty(), paths.empty()) << "hosts or, on any host, paths";
    // Only a rule whose own test is on the URL can hold on any host.
    EXPECT_TRUE(paths.empty() || rule.test.subject == Subject::kUrl);
    for (const char c : domains) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == ' ')
          << domains;
    }
  }
}

TEST(StoreKeyChain, KeyHostsAndNamespaces) {
  // Each key host is a label, ".", and "vandrel" or "xCache".
  for (const Rule& rule : store_key_chain()) {
    for (const Branch& branch : rule.branches) {
      if (branch.key.host == nullptr || branch.key.recipe == Recipe::kReplacementImage) {
        continue;
      }
      const std::string host = branch.key.host;
      SCOPED_TRACE(host);
      const bool xcache = host.ends_with(".xCache");
      EXPECT_TRUE(xcache || host.ends_with(".vandrel"));
      const std::string name = rule.name;
      EXPECT_EQ(xcache, name == "facebook_video" || name == "fourshared_file" ||
                            name == "speedtest_probe" || name == "firefox_installer");
    }
  }
}

TEST(StoreKeyChain, FastPathEqualsPlainChain) {
  for (const ChainCase& c : kChainCases) {
    // the case itself and variants around the tests' edges
    for (const std::string& url :
         {c.url, c.url + "?x=1", c.url + "/", c.url.substr(0, c.url.size() / 2),
          "http://" + c.url.substr(std::min<std::size_t>(7, c.url.size())) + "\0"s + c.url}) {
      SCOPED_TRACE(url);
      const Rewrite fast = rewrite_store_key(url);
      const Rewrite plain = rewrite_store_key_plain(url);
      EXPECT_EQ(plain.rule, fast.rule);
      EXPECT_EQ(plain.changed, fast.changed);
      EXPECT_EQ(plain.reply, fast.reply);
    }
  }
}

}  // namespace
