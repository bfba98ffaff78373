// The prefilter of a pattern: conditions on the subject, derived from the
// pattern itself, that are checked before any regex search.
//
// Most requests are for sites that no rule serves, and a literal check
// costs a few nanoseconds, many times less than a search. Each
// condition says that one of a few texts stands in the subject at a place:
// at its start, at its end, as the whole subject, or anywhere. A prefilter
// is one of three kinds:
//   exact      one condition, which holds exactly when the pattern matches:
//              the search is never needed.
//                R"(twimg\.com/$)"         the subject ends with "twimg.com/"
//                R"(avg\.(com|cz)/$)"      it ends with "avg.com/" or "avg.cz/"
//                R"(\.(jpg|txt)\?x=)"      ".jpg?x=" or ".txt?x=" stands anywhere
//                R"(^http://a[0-9]\.)"     it begins with "http://a0." ... "http://a9."
//   required   conditions that every subject the pattern matches meets; a
//              subject that meets them all is searched.
//                R"(^http://porn.{1,3}\.xvideos\.com/$)"  it begins with
//                "http://porn" and ends with ".xvideos.com/"
//   none       nothing known: every subject is searched.
//                "a*", "(|.)", "[a-z]{2}"
// The conditions speak of the subject as a search sees it: without a
// newline (a request line never holds one), and up to its first NUL byte
// (searched_part), since glibc takes C strings.
#ifndef PATTERN_PREFILTER_H_
#define PATTERN_PREFILTER_H_

#include <string>
#include <string_view>
#include <vector>

#include "pattern/literal_search.h"
#include "pattern/syntax.h"

// The part of `subject` that a pattern search looks at: glibc takes C
// strings, so a search ends at the first NUL byte.
//   searched_part("ab\0cd"s) == "ab"
std::string_view searched_part(std::string_view subject);

// Where a condition's texts stand in the subject.
enum class Place { kStart, kEnd, kWhole, kAnywhere };

// The subject holds one of `texts` at `place`.
struct Condition {
  Place place;
  std::vector<std::string> texts;

  bool operator==(const Condition&) const = default;
};

// Whether `subject` meets `condition`, by plain compares and searches: what
// a condition means (Prefilter::check finds the same faster).
//   meets("http://a1.twimg.com/", {Place::kEnd, {"twimg.com/"}}) == true
bool meets(std::string_view subject, const Condition& condition);

class Prefilter {
 public:
  enum class Kind { kNone, kExact, kRequired };

  // What a check of a subject found.
  enum class Answer {
    kNoMatch,  // the pattern does not match
    kMatch,    // the pattern matches (an exact prefilter whose condition holds)
    kSearch,   // the search must decide
  };

  // Nothing known (kNone): every subject is searched.
  Prefilter() = default;
  // The prefilter of the pattern whose tree is `tree` (syntax.h).
  explicit Prefilter(const PatternNode& tree);

  Kind kind() const { return kind_; }
  const std::vector<Condition>& conditions() const { return conditions_; }

  // Checks the conditions on `subject` as a search sees it, the cheapest
  // first (compares at a fixed place, then scans). The subject may hold NUL
  // bytes: it is cut at the first only where an answer depends on it.
  // REQUIRES: `subject` holds no newline.
  Answer check(std::string_view subject) const;

  // The narrow questions of an index over patterns: texts one of which
  // every subject that the pattern matches ends with, begins with, or
  // contains; empty when none is known.
  //   Prefilter of R"(^http://porn.{1,3}\.xvideos\.com/$)":
  //     endings() == {".xvideos.com/"}, beginnings() == {"http://porn"}
  const std::vector<std::string>& endings() const;
  const std::vector<std::string>& beginnings() const;
  const std::vector<std::string>& contained() const;

 private:
  // The texts of the first condition at one of `places`.
  const std::vector<std::string>& texts_at(std::initializer_list<Place> places) const;

  Kind kind_ = Kind::kNone;
  std::vector<Condition> conditions_;      // in the order in which they are checked
  std::vector<AnyLiteralFinder> finders_;  // one per kAnywhere condition, in order
};

#endif  // PATTERN_PREFILTER_H_
