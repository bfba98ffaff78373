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
//
// Matching is bounded, so that one request costs milliseconds whatever the
// rules and the URL (the client chooses the URL). Work is counted in PCRE2's
// match-limit units (about one backtracking step; a pattern PCRE2 cannot
// JIT-compile, or one that says (*NO_JIT), counts kInterpreterWeight for
// each, its steps being that much slower):
//   - one rule on one URL: at most kRuleMatchUnits;
//   - one request, across the rules it tries: a MatchBudget of
//     kRequestMatchUnits. Every rule is first tried with kFirstTryUnits; an
//     ordinary rule finishes within them and is not charged, so a request
//     never runs short because a file is long. A rule that needs more is
//     tried again with what the budget has left (at most kRuleMatchUnits),
//     and the budget is charged both tries.
// The interpreter's backtracking depth and memory are bounded as well
// (kDepthLimit, kHeapLimitKiB), the JIT's stack by its size. With them a URL
// of up to 8 KB (Squid's limit) matches an ordinary rule; a longer URL may
// find a rule that cannot finish.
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

// Bounds of matching (see above).
inline constexpr std::uint64_t kFirstTryUnits = 10'000;
inline constexpr std::uint64_t kRuleMatchUnits = 500'000;
inline constexpr std::uint64_t kRequestMatchUnits = 2'000'000;
inline constexpr std::uint64_t kInterpreterWeight = 10;
inline constexpr std::uint32_t kDepthLimit = 50'000;
inline constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

// What one request may still spend on matching, in match-limit units.
class MatchBudget {
 public:
  explicit MatchBudget(std::uint64_t units = kRequestMatchUnits) : left_(units) {}
  std::uint64_t left() const { return left_; }

 private:
  friend class RuleMatcher;
  std::uint64_t left_;
};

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

  // False when PCRE2's interpreter matches it (no JIT, or (*NO_JIT)).
  bool jit() const { return jit_; }

  // The last byte that every match must hold, when PCRE2 knows one (it
  // looks for it before it backtracks); empty otherwise.
  std::string last_byte() const;

 private:
  friend class RuleMatcher;
  RuleRegex(pcre2_real_code_8* code, std::uint32_t groups, bool jit)
      : code_(code), groups_(groups), jit_(jit) {}
  pcre2_real_code_8* code_;
  std::uint32_t groups_;
  bool jit_;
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
  // it came from hold(), else a new one), within `budget` and the bounds
  // of one rule; charges `budget` as said above.
  // REQUIRES: regex.group_count() <= max_groups.
  Result match(const RuleRegex& regex, std::string_view subject, MatchBudget* budget);

  // The same with a budget of its own.
  Result match(const RuleRegex& regex, std::string_view subject) {
    MatchBudget budget;
    return match(regex, subject, &budget);
  }

  // After kFailed: why, for a message ("the request's matching budget is
  // spent", "the rule's match limit", or PCRE2's message).
  std::string failure() const;

  // After kMatch: the text of group `n` (1..) in `subject`, empty when the
  // group did not take part in the match.
  std::string_view group(std::string_view subject, std::uint32_t n) const;

 private:
  pcre2_real_match_data_8* data_;
  pcre2_real_match_context_8* context_;
  pcre2_real_jit_stack_8* stack_;
  int error_ = 0;  // why the last match failed (rule_regex.cc)
  // The held subject, followed by NUL bytes: PCRE2's JIT loads whole vector
  // blocks and may read a few bytes past the subject's end (never past a
  // page); here they are always initialized.
  std::string subject_;
};

#endif  // RULES_RULE_REGEX_H_
