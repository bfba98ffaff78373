// A rule pattern compiled once, with its prefilter (prefilter.h) in front
// of the regex search.
//
// The rule chains' patterns are fixed when the programs are built, so each
// is compiled once, at first use, and kept for the life of the process.
// Nothing outside the process can tell: CompiledPattern::matches gives, for
// every subject without a newline, the answer of regexMatch(pattern,
// subject) (url_toolkit.h): glibc's POSIX extended search with
// REG_EXTENDED | REG_NEWLINE, in which a NUL byte ends the subject. Every
// answer that the prefilter does not give is glibc's own: the subject, cut
// at its first NUL, is searched with regexec.
//   CompiledPattern(R"(twimg\.com/$)").matches("http://a1.twimg.com/")  == true
//     (decided by the prefilter: the subject ends with "twimg.com/")
//   CompiledPattern(R"(^http://porn.{1,3}\.xvideos\.com/$)")
//       .matches("http://porn12.xvideos.com/")                          == true
//     (the prefilter finds the beginning and the ending; regexec decides)
//   CompiledPattern("(").matches("(")                                   == false
//     (does not compile: never matches, as with regexMatch)
//
// The prefilter relies on the C locale, in which glibc takes one byte for
// one character and a range such as "[0-9]" for the byte values between its
// ends. The programs never change the locale; in any other locale a pattern
// gets no prefilter, so that its answers stay glibc's.
#ifndef PATTERN_COMPILED_PATTERN_H_
#define PATTERN_COMPILED_PATTERN_H_

#include <memory>
#include <string>
#include <string_view>

#include "pattern/prefilter.h"

struct re_pattern_buffer;  // glibc's regex_t

class CompiledPattern {
 public:
  // Compiles `pattern` (up to its first NUL, as regcomp sees it). A pattern
  // that cannot be compiled is kept as one that never matches.
  explicit CompiledPattern(std::string_view pattern);

  // Returns regexMatch(pattern, subject) == 1, without compiling anything.
  // REQUIRES: `subject` holds no newline (no request line does).
  bool matches(std::string_view subject) const;

  // The same answer by regexec alone, without the prefilter. For the tests
  // and benchmarks that compare the two.
  bool search(std::string_view subject) const;

  bool compiled() const { return regex_ != nullptr; }
  const std::string& pattern() const { return pattern_; }
  const Prefilter& prefilter() const { return prefilter_; }

 private:
  struct RegexFree {
    void operator()(re_pattern_buffer* regex) const;
  };
  // REQUIRES: `subject` holds no NUL.
  bool run_regex(std::string_view subject) const;

  std::string pattern_;
  std::unique_ptr<re_pattern_buffer, RegexFree> regex_;  // null: did not compile
  Prefilter prefilter_;
};

// The part of `subject` that a pattern search looks at: glibc takes C
// strings, so a search ends at the first NUL byte.
//   searched_part("ab\0cd"s) == "ab"
std::string_view searched_part(std::string_view subject);

#endif  // PATTERN_COMPILED_PATTERN_H_
