#include "testing/corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string_view>

namespace {

// splitmix64: tiny, fast, and the same numbers everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // A number in [low, high].
  std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low + 1); }

  // True with probability percent / 100.
  bool chance(std::uint64_t percent) { return next() % 100 < percent; }

  template <typename T>
  const T& pick(std::initializer_list<T> list) {
    return list.begin()[next() % list.size()];
  }

 private:
  std::uint64_t state_;
};

// Builds the parts of URLs.
class Maker {
 public:
  explicit Maker(Random* random) : r_(*random) {}

  std::string text(std::string_view alphabet, std::size_t low, std::size_t high) {
    std::string s;
    const std::size_t n = r_.between(low, high);
    for (std::size_t i = 0; i < n; ++i) {
      s += alphabet[r_.next() % alphabet.size()];
    }
    return s;
  }
  std::string lower(std::size_t low, std::size_t high) { return text("abcdefghijklmnopqrstuvwxyz", low, high); }
  std::string digits(std::size_t low, std::size_t high) { return text("0123456789", low, high); }
  std::string hex(std::size_t n) { return text("0123456789abcdef", n, n); }
  std::string id(std::size_t low, std::size_t high) {
    return text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", low, high);
  }
  std::string number(std::uint64_t low, std::uint64_t high) { return std::to_string(r_.between(low, high)); }
  const char* pick(std::initializer_list<const char*> list) { return r_.pick(list); }
  bool chance(std::uint64_t percent) { return r_.chance(percent); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(r_.next() % n); }

  std::string word() {
    return pick({"news", "sport", "world", "video", "images", "static", "assets", "media", "article", "2012",
                 "politics", "tech", "blog", "products", "search", "category", "shop", "img", "js", "css",
                 "uploads", "wp-content", "themes", "gallery", "thumbs", "content", "v2", "api", "feeds"});
  }
  std::string path(std::size_t low, std::size_t high) {
    std::string s;
    const std::size_t n = r_.between(low, high);
    for (std::size_t i = 0; i < n; ++i) {
      s += (chance(70) ? word() : lower(3, 12)) + "/";
    }
    return s;
  }
  std::string file() {
    return lower(3, 14) + pick({".html", ".php", ".js", ".css", ".jpg", ".png", ".gif", ".json", ".aspx", "",
                                ".htm", ".woff", ".svg", ".mp3"});
  }
  // A query of tracking-style pieces, from a few bytes to a few hundred.
  std::string query(std::size_t low, std::size_t high) {
    std::string s;
    const std::size_t n = r_.between(low, high);
    for (std::size_t i = 0; i < n; ++i) {
      s += i == 0 ? "?" : "&";
      s += pick({"utm_source", "utm_medium", "id", "ref", "v", "t", "cb", "lang", "page", "sid", "_",
                 "callback", "session", "w", "h", "format", "client", "cid", "uid", "r"});
      s += "=";
      s += chance(50) ? id(1, 12) : digits(1, 10);
    }
    return s;
  }
  std::string ordinary_host() {
    const std::string site = pick({"dailynews", "citypost", "techwatch", "shoponline", "weatherhub",
                                   "bankexample", "recipesite", "travelguide", "forumland", "wikibase",
                                   "musicbox", "gamezone", "carsales", "jobboard", "localpaper", "cdnnet",
                                   "adserve", "trackpixel", "fontcdn", "mapsview"});
    const std::string tld = pick({".com", ".net", ".org", ".co.uk", ".de", ".com.br", ".co.id", ".info"});
    const std::string sub = pick({"www.", "static.", "img.", "cdn.", "m.", "", "api.", "s1.", "media.",
                                  "assets."});
    return sub + site + (chance(30) ? lower(1, 6) : "") + tld;
  }

 private:
  Random& r_;
};

std::string http(std::string_view host, std::string_view rest) {
  return "http://" + std::string(host) + "/" + std::string(rest);
}

