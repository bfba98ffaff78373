// A deterministic generator of request lines as a proxy writes them, for
// soak runs: mostly URLs that the rule chains serve (video servers, image
// CDNs, searches), with hostile bytes mixed into paths and queries (tabs,
// CR, NUL, bytes >= 0x80, stray "?", "&", "=", "/"), extra fields after a
// space, "https://" and "ftp://" pass-through URLs, and now and then a line
// of tens of KiB. Every first field begins with "http://", "https://" or
// "ftp://", so no generated line ends a run; no line is empty.
//
// The same seed gives the same lines on every machine.
#ifndef FUZZ_REQUEST_GENERATOR_H_
#define FUZZ_REQUEST_GENERATOR_H_

#include <cstdint>
#include <string>

class RequestGenerator {
 public:
  explicit RequestGenerator(std::uint64_t seed) : state_(seed) {}

  // Replaces `line` with the next request line, without its newline.
  void next(std::string* line);

 private:
  std::uint64_t random();                 // splitmix64
  std::uint64_t below(std::uint64_t n);   // uniform enough in [0, n)
  void append_token(std::string* out, std::size_t max_length, bool hostile);

  std::uint64_t state_;
};

#endif  // FUZZ_REQUEST_GENERATOR_H_
