// What the generators of testing/ (corpus.h) share: their random numbers
// and the parts of URLs they build from them. Internal to testing/.
#ifndef TESTING_URL_MAKER_H_
#define TESTING_URL_MAKER_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace corpus_internal {

// splitmix64: tiny, fast, and the same numbers everywhere.
class Random {
 public:
  // Equal seeds give equal sequences; zero is as good a seed as another, since next() adds to the
  // state before mixing.
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    // Unsigned addition wraps modulo 2^64, and as the step is odd the state passes through every
    // 64-bit value before it repeats.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // A number in [low, high].
  std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low + 1); }

  // True with probability percent / 100.
  bool chance(std::uint64_t percent) { return next() % 100 < percent; }

  // The list must not be empty, because its size is the divisor. The reference points into the
  // caller's list, which normally lasts only until the end of the full expression, so the value
  // should be copied.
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
  // Keeps a reference, so the Random must outlive the Maker. Every part built advances that shared
  // sequence, so an added, removed or reordered call changes all that is generated after it.
  explicit Maker(Random* random) : r_(*random) {}

  // Takes one number for the length and one for each character, even when low equals high: hex(8)
  // uses nine.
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
  // A number in [0, n), so it can serve as an index; n must not be zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(r_.next() % n); }

  std::string word() {
    return pick({"news", "sport", "world", "video", "images", "static", "assets", "media", "article", "2012",
                 "politics", "tech", "blog", "products", "search", "category", "shop", "img", "js", "css",
                 "uploads", "wp-content", "themes", "gallery", "thumbs", "content", "v2", "api", "feeds"});
  }
  // Between low and high segments, each ending in a slash and none in front, as http() expects:
  // two may give "news/abc/", zero gives an empty string.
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
    // With zero pieces the result is empty, without a "?"; two may give "?id=42&v=aB3".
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
    // Each part is drawn in its own statement, which fixes the order of the draws whatever order
    // they are joined in. "mapsview", ".de", "cdn." and an added "ab" make "cdn.mapsviewab.de".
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

inline std::string http(std::string_view host, std::string_view rest) {
  return "http://" + std::string(host) + "/" + std::string(rest);
}

}  // namespace corpus_internal

#endif  // TESTING_URL_MAKER_H_
