/*
 * Builds a seeded mix of proxy request lines and can join them into one text. For each entry
 * generate_corpus draws a number that sends it to ordinary_url, to one of the makers of
 * covered_makers, or to near_miss, which takes a covered URL and alters it; extra_fields then
 * appends what follows the URL. One Random, reached directly and through Maker, feeds all of these
 * draws, so a draw added or dropped in one maker shifts the entries after it. The covered makers
 * are gathered on first use from the table here and from both rule chains, so the mix also depends
 * on the rules.
 */
#include "testing/corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "safesearch/safesearch_chain.h"
#include "storekey/store_key_chain.h"
#include "testing/url_maker.h"

using corpus_internal::Random;
using corpus_internal::Maker;
using corpus_internal::http;

namespace {

// Ordinary sites: pages, assets, beacons, downloads.
std::string ordinary_url(Maker& m) {
  // The number of case labels on a branch is its weight out of ten: three for assets, two for
  // pages, one for each other kind. Adding a label means changing the bound too, or the new case
  // is never drawn.
  switch (m.below(10)) {
    case 0:
    case 1:
    case 2:  // an asset
      return http(m.ordinary_host(), m.path(1, 4) + m.file() + (m.chance(40) ? "?v=" + m.digits(3, 10) : ""));
    case 3:
    case 4:  // a page
      return http(m.ordinary_host(), m.path(0, 3) + m.lower(8, 40) + "-" + m.digits(4, 8) + ".html" +
                                         (m.chance(30) ? m.query(1, 3) : ""));
    case 5:  // an analytics beacon with a long query
      return http(m.ordinary_host(), std::string(m.pick({"__utm.gif", "pixel", "b/ss", "collect", "track.php"})) +
                                         m.query(8, 30));
    case 6:  // a search on an ordinary site (q= in the query)
      return http(m.ordinary_host(), "search?q=" + m.lower(3, 12) + "+" + m.lower(3, 10) + m.query(0, 3));
    case 7:  // a root or a short path
      // The empty path gives the bare root of the host, the shortest URL an ordinary site gets
      // here.
      return http(m.ordinary_host(), m.chance(50) ? "" : m.word());
    case 8:  // https and ftp: answered unchanged, the run goes on
      // With a tenth of the ordinary URLs coming here, and ordinary URLs being 70 in 100, about 6
      // in 100 entries are https from this branch and about 1 in 100 is ftp.
      if (m.chance(85)) {
        return "https://" + m.ordinary_host() + "/" + m.path(0, 3) + m.file();
      }
      return "ftp://ftp." + m.lower(4, 10) + ".org/pub/" + m.path(1, 3) + m.lower(3, 10) + ".tar.gz";
    default:  // an ad or image CDN URL with a hashed name
      return http(m.ordinary_host(), m.path(1, 2) + m.hex(32) + m.pick({".jpg", ".png", ".gif", ".webp"}) +
                                         (m.chance(30) ? m.query(1, 4) : ""));
  }
}

// ---------------------------------------------------------------------------
// Services that the rules serve. Each maker writes one URL of the shape its
// rules (named, space-separated) accept; most come in several variants (the
// claiming rule's other branches, or a claimed URL that no branch keys). A
// rule that no maker names is covered by the examples in its row
// (covered_makers below), so that a new rule is in the corpus at once.
using UrlMaker = std::string (*)(Maker&);
// Ties a maker to the rules it stands for. UrlMaker is a plain function pointer, so the lambdas in
// the table can't capture anything; what varies has to come from the Maker they are given.
struct NamedMaker {
  // Each name must be spelled exactly as in the rule's own row. With a misspelt or outdated name
  // the maker still runs, but covered_makers takes the rule for unnamed and adds its examples as
  // well.
  const char* rules;
  UrlMaker make;
};

// clang-format off
const NamedMaker kNamedMakers[] = {
  // vandrel
  {"facebook_photo", [](Maker& m) {
    const std::string host = m.chance(50) ? "profile.ak.fbcdn.net"
                                          : "fbcdn-sphotos-" + m.lower(1, 1) + ".akamaihd.net";
    return http(host, std::string(m.chance(50) ? "hprofile-ak-" : "hphotos-ak-") +
                      m.pick({"snc4", "ash2", "prn1", "frc3"}) + "/" + m.digits(6, 9) + "_" + m.digits(8, 15) +
                      "_" + m.digits(6, 8) + "_" + m.pick({"q", "n", "s", "a"}) + ".jpg");
  }},
  {"youtube_video", [](Maker& m) {
    if (m.chance(70)) {
      // The two range bounds come from intervals that don't overlap, so the end is always above
      // the start: at most 9000000 against at least 9000001.
      return http("r" + m.number(1, 20) + "---sn-" + m.lower(4, 8) + ".googlevideo.com",
                  "videoplayback?id=" + m.hex(16) + "&itag=" + m.pick({"22", "18", "34", "35", "137"}) +
                  "&source=youtube&sparams=id,ip,ipbits,itag&ip=10.0.0." + m.number(1, 250) + "&expire=" +
                  m.digits(10, 10) + "&signature=" + m.hex(40) + "." + m.hex(40) + "&range=" +
                  m.number(0, 9000000) + "-" + m.number(9000001, 19000000));
    }
    return http("www.youtube.com", m.chance(50) ? "get_video?video_id=" + m.id(11, 11) + "&fmt=22&t=" + m.id(20, 40)
                                                : "watch?v=" + m.id(11, 11) + "&feature=related");
  }},
  {"banner_swap", [](Maker& m) {
    return http("ads.newsportal.example", "images/300x250/" + m.hex(12) + ".gif?cb=" + m.digits(8, 12));
  }},
  {"facebook_video", [](Maker& m) {
    return http("video.ak.fbcdn.net", std::string(m.pick({"cfs-ak-ash2", "hvideo-ak-snc4"})) + "/" +
                m.digits(5, 7) + "/" + m.digits(3, 3) + "/" + m.digits(15, 15) + "_" + m.digits(5, 6) + ".mp4" +
                (m.chance(80) ? "?oh=" + m.hex(32) + "&oe=" + m.hex(8) + "&__gda__=" + m.digits(10, 10) + "_" +
                                m.hex(32) : ""));
  }},
  {"fourshared_file", [](Maker& m) {
    const std::string host = "dc" + m.number(1, 999) + ".4shared.com";
    if (m.chance(50)) {
      return http(host, "download/" + m.id(8, 8) + "/" + m.lower(4, 12) + ".mp3?tsid=" + m.digits(8, 8) + "-" +
                        m.digits(6, 6) + "-" + m.hex(8));
    }
    // The id sits inside an escaped download path in the image's name, with the same length as the
    // id in the download branch above.
    return http(host, "img/" + m.digits(6, 9) + "/" + m.hex(8) + "/dlink__2Fdownload_2F" + m.id(8, 8) + ".jpg");
  }},
  {"speedtest_probe", [](Maker& m) {
    // The hosts have nothing in common; what the URLs share is the path prefix speedtest/.
    return http(m.pick({"speedtest.isp.net", "speed.example.org", "st1.telco.co.id"}),
                "speedtest/" + std::string(m.pick({"random350x350.jpg", "random2000x2000.jpg", "latency.txt",
                                                   "upload.php"})) + "?x=" + m.digits(13, 13) +
                (m.chance(50) ? "-" + m.number(1, 9) : ""));
  }},
  {"firefox_installer", [](Maker& m) {
    // The folder's version and the installer's are drawn separately and may disagree, as in
    // releases/5.2/ with Firefox%20Setup%209.0.exe.
    return http("download.cdn.mozilla.net",
                "pub/mozilla.org/firefox/releases/" + m.number(3, 12) + "." + m.number(0, 6) + "/" +
                m.pick({"win32/en-US/", "win32/id/", "linux-i686/de/", "mac/fr/"}) + "Firefox%20Setup%20" +
                m.number(3, 12) + ".0.exe");
  }},
  {"twitter_image", [](Maker& m) {
    return http(m.chance(70) ? "a" + m.number(0, 9) + ".twimg.com" : "pbs.twimg.com",
                "profile_images/" + m.digits(6, 10) + "/" + m.lower(4, 12) + "_normal.jpg" +
                (m.chance(30) ? "?v=" + m.number(1, 9) : ""));
  }},
  {"orkut_image", [](Maker& m) {
    return http(std::string(m.pick({"img", "static", "images"})) + m.number(1, 9) + ".orkut.com",
                "images/milieu/" + m.digits(1, 2) + "/" + m.digits(9, 12) + "/" + m.digits(9, 12) + ".jpg");
  }},
  {"youtube_thumbnail", [](Maker& m) {
    return http(m.pick({"i1.ytimg.com", "i2.ytimg.com", "i.ytimg.com", "s.ytimg.com", "i4.ytimg.com"}),
                "vi/" + m.id(11, 11) + "/" + m.pick({"hqdefault.jpg", "default.jpg", "mqdefault.jpg", "0.jpg"}));
  }},
  {"google_photo", [](Maker& m) {
    return http("lh" + m.number(1, 6) + ".ggpht.com", "-" + m.id(11, 11) + "/" + m.id(11, 11) + "/AAAAAAAAA" +
                m.id(3, 3) + "/" + m.id(11, 11) + "/s" + m.pick({"48", "88", "400"}) + "-c-k/photo.jpg");
  }},
  {"google_thumbnail", [](Maker& m) {
    return http("t" + m.number(0, 3) + ".gstatic.com", "images?q=tbn:" + m.id(60, 90));
  }},
  {"tumblr_media", [](Maker& m) {
    return http(m.number(1, 99) + ".media.tumblr.com", "tumblr_" + m.id(19, 19) + "_" +
                m.pick({"500", "250", "1280", "400"}) + ".jpg");
  }},
  {"photobucket_image", [](Maker& m) {
    return http(std::string(m.pick({"i", "th", "s"})) + m.number(1, 999) + ".photobucket.com",
                "albums/" + m.lower(1, 1) + m.digits(2, 3) + "/" + m.lower(5, 12) + "/" + m.lower(5, 12) + ".jpg");
  }},
  {"blogspot_image", [](Maker& m) {
    return http(m.number(1, 4) + ".bp.blogspot.com", "-" + m.id(11, 11) + "/" + m.id(11, 11) + "/AAAAAAAAA" +
                m.id(3, 3) + "/" + m.id(11, 11) + "/s1600/" + m.lower(4, 12) + ".jpg");
  }},
  {"avast_update", [](Maker& m) {
    return http(m.chance(80) ? "download" + m.number(1, 999) + ".avast.com" : "www.avast.com",
                "iavs5x/" + std::string(m.pick({"vps5", "prg", "jrog"})) + "-" + m.hex(8) + ".vpx");
  }},
  {"avg_update", [](Maker& m) {
    return http(std::string(m.pick({"update", "backup-update", "b1", "b2", "www"})) + ".avg." +
                m.pick({"com", "cz"}), "softw/" + m.number(8, 12) + "/update/u7avi" + m.digits(4, 4) + "u" +
                m.digits(4, 4) + "dd.bin");
  }},
  {"vimeo_video", [](Maker& m) {
    return http("av.vimeo.com", m.digits(5, 5) + "/" + m.digits(3, 3) + "/" + m.digits(8, 8) + ".mp4?token=" +
                m.digits(10, 10) + "_" + m.hex(32) + (m.chance(80) ? "&aksessionid=" + m.hex(16) : ""));
  }},
  {"metacafe_video", [](Maker& m) {
    // Most ids have exactly 18 characters; the rest run from 8 to 30, so that other lengths turn
    // up too.
    return http("v.mccont.com", "ItemFiles/%5BFrom%20www.metacafe.com%5D%20" + (m.chance(80) ? m.id(18, 18) : m.id(8, 30)) +
                ".mp4?__gda__=" +
                m.digits(10, 10) + "_" + m.hex(32));
  }},
  {"bliptv_video", [](Maker& m) {
    return http(m.chance(50) ? "blip.tv" : "a" + m.number(1, 99) + ".video2.blip.tv",
                m.lower(5, 15) + "-video" + m.digits(3, 6) + ".m4v?start=" + m.number(0, 5000) + "&ref=" +
                m.lower(3, 8));
  }},
  {"globo_video", [](Maker& m) {
    return http("flv.globo.com", "swf/" + m.digits(7, 7) + "/" + m.lower(4, 10) + ".mp4?h=" + m.hex(16));
  }},
  {"uol_media", [](Maker& m) {
    return http(std::string(m.pick({"video12", "video1", "thumb", "storage"})) + ".mais.uol.com.br",
                m.digits(6, 7) + m.pick({".mp4", ".flv", ".jpg"}) + "?ver=" + m.number(0, 3) + "&r=" + m.hex(10));
  }},
  {"porntube_video", [](Maker& m) {
    return http("cdn1.porntube.com", "m4v/" + m.digits(3, 3) + "/" + m.hex(20) + ".m4v?ec_seek=" +
                m.number(0, 9000) + "&e=" + m.digits(10, 10) + "&h=" + m.hex(32));
  }},
  {"redtube_media", [](Maker& m) {
    // Only the host varies between image and video servers; the path is that of an .flv video on
    // both.
    return http(m.chance(50) ? "img" + m.digits(2, 2) + ".redtube.com" : "videos.cdn" + m.number(1, 9) + ".redtube.com",
                "_videos_t4vn23s9jc5498tgj49icfj4678/" + m.digits(7, 7) + ".flv?ec_seek=" + m.number(0, 9000));
  }},
  {"xvideos_video", [](Maker& m) {
    return http("porn" + m.number(1, 999) + ".xvideos.com", "videos/flv/" + m.hex(1) + "/" + m.hex(1) + "/" +
                m.hex(2) + "/xvideos.com_" + m.hex(32) + ".flv?fs=" + m.number(0, 9000) + "&e=" + m.digits(10, 10));
  }},
  {"pornhub_cdn_group", [](Maker& m) {
    // Each pick brings its own joint to the number before it: 2 with ".image.example" gives
    // cdn2.image.example.phncdn.com, while the picks that start with a letter put it straight
    // after the number, as in cdn2b.
    const std::string host = "cdn" + m.number(1, 4) +
                             m.pick({".image.pornhub", "b.video.pornhub", "a.video.pornhub", ".static.tube8", ".public.keezmovies",
                                     ".image.extremetube", ".static.spankwire", ".image.example"}) + ".phncdn.com";
    return http(host, "videos/" + m.digits(6, 6) + "/" + m.digits(2, 2) + "/" + m.digits(7, 7) + "/" +
                m.lower(5, 12) + ".flv?fs=" + m.number(0, 9000) + "&start=" + m.number(0, 9000));
  }},
  {"pornhub_stream", [](Maker& m) {
    return http("nyc-v" + m.number(1, 99) + ".pornhub.com", "dl/" + m.hex(32) + "/" + m.hex(8) + "/videos/" +
                m.digits(6, 6) + "/" + m.digits(2, 2) + "/" + m.digits(7, 7) + "/" + m.digits(7, 7) + ".flv?r=1");
  }},
  {"msn_video", [](Maker& m) {
    return http(std::string(m.pick({"img", "content"})) + m.number(1, 9) + ".catalog.video.msn.com",
                "image.aspx?uuid=" + m.hex(8) + "-" + m.hex(4) + "-" + m.hex(4) + "-" + m.hex(12) + "&w=136&h=102");
  }},
  {"videobb_video", [](Maker& m) {
    return http("s" + m.number(1, 999) + ".videobb.com", "s?v=" + m.id(12, 12) + "&r=" + m.number(1, 9) + "&t=" +
                m.digits(10, 10) + "&u=&c=12&start=" + m.number(0, 9000));
  }},
  {"sourceforge_file", [](Maker& m) {
    return http(std::string(m.pick({"heanet", "kent", "superb-dca2", "ufpr"})) + ".dl.sourceforge.net",
                "project/" + m.lower(4, 12) + "/" + m.number(0, 9) + "." + m.number(0, 20) + "/" + m.lower(4, 12) +
                "-" + m.number(0, 9) + "." + m.number(0, 20) + ".tar.gz");
  }},
  // brenvik
  {"google_safe", [](Maker& m) {
    // Each path variant ends in "?" or "&" so that q= can follow directly. The webhp variant
    // already holds an hl, so its URLs carry that parameter twice, for example hl=en first and
    // hl=id later.
    return http(m.pick({"www.google.com", "www.google.co.id", "www.google.com.br", "images.google.de"}),
                std::string(m.pick({"search?", "images?", "webhp?hl=en&"})) + "q=" + m.lower(3, 10) + "+" +
                m.lower(3, 10) + "&hl=" + m.pick({"en", "id", "pt-BR"}) + "&source=hp&aq=f&oq=" + m.lower(3, 10));
  }},
  {"yahoo_safe", [](Maker& m) {
    return http(m.pick({"search.yahoo.com", "id.search.yahoo.com", "images.search.yahoo.com"}),
                "search?p=" + m.lower(3, 10) + "+" + m.lower(3, 10) + "&fr=" + m.pick({"yfp-t-501", "sfp"}) +
                "&ei=UTF-8");
  }},
  {"bing_safe", [](Maker& m) {
    return http("www.bing.com", std::string(m.pick({"search", "images/search", "videos/search"})) + "?q=" +
                m.lower(3, 10) + "+" + m.lower(3, 10) + "&go=&form=QBLH&qs=n");
  }},
  {"youtube_edu youtube_safe", [](Maker& m) {
    // One maker stands for two rules, so its name string lists both and neither gets a row of
    // examples from covered_makers.
    return http("www.youtube.com", m.chance(60) ? "results?search_query=" + std::string(m.pick({"bugil", "dangdut",
                                                  "koplo", "porn", "sexy", "kucing", "music"})) + "+" + m.lower(3, 8) +
                                                  "&oq=" + m.lower(3, 8) + "&gs_l=youtube." + m.digits(1, 2)
                                                : "watch?v=" + m.id(11, 11) + "&list=" + m.id(20, 30));
  }},
  {"ask_safe", [](Maker& m) {
    return http("www.ask.com", "web?q=" + m.lower(3, 10) + "+" + m.lower(3, 10) + "&search=&qsrc=0&o=0&l=dir");
  }},
};
// clang-format on

// Whether the space-separated `names` holds `name`.
bool names_rule(std::string_view names, std::string_view name) {
  // Goes on from at + 1 after a rejected hit, since the name may occur first inside a longer one
  // and only later as a word of its own.
  for (std::size_t at = names.find(name); at != std::string_view::npos;
       at = names.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    // Accepts a hit only when a space or an end of the string bounds it on both sides. In
    // "youtube_edu youtube_safe", "youtube_safe" is found at 12 and ends at 24, the end, so it
    // counts; "youtube" is found at 0 and 12 but is followed by "_" both times. Without this test
    // a rule whose name is part of a longer one would be left out of the corpus.
    if ((at == 0 || names[at - 1] == ' ') && (end == names.size() || names[end] == ' ')) {
      return true;
    }
  }
  return false;
}

// A maker of one rule's row: one of the URLs of its examples, picked.
struct CoveredMaker {
  // When this is set, examples stays empty and is never read.
  UrlMaker make = nullptr;
  std::vector<std::string> examples;  // when make is null

