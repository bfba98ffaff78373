// The configuration snippets limit the store-key helper to the hosts and
// paths of its rules (storeurl_access, store_id_access), so a request that
// the access lists keep away never reaches a rule. These tests hold every
// rule of the chain against the lists of each snippet: one URL per rule (or
// group member) that the rule answers with a key must be let through.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "helperkit/url_toolkit.h"
#include "storekey/store_key_chain.h"

namespace {

// What a snippet sends to the helper: the dstdomain entries of one access
// list, the urlpath_regex patterns of another, and its access lines.
struct SnippetLists {
  std::vector<std::string> domains;
  std::vector<std::string> path_patterns;
  std::vector<std::string> access;  // "allow NAME", "deny all", ... in order
};

struct Snippet {
  const char* file;
  const char* host_acl;
  const char* path_acl;
  const char* access_directive;
};

// clang-format off
const Snippet kSnippets[] = {
  // file                    hosts acl             paths acl              access directive
  { "squid-2.7-lusca.conf",  "store_rewrite_list", "store_rewrite_paths", "storeurl_access" },
  { "vandrel-storeid.conf",  "storeid_hosts",      "storeid_paths",       "store_id_access" },
};
// clang-format on

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) {
        words.push_back(word);
      }
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

SnippetLists read_snippet(const Snippet& snippet) {
  SnippetLists lists;
  std::ifstream in(std::string(SNIPPET_DIR) + "/" + snippet.file);
  EXPECT_TRUE(in.good()) << "cannot read " << snippet.file;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> words = words_of(line);
    if (words.size() >= 4 && words[0] == "acl" && words[1] == snippet.host_acl &&
        words[2] == "dstdomain") {
      lists.domains.insert(lists.domains.end(), words.begin() + 3, words.end());
    } else if (words.size() >= 4 && words[0] == "acl" && words[1] == snippet.path_acl &&
               words[2] == "urlpath_regex") {
      lists.path_patterns.insert(lists.path_patterns.end(), words.begin() + 3, words.end());
    } else if (words.size() == 3 && words[0] == snippet.access_directive) {
      lists.access.push_back(words[1] + " " + words[2]);
    }
  }
  return lists;
}

// Squid's dstdomain: ".example.com" matches example.com and every host under
// it; "example.com" matches that host alone.
bool domain_listed(const std::vector<std::string>& domains, const std::string& host) {
  for (const std::string& entry : domains) {
    if (entry.front() == '.') {
      if (host == entry.substr(1) ||
          (host.size() > entry.size() && host.ends_with(entry))) {
        return true;
      }
    } else if (host == entry) {
      return true;
    }
  }
  return false;
}

// The host of an "http://" URL and its path as urlpath_regex sees it (from
// the "/" after the host on, query included).
std::string host_of(const std::string& url) {
  const std::string rest = url.substr(7);
  return rest.substr(0, rest.find_first_of("/:?"));
}
std::string urlpath_of(const std::string& url) {
  const std::size_t slash = url.find('/', 7);
  return slash == std::string::npos ? "" : url.substr(slash);
}

struct RuleCase {
  const char* rule;  // the rule (or group member) that answers with a key
  std::string url;
};

