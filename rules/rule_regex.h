// The regular expressions of administrators' rule files, compiled and
// matched by PCRE2 so that they mean what they meant to the Perl helper the
// files were written for, which matched each one as `$line =~ /REGEX/`:
//   - bytes, not characters: no UTF mode (a pattern cannot turn it on with
//     (*UTF) or (*UCP)); \w, \d, \s, [[:alpha:]] and caseless matching know
//     ASCII only, as Perl's do for a byte string;
//   - no flags: case-sensitive, "." stops at a newline, "^" and "$" at the
//     ends of the subject only ("$" also before a final newline, which a URL
//     never has), no anchoring beyond what the pattern says;
//   - "\C" is refused, as Perl refuses it.
// The subject is a URL of any length with any bytes, NUL included.
//
// A match that PCRE2 cannot finish (its match limit, a pathological pattern
// on a very long URL) is reported as such, never as a miss: the caller must
// not go on to later rules as if this one had not matched.
#ifndef RULES_RULE_REGEX_H_
#define RULES_RULE_REGEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// PCRE2's own types, kept out of this header.
struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

class RuleRegex {
 public:
  // Compiles `pattern` (JIT-compiled where the platform has PCRE2's JIT).
  // On failure returns null and sets *error to PCRE2's message and *offset
  // to where in `pattern` it stopped.
  static std::unique_ptr<RuleRegex> compile(std::string_view pattern, std::string* error,
                                            std::size_t* offset);
  ~RuleRegex();
  RuleRegex(const RuleRegex&) = delete;
  RuleRegex& operator=(const RuleRegex&) = delete;

  // The number of capturing groups: $1 .. $N of a template.
  std::uint32_t group_count() const { return groups_; }

 private:
  friend class RuleMatcher;
  RuleRegex(pcre2_real_code_8* code, std::uint32_t groups) : code_(code), groups_(groups) {}
  pcre2_real_code_8* code_;
  std::uint32_t groups_;
};

// What matching needs besides the pattern, made once and reused for every
// request: room for the groups of the largest pattern, a JIT stack.
class RuleMatcher {
 public:
  explicit RuleMatcher(std::uint32_t max_groups);
  ~RuleMatcher();
  RuleMatcher(const RuleMatcher&) = delete;
  RuleMatcher& operator=(const RuleMatcher&) = delete;

  enum class Result {
    kNoMatch,
    kMatch,
    kFailed,  // PCRE2 gave up (a limit): neither a match nor a miss
  };

  // Copies `subject` into the matcher's own buffer, followed by NUL bytes
  // (see subject_), and returns the copy. Matching the copy several times
  // (several rules on one URL) copies it only once.
  std::string_view hold(std::string_view subject);

  // Searches `subject` for `regex` (on a held copy: `subject` itself when
  // it came from hold(), else a new one).
  // REQUIRES: regex.group_count() <= max_groups.
  Result match(const RuleRegex& regex, std::string_view subject);

  // After kMatch: the text of group `n` (1..) in `subject`, empty when the
  // group did not take part in the match.
  std::string_view group(std::string_view subject, std::uint32_t n) const;

 private:
  pcre2_real_match_data_8* data_;
  pcre2_real_match_context_8* context_;
  pcre2_real_jit_stack_8* stack_;
  // The held subject, followed by NUL bytes: PCRE2's JIT loads whole vector
  // blocks and may read a few bytes past the subject's end (never past a
  // page); here they are always initialized.
  std::string subject_;
};

// A rule-file syntax question, asked when a file is read (rule_file.h):
// where `pattern` has a brace that Perl 5.34 and later read as a quantifier
// while PCRE2 10.42 and older Perl read it as text ("x{,3}", "x{1, 3}"), or
// std::string_view::npos when it has none.
//   find_ambiguous_brace(R"(a{,3})") == 1
//   find_ambiguous_brace(R"(a{1,3}\{,3})") == npos
std::size_t find_ambiguous_brace(std::string_view pattern);

#endif  // RULES_RULE_REGEX_H_