  // Without a function the maker needs at least one example, because the index is drawn below the
  // number of examples. A rule's examples share its one place in the list: with four of them, each
  // gets about a quarter of the picks that fall on the rule.
  std::string operator()(Maker& m) const {
    return make != nullptr ? make(m) : examples[m.below(examples.size())];
  }
};

// The makers above, then one for each rule of either chain that none of them
// names, in chain order.
const std::vector<CoveredMaker>& covered_makers() {
  // Built once, on the first call, and then shared by all callers through a const reference, so
  // the rules' examples are copied only once.
  static const std::vector<CoveredMaker> makers = [] {
    std::vector<CoveredMaker> all;
    // Every row of the table goes in, whether or not a rule of that name exists. These rows come
    // first, so their positions don't depend on the chains.
    for (const NamedMaker& named : kNamedMakers) {
      all.push_back({named.make, {}});
    }
    // True when some row of the table lists the rule.
    const auto named = [](std::string_view rule) {
      return std::any_of(std::begin(kNamedMakers), std::end(kNamedMakers),
                         [&](const NamedMaker& maker) { return names_rule(maker.rules, rule); });
    };
    for (const Rule& rule : store_key_chain()) {
      if (!named(rule.name)) {
        CoveredMaker maker;
        for (const Example& example : rule.examples) {
          // Stored as std::string, so the maker keeps its own copy of the URL.
          maker.examples.emplace_back(example.url);
        }
        all.push_back(std::move(maker));
      }
    }
    // The same for the second chain, whose rules and examples have types of their own.
    for (const SafeSearchRule& rule : safesearch_chain()) {
      if (!named(rule.name)) {
        CoveredMaker maker;
        for (const SafeSearchExample& example : rule.examples) {
          maker.examples.emplace_back(example.url);
        }
        all.push_back(std::move(maker));
      }
    }
    return all;
  }();
  return makers;
}

// Near misses: the shape of a covered URL with a difference exactly where a
// rule looks.
std::string near_miss(Maker& m) {
  // The URL to alter is drawn with equal weight from the same list that serves the covered
  // entries.
  const std::vector<CoveredMaker>& makers = covered_makers();
  std::string url = makers[m.below(makers.size())](m);
  const std::size_t host_end = url.find('/', 7);
  switch (m.below(7)) {
    case 0:  // https: answered unchanged by both programs
      return "https://" + url.substr(7);
    case 1: {  // a further label after the host
      return url.substr(0, host_end) + "." + m.pick({"example", "evil.example", "cdn.example"}) +
             url.substr(host_end);
    }
    case 2:  // a port after the host
      return url.substr(0, host_end) + ":" + m.pick({"80", "8080", "3128"}) + url.substr(host_end);
    case 3: {  // capitals in the host
      // Starts after the scheme and stops at the path, which both keep their case. Digits, dots
      // and hyphens are left alone, and each letter is decided by itself, so the host comes out in
      // mixed case.
      for (std::size_t i = 7; i < host_end; ++i) {
        if (url[i] >= 'a' && url[i] <= 'z' && m.chance(50)) {
          url[i] = static_cast<char>(url[i] - 'a' + 'A');
        }
      }
      return url;
    }
    case 4:  // no query
      // For a URL without "?" find gives npos and substr returns the whole URL, so it passes
      // through unaltered.
      return url.substr(0, url.find('?'));
    case 5:  // a label in front of the host
      // The hyphen joins the prefix to the host's first label instead of adding a label:
      // i1.ytimg.com becomes x-i1.ytimg.com, which still ends in the service's domain.
      return "http://" + std::string(m.pick({"x", "www", "not", "m"})) + "-" + url.substr(7);
    default:  // a covered service's domain in the path of an ordinary site
      return http(m.ordinary_host(), "redirect?to=" + url.substr(7, host_end - 7) + "/&u=" + url.substr(host_end + 1));
  }
}

std::string extra_fields(Maker& m) {
  // Ten values for the third part and 254 for the last allow 2540 client addresses.
  std::string fields = " 10.0." + m.number(0, 9) + "." + m.number(1, 254) + "/";
  fields += m.chance(80) ? "-" : "client" + m.number(1, 99) + ".lan";
  fields += " ";
  fields += m.chance(90) ? "-" : m.lower(3, 8);
  fields += " ";
  // The repeats are weights: six of the eight entries are GET, one is POST and one is HEAD.
  fields += m.pick({"GET", "GET", "GET", "GET", "GET", "POST", "HEAD", "GET"});
  // About one line in ten goes on after the method with key=value pairs, so a reader can't take
  // the method for the end of the line.
  if (m.chance(10)) {
    fields += " myip=10.0.0.1 myport=3128";
  }
  return fields;
}

}  // namespace