// ---------------------------------------------------------------------------
// Ordinary sites: pages, assets, beacons, downloads.
std::string ordinary_url(Maker& m) {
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
      return http(m.ordinary_host(), m.chance(50) ? "" : m.word());
    case 8:  // https and ftp: answered unchanged, the run goes on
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
// rule accepts; most come in several variants (the claiming rule's other
// branches, or a claimed URL that no branch keys).
using UrlMaker = std::string (*)(Maker&);

// clang-format off
const UrlMaker kCoveredMakers[] = {
  // vandrel
  [](Maker& m) {  // facebook_photo
    const std::string host = m.chance(50) ? "profile.ak.fbcdn.net"
                                          : "fbcdn-sphotos-" + m.lower(1, 1) + ".akamaihd.net";
    return http(host, std::string(m.chance(50) ? "hprofile-ak-" : "hphotos-ak-") +
                      m.pick({"snc4", "ash2", "prn1", "frc3"}) + "/" + m.digits(6, 9) + "_" + m.digits(8, 15) +
                      "_" + m.digits(6, 8) + "_" + m.pick({"q", "n", "s", "a"}) + ".jpg");
  },
  [](Maker& m) {  // youtube_video
    if (m.chance(70)) {
      return http("r" + m.number(1, 20) + "---sn-" + m.lower(4, 8) + ".googlevideo.com",
                  "videoplayback?id=" + m.hex(16) + "&itag=" + m.pick({"22", "18", "34", "35", "137"}) +
                  "&source=youtube&sparams=id,ip,ipbits,itag&ip=10.0.0." + m.number(1, 250) + "&expire=" +
                  m.digits(10, 10) + "&signature=" + m.hex(40) + "." + m.hex(40) + "&range=" +
                  m.number(0, 9000000) + "-" + m.number(9000001, 19000000));
    }
    return http("www.youtube.com", m.chance(50) ? "get_video?video_id=" + m.id(11, 11) + "&fmt=22&t=" + m.id(20, 40)
                                                : "watch?v=" + m.id(11, 11) + "&feature=related");
  },
  [](Maker& m) {  // banner_swap
    return http("ads.newsportal.example", "images/300x250/" + m.hex(12) + ".gif?cb=" + m.digits(8, 12));
  },
  [](Maker& m) {  // facebook_video
    return http("video.ak.fbcdn.net", std::string(m.pick({"cfs-ak-ash2", "hvideo-ak-snc4"})) + "/" +
                m.digits(5, 7) + "/" + m.digits(3, 3) + "/" + m.digits(15, 15) + "_" + m.digits(5, 6) + ".mp4" +
                (m.chance(80) ? "?oh=" + m.hex(32) + "&oe=" + m.hex(8) + "&__gda__=" + m.digits(10, 10) + "_" +
                                m.hex(32) : ""));
  },
  [](Maker& m) {  // fourshared_file
    const std::string host = "dc" + m.number(1, 999) + ".4shared.com";
    if (m.chance(50)) {
      return http(host, "download/" + m.id(8, 8) + "/" + m.lower(4, 12) + ".mp3?tsid=" + m.digits(8, 8) + "-" +
                        m.digits(6, 6) + "-" + m.hex(8));
    }
    return http(host, "img/" + m.digits(6, 9) + "/" + m.hex(8) + "/dlink__2Fdownload_2F" + m.id(8, 8) + ".jpg");
  },
  [](Maker& m) {  // speedtest_probe
    return http(m.pick({"speedtest.isp.net", "speed.example.org", "st1.telco.co.id"}),
                "speedtest/" + std::string(m.pick({"random350x350.jpg", "random2000x2000.jpg", "latency.txt",
                                                   "upload.php"})) + "?x=" + m.digits(13, 13) +
                (m.chance(50) ? "-" + m.number(1, 9) : ""));
  },
  [](Maker& m) {  // firefox_installer
    return http("download.cdn.mozilla.net",
                "pub/mozilla.org/firefox/releases/" + m.number(3, 12) + "." + m.number(0, 6) + "/" +
                m.pick({"win32/en-US/", "win32/id/", "linux-i686/de/", "mac/fr/"}) + "Firefox%20Setup%20" +
                m.number(3, 12) + ".0.exe");
  },
  [](Maker& m) {  // twitter_image
    return http(m.chance(70) ? "a" + m.number(0, 9) + ".twimg.com" : "pbs.twimg.com",
                "profile_images/" + m.digits(6, 10) + "/" + m.lower(4, 12) + "_normal.jpg" +
                (m.chance(30) ? "?v=" + m.number(1, 9) : ""));
  },
  [](Maker& m) {  // orkut_image
    return http(std::string(m.pick({"img", "static", "images"})) + m.number(1, 9) + ".orkut.com",
                "images/milieu/" + m.digits(1, 2) + "/" + m.digits(9, 12) + "/" + m.digits(9, 12) + ".jpg");
  },
  [](Maker& m) {  // youtube_thumbnail
    return http(m.pick({"i1.ytimg.com", "i2.ytimg.com", "i.ytimg.com", "s.ytimg.com", "i4.ytimg.com"}),
                "vi/" + m.id(11, 11) + "/" + m.pick({"hqdefault.jpg", "default.jpg", "mqdefault.jpg", "0.jpg"}));
  },
  [](Maker& m) {  // google_photo
    return http("lh" + m.number(1, 6) + ".ggpht.com", "-" + m.id(11, 11) + "/" + m.id(11, 11) + "/AAAAAAAAA" +
                m.id(3, 3) + "/" + m.id(11, 11) + "/s" + m.pick({"48", "88", "400"}) + "-c-k/photo.jpg");
  },
  [](Maker& m) {  // google_thumbnail
    return http("t" + m.number(0, 3) + ".gstatic.com", "images?q=tbn:" + m.id(60, 90));
  },
  [](Maker& m) {  // tumblr_media
    return http(m.number(1, 99) + ".media.tumblr.com", "tumblr_" + m.id(19, 19) + "_" +
                m.pick({"500", "250", "1280", "400"}) + ".jpg");
  },
  [](Maker& m) {  // photobucket_image
    return http(std::string(m.pick({"i", "th", "s"})) + m.number(1, 999) + ".photobucket.com",
                "albums/" + m.lower(1, 1) + m.digits(2, 3) + "/" + m.lower(5, 12) + "/" + m.lower(5, 12) + ".jpg");
  },
  [](Maker& m) {  // blogspot_image
    return http(m.number(1, 4) + ".bp.blogspot.com", "-" + m.id(11, 11) + "/" + m.id(11, 11) + "/AAAAAAAAA" +
                m.id(3, 3) + "/" + m.id(11, 11) + "/s1600/" + m.lower(4, 12) + ".jpg");
  },
  [](Maker& m) {  // avast_update
    return http(m.chance(80) ? "download" + m.number(1, 999) + ".avast.com" : "www.avast.com",
                "iavs5x/" + std::string(m.pick({"vps5", "prg", "jrog"})) + "-" + m.hex(8) + ".vpx");
  },
  [](Maker& m) {  // avg_update
    return http(std::string(m.pick({"update", "backup-update", "b1", "b2", "www"})) + ".avg." +
                m.pick({"com", "cz"}), "softw/" + m.number(8, 12) + "/update/u7avi" + m.digits(4, 4) + "u" +
                m.digits(4, 4) + "dd.bin");
  },
  [](Maker& m) {  // vimeo_video
    return http("av.vimeo.com", m.digits(5, 5) + "/" + m.digits(3, 3) + "/" + m.digits(8, 8) + ".mp4?token=" +
                m.digits(10, 10) + "_" + m.hex(32) + (m.chance(80) ? "&aksessionid=" + m.hex(16) : ""));
  },
  [](Maker& m) {  // metacafe_video
    return http("v.mccont.com", "ItemFiles/%5BFrom%20www.metacafe.com%5D%20" + (m.chance(80) ? m.id(18, 18) : m.id(8, 30)) +
                ".mp4?__gda__=" +
                m.digits(10, 10) + "_" + m.hex(32));
  },
  [](Maker& m) {  // bliptv_video
    return http(m.chance(50) ? "blip.tv" : "a" + m.number(1, 99) + ".video2.blip.tv",
                m.lower(5, 15) + "-video" + m.digits(3, 6) + ".m4v?start=" + m.number(0, 5000) + "&ref=" +
                m.lower(3, 8));
  },
  [](Maker& m) {  // globo_video
    return http("flv.globo.com", "swf/" + m.digits(7, 7) + "/" + m.lower(4, 10) + ".mp4?h=" + m.hex(16));
  },
  [](Maker& m) {  // uol_media
    return http(std::string(m.pick({"video12", "video1", "thumb", "storage"})) + ".mais.uol.com.br",
                m.digits(6, 7) + m.pick({".mp4", ".flv", ".jpg"}) + "?ver=" + m.number(0, 3) + "&r=" + m.hex(10));
  },
  [](Maker& m) {  // porntube_video
    return http("cdn1.porntube.com", "m4v/" + m.digits(3, 3) + "/" + m.hex(20) + ".m4v?ec_seek=" +
                m.number(0, 9000) + "&e=" + m.digits(10, 10) + "&h=" + m.hex(32));
  },
  [](Maker& m) {  // redtube_media
    return http(m.chance(50) ? "img" + m.digits(2, 2) + ".redtube.com" : "videos.cdn" + m.number(1, 9) + ".redtube.com",
                "_videos_t4vn23s9jc5498tgj49icfj4678/" + m.digits(7, 7) + ".flv?ec_seek=" + m.number(0, 9000));
  },
  [](Maker& m) {  // xvideos_video
    return http("porn" + m.number(1, 999) + ".xvideos.com", "videos/flv/" + m.hex(1) + "/" + m.hex(1) + "/" +
                m.hex(2) + "/xvideos.com_" + m.hex(32) + ".flv?fs=" + m.number(0, 9000) + "&e=" + m.digits(10, 10));
  },
  [](Maker& m) {  // pornhub_cdn_group
    const std::string host = "cdn" + m.number(1, 4) +
                             m.pick({".image.pornhub", "b.video.pornhub", "a.video.pornhub", ".static.tube8", ".public.keezmovies",
                                     ".image.extremetube", ".static.spankwire", ".image.example"}) + ".phncdn.com";
    return http(host, "videos/" + m.digits(6, 6) + "/" + m.digits(2, 2) + "/" + m.digits(7, 7) + "/" +
                m.lower(5, 12) + ".flv?fs=" + m.number(0, 9000) + "&start=" + m.number(0, 9000));
  },
  [](Maker& m) {  // pornhub_stream
    return http("nyc-v" + m.number(1, 99) + ".pornhub.com", "dl/" + m.hex(32) + "/" + m.hex(8) + "/videos/" +
                m.digits(6, 6) + "/" + m.digits(2, 2) + "/" + m.digits(7, 7) + "/" + m.digits(7, 7) + ".flv?r=1");
  },
  [](Maker& m) {  // msn_video
    return http(std::string(m.pick({"img", "content"})) + m.number(1, 9) + ".catalog.video.msn.com",
                "image.aspx?uuid=" + m.hex(8) + "-" + m.hex(4) + "-" + m.hex(4) + "-" + m.hex(12) + "&w=136&h=102");
  },
  [](Maker& m) {  // videobb_video
    return http("s" + m.number(1, 999) + ".videobb.com", "s?v=" + m.id(12, 12) + "&r=" + m.number(1, 9) + "&t=" +
                m.digits(10, 10) + "&u=&c=12&start=" + m.number(0, 9000));
  },
  [](Maker& m) {  // sourceforge_file
    return http(std::string(m.pick({"heanet", "kent", "superb-dca2", "ufpr"})) + ".dl.sourceforge.net",
                "project/" + m.lower(4, 12) + "/" + m.number(0, 9) + "." + m.number(0, 20) + "/" + m.lower(4, 12) +
                "-" + m.number(0, 9) + "." + m.number(0, 20) + ".tar.gz");
  },
  // brenvik
  [](Maker& m) {  // google_safe
    return http(m.pick({"www.google.com", "www.google.co.id", "www.google.com.br", "images.google.de"}),
                std::string(m.pick({"search?", "images?", "webhp?hl=en&"})) + "q=" + m.lower(3, 10) + "+" +
                m.lower(3, 10) + "&hl=" + m.pick({"en", "id", "pt-BR"}) + "&source=hp&aq=f&oq=" + m.lower(3, 10));
  },
  [](Maker& m) {  // yahoo_safe
    return http(m.pick({"search.yahoo.com", "id.search.yahoo.com", "images.search.yahoo.com"}),
                "search?p=" + m.lower(3, 10) + "+" + m.lower(3, 10) + "&fr=" + m.pick({"yfp-t-501", "sfp"}) +
                "&ei=UTF-8");
  },
  [](Maker& m) {  // bing_safe
    return http("www.bing.com", std::string(m.pick({"search", "images/search", "videos/search"})) + "?q=" +
                m.lower(3, 10) + "+" + m.lower(3, 10) + "&go=&form=QBLH&qs=n");
  },
  [](Maker& m) {  // youtube_edu and youtube_safe
    return http("www.youtube.com", m.chance(60) ? "results?search_query=" + std::string(m.pick({"bugil", "dangdut",
                                                  "koplo", "porn", "sexy", "kucing", "music"})) + "+" + m.lower(3, 8) +
                                                  "&oq=" + m.lower(3, 8) + "&gs_l=youtube." + m.digits(1, 2)
                                                : "watch?v=" + m.id(11, 11) + "&list=" + m.id(20, 30));
  },
  [](Maker& m) {  // ask_safe
    return http("www.ask.com", "web?q=" + m.lower(3, 10) + "+" + m.lower(3, 10) + "&search=&qsrc=0&o=0&l=dir");
  },
};
// clang-format on

// Near misses: the shape of a covered URL with a difference exactly where a
// rule looks.
std::string near_miss(Maker& m) {
  std::string url = kCoveredMakers[m.below(std::size(kCoveredMakers))](m);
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
      for (std::size_t i = 7; i < host_end; ++i) {
        if (url[i] >= 'a' && url[i] <= 'z' && m.chance(50)) {
          url[i] = static_cast<char>(url[i] - 'a' + 'A');
        }
      }
      return url;
    }
    case 4:  // no query
      return url.substr(0, url.find('?'));
    case 5:  // a label in front of the host
      return "http://" + std::string(m.pick({"x", "www", "not", "m"})) + "-" + url.substr(7);
    default:  // a covered service's domain in the path of an ordinary site
      return http(m.ordinary_host(), "redirect?to=" + url.substr(7, host_end - 7) + "/&u=" + url.substr(host_end + 1));
  }
}

