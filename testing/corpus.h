// Deterministic request lines for the tests, the benchmarks and the soak:
// the benchmark corpus (generate_corpus, corpus.cc), hostile lines
// (HostileLines, hostile_lines.cc), an access log (write_access_log,
// access_log_corpus.cc) and a rule file (generate_rule_file,
// rule_file_corpus.cc), each in a file of its own, on the random numbers
// and URL parts of url_maker.h.
//
// The benchmark corpus, also used by the test that compares the fast rule
// chains with the plain ones:
//
// The mix follows a busy proxy: about 70% of the URLs are of ordinary sites
// (news pages, scripts, images, analytics beacons with long queries), about
// 30% are of the services the two rule chains serve (the hosts and paths that
// their tables accept) or near misses of them (a host one label off, a path
// that lacks the one part the rule needs, capitals, https). A few lines are
// https:// and ftp:// URLs, which both programs answer unchanged and go on;
// no line would end a run (every URL starts with a scheme the helpers serve).
//
// Request lines carry the fields that the proxy appends after the URL:
//   http://i1.ytimg.com/vi/Xq3v/hqdefault.jpg 10.0.3.7/- - GET
//
// The same seed always gives the same corpus, on every machine: the random
// numbers come from a fixed generator (splitmix64), never from <random>'s
// distributions, whose results differ between standard libraries.
#ifndef TESTING_CORPUS_H_
#define TESTING_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What part of the mix a URL comes from.
enum class UrlKind {
  kOrdinary,   // a site that no rule serves
  kCovered,    // a URL that a rule of either chain is written for
  kNearMiss,   // looks like a covered one, but differs where a rule looks
};

struct CorpusEntry {
  UrlKind kind;
  std::string url;   // the request URL
  std::string line;  // the request line, without its newline
};

// Returns `count` entries generated from `seed`.
std::vector<CorpusEntry> generate_corpus(std::uint64_t seed, std::size_t count);

// The request lines of `entries`, each followed by "\n", as one text.
std::string corpus_text(const std::vector<CorpusEntry>& entries);

// Writes `count` records of Squid's native access.log format, each ending
// in "\n", generated from `seed`, handing them to `write` in pieces of about
// 64 KiB. The same arguments always give the same bytes.
//
// The records follow a busy proxy's day: requests pick objects with a heavy
// head (a few objects get most requests), so URLs repeat. Objects of the
// services the store-key rules serve are requested under several URLs that
// share a key (other hosts of the CDN, session parameters, https with
// SSL-bump); banner ads of the one ad server all share the replacement
// image's key, with different sizes. About 80% of GET replies are 200 (some
// cut short: TCP_MISS_ABORTED), 8% 304, 4% 206 (20% for video), the rest
// errors; sizes are the object's plus a header block of 250 to 600 bytes.
// Also plain http:// searches, CONNECT tunnels (some to search engines),
// POST and HEAD requests, one malformed line in 100,000 and one record in
// 200,000 cut by the proxy at 8,191 bytes and ended by a NUL byte.
//   1700000000.010    231 10.0.3.7 TCP_MISS/200 18532 GET
//   http://i2.ytimg.com/vi/Xq3vAbCdE01/hqdefault.jpg - HIER_DIRECT/203.0.113.7 image/jpeg
void write_access_log(std::uint64_t seed, std::size_t count,
                      const std::function<void(std::string_view)>& write);

// Hostile request lines, for soak and memory-checking runs, generated one at
// a time so that millions can be streamed: mostly URLs that the rule chains
// serve (video servers, image CDNs, searches), with hostile bytes mixed into
// paths and queries (tabs, CR, NUL, bytes >= 0x80, stray "?", "&", "=",
// "/"), extra fields after a space, "https://" and "ftp://" pass-through
// URLs, and now and then a line of tens of KiB. Every first field begins
// with "http://", "https://" or "ftp://", so no line ends a run; no line is
// empty. The same seed gives the same lines on every machine.
class HostileLines {
 public:
  explicit HostileLines(std::uint64_t seed) : state_(seed) {}

  // Replaces `line` with the next request line, without its newline.
  void next(std::string* line);

 private:
  std::uint64_t below(std::uint64_t n);  // splitmix64, modulo n
  void append_token(std::string* out, std::size_t max_length, bool hostile);

  std::uint64_t state_;
};

// The default seed of the benchmarks and tests.
inline constexpr std::uint64_t kDefaultCorpusSeed = 20120424;

// A rule file for vandrel-storeid --rules (rules/rule_file.h) of `count`
// rules, in the style of the community database's: each rule for a site of
// its own, written with \/, \d, \w, (?:...), lazy and anchored parts, its
// template a store ID on ".squid.internal" with $1..$N. Every tenth rule
// is for the assets of one of the corpus's ordinary sites (so a few percent
// of the corpus's URLs match a rule of a file of 100), one overrides the
// built-in YouTube thumbnail rule; the others match no corpus URL. Every
// seventh rule carries a name. The same arguments give the same bytes.
std::string generate_rule_file(std::uint64_t seed, std::size_t count);

#endif  // TESTING_CORPUS_H_
