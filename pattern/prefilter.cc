#include "pattern/prefilter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "pattern/literal_sets.h"

namespace {

using Texts = std::vector<std::string>;

// What is known about every text that a part of a pattern matches in a
// subject without a newline. Whatever is not known is left empty, which is
// always safe: it only means that more subjects are searched.
struct Facts {
  // true: the part matches exactly the texts in `texts`, and nothing else.
  bool exact = false;
  // !exact: every match contains one of `texts`.
  Texts texts;
  // !exact: every match begins with one of `starts` and ends with one of
  // `ends`. (An exact part begins and ends with its own texts.)
  Texts starts;
  Texts ends;
  // A sequence's second best set of required texts, from another place in
  // it: every match also contains one of them.
  Texts also;
};

Facts exactly(Texts texts) {
  Facts facts;
  facts.exact = true;
  facts.texts = std::move(texts);
  return facts;
}

const Texts& starts_of(const Facts& f) {
  return f.exact ? f.texts : f.starts;
}
const Texts& ends_of(const Facts& f) {
  return f.exact ? f.texts : f.ends;
}

void sort_unique(Texts* set) {
  std::sort(set->begin(), set->end());
  set->erase(std::unique(set->begin(), set->end()), set->end());
}

// Whether required set `a` rules out more subjects than `b`: its shortest
// member decides (an unknown set rules out nothing), then fewer members.
bool filters_better(const Texts& a, const Texts& b) {
  auto shortest = [](const Texts& set) {
    std::size_t n = set.empty() ? 0 : SIZE_MAX;
    for (const std::string& s : set) {
      n = std::min(n, s.size());
    }
    return n;
  };
  if (shortest(a) != shortest(b)) {
    return shortest(a) > shortest(b);
  }
  return a.size() < b.size();
}

// What every match of a sequence begins with (`from_start`) or ends with:
// the exact parts at that edge multiplied together, extended by the known
// beginnings (endings) of the first inexact part reached.
Texts edge_of(const std::vector<Facts>& parts, bool from_start) {
  Texts run{""};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const Facts& part = parts[from_start ? k : parts.size() - 1 - k];
    const Texts& texts = from_start ? starts_of(part) : ends_of(part);
    if (texts.empty() || run.size() * texts.size() > kMaxLiteralSet) {
      break;
    }
    run = from_start ? product(run, texts) : product(texts, run);
    if (!part.exact) {
      break;
    }
  }
  sort_unique(&run);
  return rules_out(run) ? run : Texts{};
}

// Parts one after the other: adjacent exact parts multiply into longer
// exact texts; the best filtering set among those runs and the inexact
// parts' required sets is what the sequence requires.
Facts sequence_of(const std::vector<Facts>& parts) {
  bool exact = true;
  Texts run{""};
  std::vector<Texts> candidates;
  auto close_run = [&] {
    if (rules_out(run)) {
      candidates.push_back(run);
    }
    run = {""};
  };
  for (const Facts& part : parts) {
    if (part.exact && run.size() * part.texts.size() <= kMaxLiteralSet) {
      run = product(run, part.texts);
      continue;
    }
    exact = false;
    close_run();
    if (part.exact) {
      run = part.texts;
    } else if (rules_out(part.texts)) {
      candidates.push_back(part.texts);
    }
  }
  if (exact) {
    return exactly(run);
  }
  close_run();
  Facts facts;
  std::size_t best = candidates.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (filters_better(candidates[i], facts.texts)) {
      facts.texts = candidates[i];
      best = i;
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i != best && filters_better(candidates[i], facts.also)) {
      facts.also = candidates[i];
    }
  }
  facts.starts = edge_of(parts, /*from_start=*/true);
  facts.ends = edge_of(parts, /*from_start=*/false);
  return facts;
}

