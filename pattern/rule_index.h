// The rule index of a chain of URL tests (the store-key chain's): which
// rules can hold for a request, so that the chain tries only those.
//
// Most rules test the domain for its last bytes ("twimg\.com/$", or
// "^http://porn.{1,3}\.xvideos\.com/$", which needs ".xvideos.com/" at the
// end), and a few test how the URL begins ("^http://video\.ak\.fbcdn\.net"
// on the domain, which begins where the URL begins). The index asks each
// rule's own test what every subject it matches must end with, begin with
// or contain (Prefilter::endings() and the like), and places the rule:
//   by ending     the rules whose domain must end with one of some texts,
//                 looked up by the last kTailLength bytes of the domain;
//   by beginning  the rules whose domain or URL must begin with one of some
//                 texts, looked up by the bytes kHeadStart to kHeadEnd of
//                 the URL (the host's first bytes);
//   screened      the rules whose subject must contain one of some texts
//                 (".../speedtest/...", "firefox/releases"): tried when one
//                 pass over the URL finds one of them;
//   always        every other rule: tried for every request.
// Derived from the compiled tests alone, the index cannot drift from them:
// it only ever passes over rules whose tests cannot hold.
#ifndef PATTERN_RULE_INDEX_H_
#define PATTERN_RULE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pattern/compiled_pattern.h"
#include "pattern/literal_search.h"
#include "pattern/subject.h"

// A set of rules of the chain: bit r for rule r.
using RuleMask = std::uint64_t;

enum class Placement { kByEnding, kByBeginning, kScreened, kAlways };

inline constexpr std::size_t kTailLength = 7;
inline constexpr std::size_t kHeadStart = 7;  // after "http://"
inline constexpr std::size_t kHeadEnd = 10;

// Where the index places a rule whose own test searches `subject` with
// `test`.
Placement place_rule(Subject subject, const CompiledPattern& test);

class RuleIndex {
 public:
  // One entry per rule, in chain order: the subject and compiled pattern of
  // the rule's own test. At most 64 rules.
  struct Entry {
    Subject subject;
    const CompiledPattern* test;
  };
  explicit RuleIndex(std::span<const Entry> rules);

  // The rules whose own test can hold for the request URL `url`, whose
  // domain is `domain`; every rule for a URL too short to look up.
  RuleMask candidates(std::string_view url, std::string_view domain) const;

 private:
  // Keys to rule sets: an open-addressing hash table, at most a quarter
  // full, probed linearly (one multiply and, as a rule, one compare per
  // look-up: a sorted vector's binary search took 25% of the chain's time
  // for an ordinary URL).
  class Table {
   public:
    void add(std::uint64_t key, RuleMask rules);
    RuleMask find(std::uint64_t key) const;

   private:
    struct Slot {
      std::uint64_t key = 0;
      RuleMask rules = 0;  // 0: an empty slot
    };
    std::size_t home(std::uint64_t key) const;
    std::vector<Slot> slots_ = std::vector<Slot>(16);  // a power of two
    unsigned shift_ = 60;                              // 64 - log2(slots_.size())
    std::size_t used_ = 0;
  };

  RuleMask all_ = 0;
  RuleMask always_ = 0;
  RuleMask screened_ = 0;
  AnyLiteralFinder screen_{{}};  // the texts that the screened rules need
  Table by_tail_;
  Table by_head_;
};

#endif  // PATTERN_RULE_INDEX_H_
