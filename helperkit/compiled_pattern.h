// A rule pattern compiled once, with a cheap literal check in front of the
// regex search.
//
// The rule chains' patterns are fixed when the programs are built, so each
// is compiled once, at first use, and kept for the life of the process.
// Nothing outside the process can tell: CompiledPattern::matches gives, for
// every subject, the answer of regexMatch(pattern, subject) (url_toolkit.h),
// the same glibc POSIX extended search with REG_EXTENDED | REG_NEWLINE in
// which a NUL byte ends the subject.
//
// Most requests are for sites that no rule serves, so before the regex search
// each pattern first asks for a literal that every match of it must contain.
// The literal is derived from the pattern itself when it is compiled:
//   R"(twimg\.com/$)"                  decided without a search: the subject
//                                      ends with "twimg.com/"
//   R"(avg\.(com|cz)/$)"               decided without a search: it ends
//                                      with "avg.com/" or "avg.cz/"
//   R"(\.(jpg|txt)\?x=)"               searched only when ".jpg?x=" or
//                                      ".txt?x=" occurs
//   R"(^http://porn.{1,3}\.xvideos\.com/$)"  searched only when
//                                      ".xvideos.com/" occurs
// A pattern that the analysis does not fully understand simply gets no
// literal and is always searched.
#ifndef HELPERKIT_COMPILED_PATTERN_H_
#define HELPERKIT_COMPILED_PATTERN_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What the analysis of a pattern found out about every text it can match.
struct Prefilter {
  enum class Kind {
    kNone,      // nothing known: every subject is searched
    kRequired,  // every match contains one of `literals`
    kExact,     // a match is one of `literals`, at the anchors below
  };
  Kind kind = Kind::kNone;
  std::vector<std::string> literals;
  bool at_start = false;  // kExact: the pattern begins with "^"
  bool at_end = false;    // kExact: the pattern ends with "$"
};

// Derives the prefilter of a POSIX extended regular expression (exposed for
// tests and benchmarks; CompiledPattern calls it).
Prefilter derive_prefilter(std::string_view pattern);

class CompiledPattern {
 public:
  // Compiles `pattern`. A pattern that cannot be compiled is kept as one
  // that never matches, exactly as regexMatch treats it.
  explicit CompiledPattern(std::string_view pattern);
  ~CompiledPattern();
  CompiledPattern(CompiledPattern&&) noexcept;
  CompiledPattern& operator=(CompiledPattern&&) noexcept;
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  // Returns regexMatch(pattern, subject) == 1, without compiling anything.
  bool matches(std::string_view subject) const;

  // The same answer without the literal check: always runs the regex search.
  // For the tests and benchmarks that compare the two.
  bool search(std::string_view subject) const;

  bool compiled() const { return regex_ != nullptr; }
  const std::string& pattern() const { return pattern_; }
  const Prefilter& prefilter() const { return prefilter_; }

 private:
  struct Regex;
  std::string pattern_;
  Prefilter prefilter_;
  std::unique_ptr<Regex> regex_;
};

// Returns `text` up to its first NUL byte, the part of it that a C string
// search sees.
std::string_view cut_at_nul(std::string_view text);

#endif  // HELPERKIT_COMPILED_PATTERN_H_