// One of several branches: exact when every branch is, and what every
// branch requires (begins with, ends with) when every branch requires
// something.
Facts alternation_of(const std::vector<Facts>& branches) {
  bool exact = true;
  bool texts_known = true;
  bool starts_known = true;
  bool ends_known = true;
  Facts facts;
  for (const Facts& b : branches) {
    exact = exact && b.exact;
    texts_known = texts_known && (b.exact || rules_out(b.texts));
    starts_known = starts_known && rules_out(starts_of(b));
    ends_known = ends_known && rules_out(ends_of(b));
    facts.texts.insert(facts.texts.end(), b.texts.begin(), b.texts.end());
    facts.starts.insert(facts.starts.end(), starts_of(b).begin(), starts_of(b).end());
    facts.ends.insert(facts.ends.end(), ends_of(b).begin(), ends_of(b).end());
  }
  sort_unique(&facts.texts);
  sort_unique(&facts.starts);
  sort_unique(&facts.ends);
  if (!starts_known || facts.starts.size() > kMaxLiteralSet) {
    facts.starts.clear();
  }
  if (!ends_known || facts.ends.size() > kMaxLiteralSet) {
    facts.ends.clear();
  }
  if (!texts_known || facts.texts.size() > kMaxLiteralSet) {
    facts.texts.clear();
    exact = false;
  }
  if (exact) {
    return exactly(std::move(facts.texts));
  }
  if (!rules_out(facts.texts)) {
    facts.texts.clear();  // an exact branch that can match the empty text
  }
  return facts;
}

Facts facts_of(const PatternNode& node) {
  using Kind = PatternNode::Kind;
  switch (node.kind) {
    case Kind::kByte: {
      if (node.bytes.count() > kMaxLiteralSet) {
        return Facts{};
      }
      Texts texts;
      for (std::size_t b = 0; b < 256; ++b) {
        if (node.bytes[b]) {
          texts.emplace_back(1, static_cast<char>(b));
        }
      }
      return exactly(std::move(texts));
    }
    case Kind::kLineStart:
    case Kind::kLineEnd:
      // No byte, at some places only. Inside a pattern nothing is made of
      // that; the anchors at its ends are handled by Prefilter below.
      return Facts{};
    case Kind::kSequence:
    case Kind::kAlternation: {
      std::vector<Facts> parts;
      for (const PatternNode& child : node.children) {
        parts.push_back(facts_of(child));
      }
      return node.kind == Kind::kSequence ? sequence_of(parts) : alternation_of(parts);
    }
    case Kind::kRepeat: {
      Facts once = facts_of(node.children[0]);
      if (node.min == 0) {
        return Facts{};  // may match the empty text
      }
      if (node.min == 1 && node.max == 1) {
        return once;
      }
      // One copy or more: a match holds a copy, so it contains what a copy
      // contains, begins as a copy begins and ends as one ends.
      Facts facts;
      facts.texts = rules_out(once.texts) ? once.texts : Texts{};
      facts.starts = starts_of(once);
      facts.ends = ends_of(once);
      return facts;
    }
  }
  return Facts{};
}

}  // namespace

bool meets(std::string_view subject, const Condition& condition) {
  for (const std::string& t : condition.texts) {
    bool here = false;
    switch (condition.place) {
      case Place::kStart:
        here = subject.starts_with(t);
        break;
      case Place::kEnd:
        here = subject.ends_with(t);
        break;
      case Place::kWhole:
        here = subject == t;
        break;
      case Place::kAnywhere:
        here = subject.find(t) != std::string_view::npos;
        break;
    }
    if (here) {
      return true;
    }
  }
  return false;
}