std::string extra_fields(Maker& m) {
  std::string fields = " 10.0." + m.number(0, 9) + "." + m.number(1, 254) + "/";
  fields += m.chance(80) ? "-" : "client" + m.number(1, 99) + ".lan";
  fields += " ";
  fields += m.chance(90) ? "-" : m.lower(3, 8);
  fields += " ";
  fields += m.pick({"GET", "GET", "GET", "GET", "GET", "POST", "HEAD", "GET"});
  if (m.chance(10)) {
    fields += " myip=10.0.0.1 myport=3128";
  }
  return fields;
}

}  // namespace

std::vector<CorpusEntry> generate_corpus(std::uint64_t seed, std::size_t count) {
  Random random(seed);
  Maker m(&random);
  std::vector<CorpusEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    CorpusEntry e;
    const std::uint64_t roll = random.between(0, 99);
    if (roll < 70) {
      e.kind = UrlKind::kOrdinary;
      e.url = ordinary_url(m);
    } else if (roll < 92) {
      e.kind = UrlKind::kCovered;
      e.url = kCoveredMakers[random.between(0, std::size(kCoveredMakers) - 1)](m);
    } else {
      e.kind = UrlKind::kNearMiss;
      e.url = near_miss(m);
    }
    e.line = e.url + extra_fields(m);
    entries.push_back(std::move(e));
  }
  return entries;
}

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

