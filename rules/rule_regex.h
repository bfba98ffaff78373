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
// each, its steps being that much slower, as measured on the review's
// costly rules):
//   - one rule on one URL: at most kRuleMatchUnits;
//   - one request, across the rules it tries: a MatchBudget of
//     kRequestMatchUnits. Every rule is first tried with kFirstTryUnits; an
//     ordinary rule finishes within them and is not charged, so a request
//     never runs short because a file is long. A rule that needs more is
//     tried again with what the budget has left (at most kRuleMatchUnits),
//     and the budget is charged both tries.
// PCRE2 counts its units afresh at every place of the URL where a match may
// start, and a step of the JIT can be a scan of the whole URL, so units
// alone do not bound the time: a rule such as "(?:\w|\.)+\.example\.com"
// on 8 KB of "a." costs thousands of times its limit. So the budget is also
// one of time, kRequestMatchTime of the processor from the first rule a
// request tries (a busy machine does not shorten it): every try of every
// rule spends it, and every
// pattern is compiled with a callout (number kDeadlineCallout) at its start,
// which PCRE2 calls at each place where it tries a match (after its own
// fast scans), so that a match running past the deadline stops there.
// Past the deadline, each later rule the request tries still gets a short
// try of its own (a quarter of that time), so that a rule that needs little -- an
// administrator's filter rule after a costly one -- is decided all the same,
// until twice kRequestMatchTime has passed: then every rule fails at once.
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
inline constexpr std::uint64_t kInterpreterWeight = 100;
inline constexpr std::uint32_t kDepthLimit = 50'000;
inline constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;
inline constexpr std::int64_t kRequestMatchTime = 4'000'000;  // nanoseconds
inline constexpr std::uint32_t kDeadlineCallout = 255;

// Memory: the compiled code of one rule, and of all the rules a program
// loads (PCRE2's code and the JIT's), in bytes. Eight helpers with a full
// set of rules stay within a few hundred MB.
inline constexpr std::size_t kRuleMemoryLimit = 1024 * 1024;
inline constexpr std::size_t kRulesMemoryLimit = 32 * 1024 * 1024;

// What one request may still spend on matching, in match-limit units.
class MatchBudget {
 public:
  // `time`: nanoseconds, counted from the first match made with it.
  explicit MatchBudget(std::uint64_t units = kRequestMatchUnits,
                       std::int64_t time = kRequestMatchTime)
      : left_(units), time_(time) {}
  std::uint64_t left() const { return left_; }

 private:
  friend class RuleMatcher;
  std::uint64_t left_;
  std::int64_t time_;
  // When it runs out: of this thread's processor time, and at the earliest
  // on the steady clock (rule_regex.cc); nanoseconds, 0: not started.
  std::int64_t cpu_deadline_ = 0;
  std::int64_t wall_deadline_ = 0;
};

class RuleRegex {
 public:
  // Compiles `pattern` (JIT-compiled where the platform has PCRE2's JIT).
  // On failure returns null and sets *error to PCRE2's message and *offset
  // to where in `pattern` it stopped; a pattern whose compiled code would
  // take more than `memory_limit` bytes fails too (before the JIT is
  // asked), as does one that ends inside a "(?x)" comment (the deadline
  // callout could not be put around it).
  static std::unique_ptr<RuleRegex> compile(std::string_view pattern, std::string* error,
                                            std::size_t* offset,
                                            std::size_t memory_limit = kRuleMemoryLimit);
  ~RuleRegex();
  RuleRegex(const RuleRegex&) = delete;
  RuleRegex& operator=(const RuleRegex&) = delete;

  // The number of capturing groups: $1 .. $N of a template.
  std::uint32_t group_count() const { return groups_; }

  // False when PCRE2's interpreter matches it (no JIT, or (*NO_JIT)).
  bool jit() const { return jit_; }

  // The bytes of memory the compiled pattern holds (PCRE2's code and the
  // JIT's machine code).
  std::size_t memory() const { return memory_; }

  // The last byte that every match must hold, when PCRE2 knows one (it
  // looks for it before it backtracks); empty otherwise.
  std::string last_byte() const;

 private:
  friend class RuleMatcher;
  RuleRegex(pcre2_real_code_8* code, std::uint32_t groups, bool jit, std::size_t memory)
      : code_(code), groups_(groups), jit_(jit), memory_(memory) {}
  pcre2_real_code_8* code_;
  std::uint32_t groups_;
  bool jit_;
  std::size_t memory_;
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

  // What the deadline callout sees while a match runs.
  struct Watch {
    std::int64_t wall = 0;  // steady clock, nanoseconds: not out of time before
    std::int64_t cpu = 0;   // this thread's processor time, nanoseconds: out of time at
    bool expired = false;
  };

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
  Watch watch_;
  // The held subject, followed by NUL bytes: PCRE2's JIT loads whole vector
  // blocks and may read a few bytes past the subject's end (never past a
  // page); here they are always initialized.
  std::string subject_;
};

#endif  // RULES_RULE_REGEX_H_