Prefilter::Prefilter(const PatternNode& tree) {
  // The pattern's top level: a leading "^" ties a match to the subject's
  // start and a trailing "$" to its end (the subject has no newline).
  std::vector<PatternNode> pieces;
  if (tree.kind == PatternNode::Kind::kSequence) {
    pieces = tree.children;
  } else {
    pieces.push_back(tree);
  }
  const bool at_start = !pieces.empty() && pieces.front().kind == PatternNode::Kind::kLineStart;
  if (at_start) {
    pieces.erase(pieces.begin());
  }
  const bool at_end = !pieces.empty() && pieces.back().kind == PatternNode::Kind::kLineEnd;
  if (at_end) {
    pieces.pop_back();
  }
  std::vector<Facts> parts;
  for (const PatternNode& piece : pieces) {
    parts.push_back(facts_of(piece));
  }
  const Facts middle = sequence_of(parts);

  if (middle.exact) {
    kind_ = Kind::kExact;
    const Place place = at_start && at_end ? Place::kWhole
                        : at_start         ? Place::kStart
                        : at_end           ? Place::kEnd
                                           : Place::kAnywhere;
    conditions_.push_back({place, middle.texts});
  } else {
    if (at_end && rules_out(middle.ends)) {
      conditions_.push_back({Place::kEnd, middle.ends});
    }
    if (at_start && rules_out(middle.starts)) {
      conditions_.push_back({Place::kStart, middle.starts});
    }
    // Required texts, unless a condition above already makes sure of them
    // (each of its texts holds one: ".xvideos.com/" at the end, "/" in
    // "ab/" and "d/"). A second set from elsewhere in the pattern only when
    // it is long enough to rule out subjects on its own:
    // "^http://(img|content).{1,2}.catalog" needs "catalog" as well as its
    // beginning.
    auto is_new = [&](const Texts& texts) {
      return std::none_of(conditions_.begin(), conditions_.end(), [&](const Condition& c) {
        return std::all_of(c.texts.begin(), c.texts.end(), [&](const std::string& t) {
          return std::any_of(texts.begin(), texts.end(), [&](const std::string& part) {
            return t.find(part) != std::string::npos;
          });
        });
      });
    };
    if (rules_out(middle.texts) && is_new(middle.texts)) {
      conditions_.push_back({Place::kAnywhere, middle.texts});
    }
    if (rules_out(middle.also) && is_new(middle.also) &&
        std::all_of(middle.also.begin(), middle.also.end(),
                    [](const std::string& s) { return s.size() >= 3; })) {
      conditions_.push_back({Place::kAnywhere, middle.also});
    }
    kind_ = conditions_.empty() ? Kind::kNone : Kind::kRequired;
  }
  for (const Condition& c : conditions_) {
    if (c.place == Place::kAnywhere) {
      finders_.emplace_back(c.texts);
    }
  }
}

Prefilter::Answer Prefilter::check(std::string_view subject) const {
  // A NUL byte is rare, so the subject is cut at one only where an answer
  // depends on it. A text at the start, or one anywhere, that the whole
  // subject lacks, the part before a NUL lacks too: those rule it out as it
  // is. A text at the end or the whole subject, and a match by a text
  // anywhere (which might stand after a NUL), are decided on the part
  // before the NUL.
  std::string_view searched = subject;
  bool cut = false;
  auto searched_now = [&] {
    if (!cut) {
      searched = searched_part(subject);
      cut = true;
    }
    return searched;
  };
  std::size_t finder = 0;
  for (const Condition& c : conditions_) {
    bool holds = false;
    switch (c.place) {
      case Place::kStart:
        holds = meets(subject, c);
        break;
      case Place::kAnywhere:
        holds = finders_[finder++].found_in(subject);
        break;
      case Place::kEnd:
      case Place::kWhole:
        holds = meets(searched_now(), c);
        break;
    }
    if (!holds) {
      return Answer::kNoMatch;
    }
  }
  if (kind_ != Kind::kExact) {
    return Answer::kSearch;
  }
  if (conditions_[0].place == Place::kAnywhere && searched_now().size() != subject.size()) {
    return finders_[0].found_in(searched) ? Answer::kMatch : Answer::kNoMatch;
  }
  return Answer::kMatch;
}

std::string_view searched_part(std::string_view subject) {
  if (subject.empty()) {
    return subject;  // its data() may be null, which memchr must not see
  }
  const void* nul = std::memchr(subject.data(), '\0', subject.size());
  if (nul == nullptr) {
    return subject;
  }
  return subject.substr(0,
                        static_cast<std::size_t>(static_cast<const char*>(nul) - subject.data()));
}

const std::vector<std::string>& Prefilter::texts_at(std::initializer_list<Place> places) const {
  static const std::vector<std::string> kNone;
  for (const Place place : places) {
    for (const Condition& c : conditions_) {
      if (c.place == place) {
        return c.texts;
      }
    }
  }
  return kNone;
}

const std::vector<std::string>& Prefilter::endings() const {
  return texts_at({Place::kEnd, Place::kWhole});
}

const std::vector<std::string>& Prefilter::beginnings() const {
  return texts_at({Place::kStart, Place::kWhole});
}

const std::vector<std::string>& Prefilter::contained() const {
  return texts_at({Place::kAnywhere, Place::kWhole, Place::kEnd, Place::kStart});
}