std::string generate_rule_file(std::uint64_t seed, std::size_t count) {
  Random random(seed);
  Maker m(&random);
  // The corpus's ordinary sites (ordinary_host above).
  static constexpr const char* kSites[] = {"dailynews",  "citypost",    "techwatch",  "shoponline",
                                           "weatherhub", "bankexample", "recipesite", "travelguide",
                                           "forumland",  "wikibase",    "musicbox",   "gamezone",
                                           "carsales",   "jobboard",    "localpaper", "cdnnet",
                                           "adserve",    "trackpixel",  "fontcdn",    "mapsview"};
  std::string text = "# Generated by make_corpus rules " + std::to_string(count) + " " +
                     std::to_string(seed) + "\n";
  for (std::size_t i = 0; i < count; ++i) {
    // A name of its own for every rule's site: letters and the rule's number.
    const std::string site = m.lower(4, 7) + std::to_string(i);
    std::string rule;
    if (i % 10 == 9) {
      const std::string known = kSites[(i / 10) % std::size(kSites)];
      rule = R"(^http:\/\/(?:img|static|cdn|media|assets)\.)" + known +
             R"([a-z]*\.(?:com|net|org|de|info|co\.uk)\/(.*\.(?:jpg|png|gif|css|js))(?:\?|$))" +
             "\thttp://" + known + ".squid.internal/$1";
    } else if (i == 50) {
      rule = R"(^http:\/\/i\d?\.ytimg\.com\/vi\/([\w-]+)\/)"
             "\thttp://ytimg.squid.internal/$1";
    } else {
      switch (m.below(6)) {
        case 0:
          rule = R"(^http:\/\/[^\.]+\.)" + site + R"(\.net\/(.*))" + "\thttp://" + site +
                 ".squid.internal/$1";
          break;
        case 1:
          rule = R"(^https?:\/\/(?:[a-z0-9-]+\.)*)" + site + R"(cdn\.com\/(\w+)\/(.*?)\?)" +
                 "\thttp://" + site + ".squid.internal/$1/$2";
          break;
        case 2:
          rule = R"(^http:\/\/([^\/]+\.)?)" + site +
                 R"(\.(?:com|net|org)\/.*?\/(\d+)\/([^\/?]+\.(?:jpg|png|gif)))" + "\thttp://" +
                 site + "-img.squid.internal/$2/$3";
          break;
        case 3:
          rule = R"(^http:\/\/.*\.)" + site +
                 R"(\.com\/videoplayback\?.*?(id=[a-f0-9]+).*?(&itag=\d+))" + "\thttp://" + site +
                 "-video.squid.internal/$1$2";
          break;
        case 4:
          rule = R"(^http:\/\/(.*?)\/)" + site + R"(\/(.*\.(?:mp4|flv|m4v))\?)" + "\thttp://" +
                 site + ".squid.internal/$2";
          break;
        default:
          rule = R"(\/)" + site + R"(-dl\/([^?]+)\?.*?\bv=(\d+))" + "\thttp://" + site +
                 "-dl.squid.internal/$1?v=$2";
          break;
      }
    }
    if (i % 7 == 6) {
      rule += "\tgen_" + std::to_string(i);
    }
    text += rule + "\n";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Access logs.

namespace {

// What an object is, which decides its URLs, size and content type.
enum class Family {
  kAsset,          // a static file of an ordinary site: one URL
  kBusted,         // an ordinary page with a cache-busting parameter: a new URL each time
  kYoutubeVideo,   // a chunk of a video: other hosts and signatures, one key
  kThumbnail,      // i1..i4.ytimg.com, one key
  kTwitter,        // a0..a9.twimg.com
  kGstatic,        // t0..t3.gstatic.com
  kTumblr,         // N.media.tumblr.com
  kBlogspot,       // 1..4.bp.blogspot.com
  kAvast,          // downloadN.avast.com
  kSourceforge,    // the mirrors
  kFacebookVideo,  // session parameters
  kBanner,         // an ad: every ad of the server shares one key
  kSearch,         // a plain http:// search: a new URL each time
};

struct FamilyShare {
  Family family;
  std::uint64_t per_mille;  // of the objects
  const char* type;         // content type
  std::uint64_t min_size;   // body size range
  std::uint64_t max_size;
};

// clang-format off
const FamilyShare kFamilies[] = {
  // family                 share  type                        body size
  { Family::kAsset,          600,  "image/jpeg",               300,     250000 },
  { Family::kBusted,          80,  "text/html",                8000,    90000 },
  { Family::kYoutubeVideo,    40,  "video/mp4",                500000,  2100000 },
  { Family::kThumbnail,       50,  "image/jpeg",               4000,    25000 },
  { Family::kTwitter,         25,  "image/jpeg",               2000,    40000 },
  { Family::kGstatic,         25,  "image/jpeg",               2000,    12000 },
  { Family::kTumblr,          25,  "image/jpeg",               20000,   300000 },
  { Family::kBlogspot,        20,  "image/jpeg",               20000,   400000 },
  { Family::kAvast,           10,  "application/octet-stream", 100000,  5000000 },
  { Family::kSourceforge,     10,  "application/x-gzip",       200000,  20000000 },
  { Family::kFacebookVideo,   20,  "video/mp4",                300000,  3000000 },
  { Family::kBanner,          15,  "image/gif",                5000,    60000 },
  { Family::kSearch,          80,  "text/html",                20000,   90000 },
};
// clang-format on

// How big a reply is: the object and its headers, a part of the object and
// the headers, or a size of its own (error pages, 304s).
enum class ReplySize { kWhole, kPart, kFixed };

struct Outcome {
  std::uint64_t per_mille;  // of the replies that are not a 206
  const char* codes[6];     // picked from evenly
  std::size_t code_count;
  int status;
  ReplySize size;
  std::uint64_t low;  // kPart: the smallest part; kFixed: the range
  std::uint64_t high;
};

// clang-format off
const Outcome kPartialReply = {0, {"TCP_MISS"}, 1, 206, ReplySize::kPart, 1024, 0};
const Outcome kOutcomes[] = {
  // share  codes                                                        status  size                 range
  { 80,   {"TCP_REFRESH_UNMODIFIED", "TCP_INM_HIT", "TCP_MISS"}, 3,         304,  ReplySize::kFixed,  180,  350  },
  { 10,   {"TCP_MISS_ABORTED"}, 1,                                          200,  ReplySize::kPart,   0,    0    },
  { 30,   {"TCP_MISS"}, 1,                                                  404,  ReplySize::kFixed,  300,  1500 },
  { 20,   {"TCP_MISS"}, 1,                                                  302,  ReplySize::kFixed,  300,  800  },
  { 10,   {"TCP_DENIED"}, 1,                                                403,  ReplySize::kFixed,  3000, 4000 },
  { 10,   {"NONE_NONE"}, 1,                                                 503,  ReplySize::kFixed,  3000, 4000 },
  // the rest
  { 1000, {"TCP_MISS", "TCP_MISS", "TCP_MISS", "TCP_HIT", "TCP_MEM_HIT", "TCP_REFRESH_MODIFIED"}, 6,
                                                                            200,  ReplySize::kWhole,  0,    0    },
};
// clang-format on

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  return Random(a * 0x9e3779b97f4a7c15ULL ^ b).next();
}

// The URL of object `object` (whose fixed parts come from `o`) for one
// request (whose varying parts come from `v`).
std::string object_url(Family family, Maker& o, Maker& v) {
  switch (family) {
    case Family::kAsset:
      return http(o.ordinary_host(), o.path(1, 4) + o.file());
    case Family::kBusted:
      return http(o.ordinary_host(), o.path(0, 3) + o.lower(8, 30) + ".html?_=" + v.digits(13, 13));
    case Family::kYoutubeVideo: {
      const std::string id = o.hex(16);
      const std::string itag = o.pick({"22", "18", "34", "135", "137"});
      const std::uint64_t chunk = o.below(40);
      return http("r" + v.number(1, 20) + "---sn-" + v.lower(4, 8) + ".googlevideo.com",
                  "videoplayback?id=" + id + "&itag=" + itag + "&source=youtube&ip=10.0.0." +
                      v.number(1, 250) + "&expire=" + v.digits(10, 10) + "&signature=" + v.hex(40) +
                      "." + v.hex(40) + "&range=" + std::to_string(chunk * 1048576) + "-" +
                      std::to_string(chunk * 1048576 + 1048575));
    }
    case Family::kThumbnail:
      return http(
          v.pick({"i1.ytimg.com", "i2.ytimg.com", "i3.ytimg.com", "i4.ytimg.com", "i.ytimg.com"}),
          "vi/" + o.id(11, 11) + "/" + o.pick({"hqdefault.jpg", "default.jpg", "mqdefault.jpg"}));
    case Family::kTwitter:
      return http("a" + v.number(0, 9) + ".twimg.com",
                  "profile_images/" + o.digits(6, 10) + "/" + o.lower(4, 12) + "_normal.jpg");
    case Family::kGstatic:
      return http("t" + v.number(0, 3) + ".gstatic.com", "images?q=tbn:" + o.id(60, 90));
    case Family::kTumblr:
      return http(v.number(1, 99) + ".media.tumblr.com",
                  "tumblr_" + o.id(19, 19) + "_" + o.pick({"500", "250", "1280"}) + ".jpg");
    case Family::kBlogspot:
      return http(v.number(1, 4) + ".bp.blogspot.com",
                  "-" + o.id(11, 11) + "/" + o.id(11, 11) + "/AAAAAAAAA" + o.id(3, 3) + "/" +
                      o.id(11, 11) + "/s1600/" + o.lower(4, 12) + ".jpg");
    case Family::kAvast:
      return http("download" + v.number(1, 999) + ".avast.com", "iavs5x/vps5-" + o.hex(8) + ".vpx");
    case Family::kSourceforge:
      return http(
          std::string(v.pick({"heanet", "kent", "superb-dca2", "ufpr"})) + ".dl.sourceforge.net",
          "project/" + o.lower(4, 12) + "/" + o.number(0, 9) + "." + o.number(0, 20) + "/" +
              o.lower(4, 12) + ".tar.gz");
    case Family::kFacebookVideo:
      return http("video.ak.fbcdn.net", "cfs-ak-ash2/" + o.digits(5, 7) + "/" + o.digits(3, 3) +
                                            "/" + o.digits(15, 15) + "_" + o.digits(5, 6) +
                                            ".mp4?oh=" + v.hex(32) + "&oe=" + v.hex(8) +
                                            "&__gda__=" + v.digits(10, 10) + "_" + v.hex(32));
    case Family::kBanner:
      return http("ads.newsportal.example",
                  "images/300x250/" + o.hex(12) + ".gif?cb=" + v.digits(8, 12));
    case Family::kSearch:
      switch (o.below(3)) {
        case 0:
          return http("www.google.com",
                      "search?q=" + v.lower(3, 10) + "+" + v.lower(3, 10) + "&hl=en");
        case 1:
          return http("www.bing.com", "search?q=" + v.lower(3, 10) + "&form=QBLH");
        default:
          return http("search.yahoo.com", "search?p=" + v.lower(3, 10) + "&ei=UTF-8");
      }
  }
  return "http://unreachable.example/";
}

bool is_video(Family family) {
  return family == Family::kYoutubeVideo || family == Family::kFacebookVideo;
}

// Appends "%10u.%03u" style fields without printf, for speed.
void append_padded(std::string* out, std::uint64_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) {
    out->append(width - digits.size(), ' ');
  }
  out->append(digits);
}

class AccessLogWriter {
 public:
  AccessLogWriter(std::uint64_t seed, std::size_t count)
      : seed_(seed), random_(seed), m_(&random_) {
    objects_ = std::max<std::uint64_t>(1000, count / 6);
  }

  void line(std::size_t index, std::string* out) {
    const std::size_t start = out->size();
    // Time: 100 requests a second.
    const std::uint64_t millis = index * 10 + m_.below(10);
    append_padded(out, 1700000000 + millis / 1000, 10);
    out->push_back('.');
    const std::string ms = std::to_string(1000 + millis % 1000);
    out->append(ms, 1, 3);
    out->push_back(' ');
    append_padded(out, random_.between(0, 3000), 6);
    out->append(" 10.0.")
        .append(m_.number(0, 9))
        .append(".")
        .append(m_.number(1, 254))
        .push_back(' ');

    // One record in 200,000 has a URL so long that the proxy cuts the
    // record at 8,191 bytes and ends it with a NUL instead of a newline.
    const bool cut = random_.next() % 200000 == 0;
    if (random_.chance(2)) {
      connect(out);
    } else {
      request(cut, out);
    }
    if (cut && out->size() - start > 8191) {
      out->resize(start + 8191);
      out->push_back('\0');
    } else {
      out->push_back('\n');
    }
    if (random_.next() % 100000 == 0) {
      out->append("malformed: not an access.log record\n");
    }
  }

 private:
  void connect(std::string* out) {
    const char* host =
        m_.pick({"www.google.com", "www.google.com", "www.bing.com", "search.yahoo.com",
                 "www.youtube.com", "mail.example.com", "www.bank.example", "api.cdnnet.net",
                 "www.shoponline.de", "login.example.org"});
    out->append(m_.chance(95) ? "TCP_TUNNEL/200 " : "TCP_DENIED/403 ");
    out->append(m_.number(1000, 900000)).append(" CONNECT ").append(host).append(":443 - ");
    out->append("HIER_DIRECT/203.0.113.").append(m_.number(1, 254)).append(" -");
  }

  void request(bool long_url, std::string* out) {
    // An object from a heavy head: u^3 puts most requests on the first few.
    const double u = static_cast<double>(random_.next() >> 11) / 9007199254740992.0;
    const auto object = static_cast<std::uint64_t>(static_cast<double>(objects_) * u * u * u);
    Random object_random(mix(seed_, object));
    Maker o(&object_random);
    const FamilyShare* share = &kFamilies[0];
    for (std::uint64_t roll = object_random.next() % 1000; roll >= share->per_mille; ++share) {
      roll -= share->per_mille;
    }
    // Sizes spread evenly on a log scale: many small objects, a few large.
    const double unit = static_cast<double>(object_random.next() >> 11) / 9007199254740992.0;
    const auto body = static_cast<std::uint64_t>(
        static_cast<double>(share->min_size) *
        std::pow(static_cast<double>(share->max_size) / static_cast<double>(share->min_size),
                 unit));
    std::string url = object_url(share->family, o, m_);
    if (share->family != Family::kAsset && share->family != Family::kBusted &&
        share->family != Family::kSearch && m_.chance(5)) {
      url = "https://" + url.substr(7);  // seen through SSL-bump
    }
    if (long_url) {
      url.append(url.find('?') == std::string::npos ? "?" : "&").append("state=").append(9000, 'Q');
    }
    const char* method = "GET";
    const std::uint64_t roll = random_.between(0, 99);
    if (roll < 2) {
      method = "POST";
    } else if (roll < 3) {
      method = "HEAD";
    }
    const std::uint64_t header = random_.between(250, 600);
    // The outcome: a 206 first (more of them for video), then the table.
    const std::uint64_t partial = is_video(share->family) ? 200 : 40;
    std::uint64_t outcome_roll = random_.between(0, 999);
    const Outcome* outcome = &kPartialReply;
    if (outcome_roll >= partial) {
      outcome_roll -= partial;
      outcome = &kOutcomes[0];
      while (outcome_roll >= outcome->per_mille) {
        outcome_roll -= outcome->per_mille;
        ++outcome;
      }
    }
    const char* code = outcome->codes[outcome->code_count > 1 ? m_.below(outcome->code_count) : 0];
    const int status = outcome->status;
    std::uint64_t bytes = 0;
    switch (outcome->size) {
      case ReplySize::kWhole:
        bytes = header + body;
        break;
      case ReplySize::kPart:
        bytes = header + random_.between(std::min(outcome->low, body), body);
        break;
      case ReplySize::kFixed:
        bytes = random_.between(outcome->low, outcome->high);
        break;
    }
    if (std::string_view(method) == "HEAD") {
      bytes = header;
    }
    const bool hit = std::string_view(code).find("HIT") != std::string_view::npos;
    out->append(code).push_back('/');
    out->append(std::to_string(status)).push_back(' ');
    out->append(std::to_string(bytes)).push_back(' ');
    out->append(method).push_back(' ');
    out->append(url).append(" - ");
    if (hit) {
      out->append("HIER_NONE/- ");
    } else {
      out->append("HIER_DIRECT/203.0.113.").append(m_.number(1, 254)).push_back(' ');
    }
    out->append(status == 200 || status == 206 ? share->type : "text/html");
  }

  std::uint64_t seed_;
  Random random_;
  Maker m_;
  std::uint64_t objects_;
};

}  // namespace

