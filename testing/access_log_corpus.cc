#include "testing/corpus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <string_view>

#include "testing/url_maker.h"

using corpus_internal::Random;
using corpus_internal::Maker;
using corpus_internal::http;

// Access logs (write_access_log, corpus.h).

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
                 "www.shoponline.de", "login.example.org", "rr2---sn-4g5e6nsz.googlevideo.com",
                 "i.ytimg.com", "scontent.xx.fbcdn.net"});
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