// Each entry takes its draws in turn: the kind, then the URL, then the extra fields. Changing that
// order changes what a seed yields. A count of 0 gives an empty vector.
std::vector<CorpusEntry> generate_corpus(std::uint64_t seed, std::size_t count) {
  Random random(seed);
  // The Maker gets a pointer to the same generator that draws the kinds, so all draws come from
  // one sequence.
  Maker m(&random);
  std::vector<CorpusEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    CorpusEntry e;
    // Of the hundred values, 0 to 69 give an ordinary URL, 70 to 91 a covered one (22 values) and
    // 92 to 99 a near miss (8 values). A roll of 91 is covered, one of 92 is a near miss.
    const std::uint64_t roll = random.between(0, 99);
    if (roll < 70) {
      e.kind = UrlKind::kOrdinary;
      e.url = ordinary_url(m);
    } else if (roll < 92) {
      e.kind = UrlKind::kCovered;
      const std::vector<CoveredMaker>& makers = covered_makers();
      // between includes both of its bounds, hence the size less one. A rule added to either chain
      // without a row in the table lengthens the list, and so can change which makers a seed
      // picks.
      e.url = makers[random.between(0, makers.size() - 1)](m);
    } else {
      e.kind = UrlKind::kNearMiss;
      e.url = near_miss(m);
    }
    // The line starts with the URL unchanged, so e.url is always the text before the first added
    // space.
    e.line = e.url + extra_fields(m);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Goes over the entries twice, first to add up the sizes and then to append, so that a large
// corpus is built without regrowing the string. Lines of 40 and 50 characters reserve 92, one more
// each for the newline. No entries give an empty text.
std::string corpus_text(const std::vector<CorpusEntry>& entries) {
  std::string text;
  std::size_t size = 0;
  for (const CorpusEntry& e : entries) {
    size += e.line.size() + 1;
  }
  text.reserve(size);
  for (const CorpusEntry& e : entries) {
    text.append(e.line).append("\n");
  }
  return text;
}