void write_access_log(std::uint64_t seed, std::size_t count,
                      const std::function<void(std::string_view)>& write) {
  AccessLogWriter writer(seed, count);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    writer.line(i, &text);
    if (text.size() >= 64 * 1024) {
      write(text);
      text.clear();
    }
  }
  if (!text.empty()) {
    write(text);
  }
}

// Hostile request lines.

namespace {

// Hosts that reach the rules of both chains, and some that reach none.
constexpr std::string_view kHostileHosts[] = {
    "r4---sn-abc.googlevideo.com", "www.youtube.com",        "i1.ytimg.com",
    "a0.twimg.com",                "profile.ak.fbcdn.net",   "video.ak.fbcdn.net",
    "dc12.4shared.com",            "porn12.xvideos.com",     "cdn1.porntube.com",
    "cdn2b.video.pornhub.phncdn.com", "nyc-v12.pornhub.com", "s123.videobb.com",
    "jaist.dl.sourceforge.net",    "lh3.ggpht.com",          "t1.gstatic.com",
    "ads.newsportal.example",      "www.google.com",         "search.yahoo.com",
    "www.bing.com",                "www.ask.com",            "example.org",
    "10.0.0.1:8080",               "cdn.example.net",        "",
};

constexpr std::string_view kHostilePaths[] = {
    "videoplayback", "get_video", "videoplay", "search", "watch", "vi/7f3a/hqdefault.jpg",
    "images/300x250/a.gif", "download/x", "speedtest/random.jpg", "firefox/releases/win32/en-US/",
    "project/app/1.0/app.tar.gz", "videos/flv/a/b/clip.flv", "f1/f2/f3/f4/f5/f6/f7/c.flv",
};

constexpr std::string_view kHostileNames[] = {
    "id", "video_id", "itag", "fmt", "range", "begin", "st", "redirect_counter", "fs",
    "start", "ec_seek", "v", "r", "q", "p", "search_query", "noflv", "ptk", "aksessionid", "x",
};

constexpr std::string_view kHostileValues[] = {
    "7f3a", "22", "0-1048575", "120", "cats", "porn", "bugil", "sexy", "1", "",
};

// Bytes that a URL rarely holds but a hostile line may; no newline, which
// would end the line, and no space, which would end the URL.
constexpr char kHostileBytes[] = {'\t', '\r', '\0', '\x80', '\xff', '?', '&', '=', '/', '%',
                                  '\\', '(', '[', '*', '.', '$', '^', '|'};

}  // namespace

