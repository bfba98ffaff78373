// A rule pattern compiled once, with its prefilter (prefilter.h) in front
// of a regex search.
//
// The rule chains' patterns are fixed when the programs are built, so each
// is compiled once, at first use, and kept for the life of the process.
// Nothing outside the process can tell: for a pattern that the syntax reads
// (syntax.h; a test makes sure that every pattern of the rule tables is
// read) and every subject without a newline, CompiledPattern::matches gives
// the answer of regexMatch(pattern, subject) (url_toolkit.h): glibc's POSIX
// extended search with REG_EXTENDED | REG_NEWLINE, in which a NUL byte ends
// the subject.
//
// Whatever the prefilter does not decide alone is decided by one engine:
// PCRE2's JIT, on the subject cut at its first NUL, running the pattern's
// tree written out in PCRE2's syntax (each byte, set, group and repetition
// spelled so that PCRE2 can read it in one way only), so that it reads the
// pattern as the syntax reader did. glibc stays the reference: the tests
// compare every answer with regexMatch, which also decides a search that
// PCRE2 gives up at one of its limits (none of the tables' patterns reaches
// them). (regexec, compiled once, was measured as the engine too: it costs
// about a microsecond per search in the running helper, the JIT a tenth of
// that.)
//   CompiledPattern(R"(twimg\.com/$)").matches("http://a1.twimg.com/")  == true
//     (decided by the prefilter: the subject ends with "twimg.com/")
//   CompiledPattern(R"(^http://porn.{1,3}\.xvideos\.com/$)")
//       .matches("http://porn12.xvideos.com/")                          == true
//     (the prefilter finds the beginning and the ending; the JIT decides)
//   CompiledPattern("(").matches("(")                                   == false
//     (not a pattern: never matches, as with regexMatch)
//   CompiledPattern(R"(\w)").compiled()                                 == false
//     (outside the syntax: never matches, though glibc would read it)
//
// The prefilter and the syntax rely on the C locale, in which glibc takes
// one byte for one character and a range such as "[0-9]" for the byte
// values between its ends. The programs never change the locale; in any
// other locale no pattern is read (none matches), so that no answer can
// differ from glibc's unnoticed.
#ifndef PATTERN_COMPILED_PATTERN_H_
#define PATTERN_COMPILED_PATTERN_H_

#include <memory>
#include <string>
#include <string_view>

#include "pattern/prefilter.h"

struct pcre2_real_code_8;        // PCRE2's compiled pattern, pcre2_code
struct pcre2_real_match_data_8;  // and the block a match writes, pcre2_match_data

class CompiledPattern {
 public:
  // Compiles `pattern` (up to its first NUL, as regcomp would see it).
  // REQUIRES: the syntax reads `pattern`. A pattern that it does not read
  // is kept as one that never matches, as regexMatch keeps one that glibc
  // does not compile.
  explicit CompiledPattern(std::string_view pattern);

  // Returns regexMatch(pattern, subject) == 1 for a pattern the syntax
  // reads, without compiling anything. The subject may hold NUL bytes (the
  // search sees it up to the first). A search writes into a block of the
  // pattern's own, so one pattern serves one thread at a time (each program
  // has one thread).
  // REQUIRES: `subject` holds no newline (no request line does).
  bool matches(std::string_view subject) const;

  // The same answer by the engine alone, without the prefilter. For the
  // tests and benchmarks that compare the two.
  bool search(std::string_view subject) const;

  // False when the pattern is not read, and so never matches.
  bool compiled() const { return code_ != nullptr; }
  const std::string& pattern() const { return pattern_; }
  const Prefilter& prefilter() const { return prefilter_; }

 private:
  struct Free {
    void operator()(pcre2_real_code_8* code) const;
    void operator()(pcre2_real_match_data_8* data) const;
  };
  // REQUIRES: `subject` holds no NUL.
  bool run_engine(std::string_view subject) const;

  std::string pattern_;
  std::unique_ptr<pcre2_real_code_8, Free> code_;  // null: not read
  std::unique_ptr<pcre2_real_match_data_8, Free> match_;
  bool jit_ = false;  // the JIT compiled the pattern
  Prefilter prefilter_;
};

// The pattern whose tree is `tree`, written in PCRE2's syntax so that PCRE2
// reads the same tree (for CompiledPattern, and for the tests).
//   pcre2_source(*parse_pattern("^a.[b-d]{2,}$"))
//       == R"(^a[\x{00}-\x{09}\x{0b}-\x{ff}][b-d]{2,}$)"
std::string pcre2_source(const PatternNode& tree);

#endif  // PATTERN_COMPILED_PATTERN_H_