// One URL per rule, in chain order.
// clang-format off
const RuleCase kRuleCases[] = {
  { "facebook_photo",     "http://profile.ak.fbcdn.net/hprofile-ak-snc4/123_n.jpg" },
  { "youtube_video",      "http://r4---sn-abc.googlevideo.com/videoplayback?id=7f3a&itag=22" },
  { "banner_swap",        "http://" VANDREL_BANNER_HOST "/images/300x250/b.gif" },
  { "facebook_video",     "http://video.ak.fbcdn.net/cfs-ak-ash2/v/12345_678.mp4?oh=abc" },
  { "fourshared_file",    "http://dc123.4shared.com/download/abc/file.mp3?tsid=1" },
  { "speedtest_probe",    "http://speedtest.isp.example/speedtest/random350x350.jpg?x=123456" },
  { "firefox_installer",  "http://download.cdn.mozilla.net/pub/firefox/releases/15.0/win32/en-US/Setup.exe" },
  { "twitter_image",      "http://a0.twimg.com/profile_images/123/me.jpg?v=1" },
  { "orkut_image",        "http://img1.orkut.com/images/milieu/1/a.jpg" },
  { "youtube_thumbnail",  "http://i1.ytimg.com/vi/abc/default.jpg" },
  { "google_photo",       "http://lh3.ggpht.com/abc/s128/photo.jpg" },
  { "google_thumbnail",   "http://t0.gstatic.com/images?q=tbn:abc" },
  { "tumblr_media",       "http://25.media.tumblr.com/abc/tumblr_x.jpg" },
  { "photobucket_image",  "http://i123.photobucket.com/albums/x/pic.jpg" },
  { "blogspot_image",     "http://1.bp.blogspot.com/-abc/s1600/pic.jpg" },
  { "avast_update",       "http://download123.avast.com/iavs5x/vps.vpx" },
  { "avg_update",         "http://b1.avg.cz/softw/x/file.bin" },
  { "vimeo_video",        "http://av.vimeo.com/12345/678/video.mp4?token=1&aksessionid=abc" },
  { "metacafe_video",     "http://v.mccont.com/ItemFiles/%5BFrom%20www.metacafe.com%5D%20Some_Video_Title12.mp4?x=1" },
  { "bliptv_video",       "http://j1.blip.tv/videos/clip.m4v?start=10" },
  { "globo_video",        "http://flv.globo.com/a/b/video.mp4?key=1" },
  { "uol_media",          "http://video25.mais.uol.com.br/12345.mp4?ver=1" },
  { "porntube_video",     "http://cdn1.porntube.com/a/clip.m4v?ec_seek=30" },
  { "redtube_media",      "http://videos.cdn2.redtube.com/a/clip.flv?ec_seek=10" },
  { "xvideos_video",      "http://porn12.xvideos.com/videos/flv/a/clip.flv?fs=120" },
  { "pornhub_image",      "http://cdn1.image.pornhub.phncdn.com/thumbs/x.jpg" },
  { "pornhub_video",      "http://cdn1b.video.pornhub.phncdn.com/videos/a/clip.flv?fs=120" },
  { "tube8_image",        "http://cdn2.static.tube8.phncdn.com/x.css" },
  { "keezmovies_media",   "http://cdn1.public.keezmovies.phncdn.com/a.flv?start=5" },
  { "extremetube_media",  "http://cdn3.image.extremetube.phncdn.com/a.jpg" },
  { "spankwire_media",    "http://cdn4.static.spankwire.phncdn.com/a.flv?start=1" },
  { "pornhub_stream",     "http://nyc-v12.pornhub.com/f1/f2/f3/videos/a/clip.flv?fs=120" },
  { "msn_video",          "http://img1.catalog.video.msn.com/image.aspx?uuid=abc&w=112" },
  { "videobb_video",      "http://s12.videobb.com/s?v=abc&r=2&start=60" },
  { "sourceforge_file",   "http://heanet.dl.sourceforge.net/project/foo/1.0/foo.tar.gz?r=x" },
};
// clang-format on

TEST(SnippetAccessLists, LetThroughEveryRule) {
  for (const Snippet& snippet : kSnippets) {
    SCOPED_TRACE(snippet.file);
    const SnippetLists lists = read_snippet(snippet);
    ASSERT_FALSE(lists.domains.empty());
    for (const RuleCase& c : kRuleCases) {
      SCOPED_TRACE(c.url);
      // The row really exercises its rule.
      const Rewrite result = rewrite_store_key(c.url);
      EXPECT_TRUE(result.changed);
      EXPECT_EQ(result.rule, c.rule);

      bool path_listed = false;
      for (const std::string& pattern : lists.path_patterns) {
        path_listed = path_listed || regexMatch(pattern, urlpath_of(c.url)) == 1;
      }
      EXPECT_TRUE(domain_listed(lists.domains, host_of(c.url)) || path_listed)
          << host_of(c.url) << " is in neither " << snippet.host_acl << " nor "
          << snippet.path_acl;
    }
  }
}

TEST(SnippetAccessLists, AllowTheListsAndDenyTheRest) {
  for (const Snippet& snippet : kSnippets) {
    SCOPED_TRACE(snippet.file);
    const SnippetLists lists = read_snippet(snippet);
    ASSERT_FALSE(lists.access.empty());
    const std::set<std::string> lines(lists.access.begin(), lists.access.end());
    EXPECT_TRUE(lines.contains(std::string("allow ") + snippet.host_acl));
    EXPECT_TRUE(lines.contains(std::string("allow ") + snippet.path_acl));
    EXPECT_EQ(lists.access.back(), "deny all");
  }
}

// A rule added to the chain needs a row above, and so a look at the lists.
TEST(SnippetAccessLists, EveryRuleHasARow) {
  std::set<std::string> rows;
  for (const RuleCase& c : kRuleCases) {
    rows.insert(c.rule);
  }
  for (const Rule& rule : store_key_chain()) {
    if (rule.kind != Kind::kGroup) {
      EXPECT_TRUE(rows.contains(rule.name)) << rule.name;
      continue;
    }
    for (const Branch& member : rule.branches) {
      if (member.key.host != nullptr) {
        EXPECT_TRUE(rows.contains(member.name)) << member.name;
      }
    }
  }
}

}  // namespace