std::uint64_t HostileLines::below(std::uint64_t n) {
  Random random(state_);
  const std::uint64_t value = random.next();
  state_ += 0x9e3779b97f4a7c15ULL;
  return value % n;
}

void HostileLines::append_token(std::string* out, std::size_t max_length, bool hostile) {
  const std::size_t length = 1 + below(max_length);
  for (std::size_t i = 0; i < length; ++i) {
    if (hostile && below(8) == 0) {
      *out += kHostileBytes[below(std::size(kHostileBytes))];
    } else {
      *out += static_cast<char>('a' + below(26));
    }
  }
}

void HostileLines::next(std::string* line) {
  line->clear();
  const std::uint64_t scheme = below(20);
  *line += scheme == 0 ? "https://" : scheme == 1 ? "ftp://" : "http://";
  const bool hostile = below(4) == 0;
  if (below(5) == 0) {
    append_token(line, 12, hostile);
    *line += ".";
    append_token(line, 8, false);
    *line += ".com";
  } else {
    *line += kHostileHosts[below(std::size(kHostileHosts))];
  }
  if (below(16) != 0) {
    *line += "/";
  }
  const std::size_t folders = below(4);
  for (std::size_t i = 0; i < folders; ++i) {
    append_token(line, 10, hostile);
    *line += "/";
  }
  *line += kHostilePaths[below(std::size(kHostilePaths))];
  if (below(4) != 0) {
    const std::size_t params = 1 + below(8);
    for (std::size_t i = 0; i < params; ++i) {
      *line += i == 0 ? "?" : "&";
      *line += kHostileNames[below(std::size(kHostileNames))];
      *line += "=";
      if (below(3) == 0) {
        append_token(line, 16, hostile);
      } else {
        *line += kHostileValues[below(std::size(kHostileValues))];
      }
    }
  }
  // Now and then a long line, which the reader's buffer must give back.
  if (below(20000) == 0) {
    const std::size_t length = 16 * 1024 + below(96 * 1024);
    *line += "&pad=";
    line->append(length, 'z');
  }
  const std::uint64_t tail = below(8);
  if (tail < 5) {
    *line += " 10.0.0.";
    *line += std::to_string(below(256));
    *line += "/- - GET";
  } else if (tail == 5) {
    *line += "\r";
  }
}
